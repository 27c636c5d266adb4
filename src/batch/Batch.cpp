#include "Batch.h"
#include "EncoderMessage.h"
#include "RunPlan.h"
#include "ToolCommand.h"

struct TBatch::TTool {
    const std::string& Program;
    const std::string& Switches;
    const char* Ending;
    const char* NotFoundText;
    const char* NotFoundCaption;
    const char* FailedText;
    bool Reports; // the encoder tells how far it is
};

void ForceDirectories(IBatchSystem& system, const std::string& dir)
{
    std::string path = dir;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    if (path.size() < 3 || system.DirectoryExists(path))
        return;
    const std::string parent = path.substr(0, path.find_last_of("\\:") + 1);
    if (parent == path)
        return;
    ForceDirectories(system, parent);
    system.CreateDir(path);
}

TBatch::TBatch(TOptions& options, IBatchView& view, IBatchSystem& system)
    : Options(options), View(view), System(system)
{
}

void TBatch::FilesDropped(std::vector<std::string> files)
{
    // A drop none of whose names could be read has nothing to run, nor to ask about.
    if (files.empty())
        return;
    if (Options.DeleteSource) {
        const TAnswer answer = View.AskDeleteSourceWarning(
            "Do you want to turn off the\r\nDelete Source option before\r\nproceeding?",
            "Warning - Source Files Will Be Deleted");
        if (answer == TAnswer::Cancel)
            return;
        if (answer == TAnswer::Yes) {
            Options.DeleteSource = false;
            View.DeleteSourceTurnedOff();
        }
    }
    if (FRunning) {
        FQueued.push_back(std::move(files));
        return;
    }
    // Reset however the run ends, so that an error cannot leave later drops
    // queued for ever, nor the progress on show.
    struct TRunning {
        TBatch& Batch;
        explicit TRunning(TBatch& batch) : Batch(batch) { Batch.FRunning = true; }
        ~TRunning()
        {
            Batch.FRunning = false;
            Batch.FQueued.clear();
            if (Batch.FProgress.Count > 0)
                Batch.View.ShowBatchEnded();
            Batch.FProgress = {};
            Batch.FDone = 0;
        }
    } running(*this);
    FShutdown = false;
    Process(std::move(files));
    // Drops queued before a Cancel are gone; one made after it still runs.
    while (!FShutdown && !FQueued.empty()) {
        std::vector<std::string> next = std::move(FQueued.front());
        FQueued.pop_front();
        Process(std::move(next));
    }
}

void TBatch::Cancel()
{
    CancelRequested = true;
    FQueued.clear();
}

void TBatch::Process(std::vector<std::string> files)
{
    CancelRequested = false;
    CurrentIndex = 0;
    FFiles = std::move(files);
    if (FFiles.empty())
        return;
    const std::string ext = LowerCase(ExtractFileExt(FFiles[0]));
    if (ext == ".wav" || ext == ".ape")
        Encode();
    else if (ext == ".mpc")
        Decode();
}

void TBatch::Encode()
{
    Run({Options.Encoder, Options.Switches, "mpc",
         "MusePack Encoder not found. Please use: \r\nEncoder/Encoder Location...\r\n"
         "to set the location of the encoder.",
         "Encoder Not Available", "Encoding failed!", true});
}

void TBatch::Decode()
{
    Run({Options.Decoder, Options.DecoderSwitches, "wav",
         "MusePack Decoder not found. Please use: \r\nDecoder/Decoder Location...\r\n"
         "to set the location of the decoder.",
         "Decoder Not Available", "Decoding failed!", false});
}

void TBatch::Run(const TTool& tool)
{
    if (!System.FileExists(tool.Program)) {
        View.ShowInformation(tool.NotFoundText, tool.NotFoundCaption);
        return;
    }
    FProgress.Count += static_cast<int>(FFiles.size());
    while (CurrentIndex < static_cast<int>(FFiles.size())) {
        View.ShowRunning();
        const std::string input = FFiles[static_cast<std::size_t>(CurrentIndex)];
        FProgress.Number = FDone + 1;
        FProgress.FileName = ExtractFileName(input);
        Report();
        bool abandoned = false;
        const bool success = RunOne(tool, input, abandoned);
        ++FDone;
        // A run cut short by shutdown was not judged, so it gets no box.
        const bool failed = !success && !abandoned;
        FProgress.Failed = FProgress.Failed || failed;
        Report();
        if (failed)
            View.ShowMessage(tool.FailedText);
        ++CurrentIndex;
        View.ShowIdle();
        FShutdown = FShutdown || abandoned;
        if (CancelRequested || abandoned) {
            // The files Cancel took away are no longer counted in the batch.
            FProgress.Count -= static_cast<int>(FFiles.size()) - CurrentIndex;
            break;
        }
        if (Options.DeleteSource && success)
            System.RecycleFile(input);
    }
}

// True only when the tool ended by itself with exit code 0 and left an
// output of its kind: the tools' exit codes alone do not prove that (a
// decoder may print its usage and still return 0).
bool TBatch::RunOne(const TTool& tool, const std::string& input, bool& abandoned)
{
    if (!Options.OutputDir.empty() && !System.DirectoryExists(Options.OutputDir))
        ForceDirectories(System, Options.OutputDir);
    const std::string output = OutputPathFor(input, tool.Ending, Options.OutputDir);
    // The tool would write over its own source; a free name is no way around that.
    if (System.SamePath(input, output))
        return false;
    const TRunPlan plan = PlanRun(System, input, output);
    if (!plan.Ready)
        return false;

    const TToolMessageEvent onMessage = [this](const std::string& text) { ToolMessage(text); };
    const TExecResult result =
        System.ExecAppWait(tool.Program, BuildParameters(tool.Switches, plan.ToolInput, plan.ToolOutput),
                           Options.Minimize, tool.Reports ? onMessage : TToolMessageEvent());
    abandoned = result.Abandoned;
    // The tool runs on by itself: what it is writing is left to it.
    if (abandoned)
        return false;

    const TFileStamp after = System.Stamp(plan.ToolOutput);
    const bool succeeded = result.Exited && result.ExitCode == 0 && after.Exists && after.Size > 0 &&
                           HasOutputSignature(tool.Ending, System.ReadHead(plan.ToolOutput, 4));
    return FinishRun(System, plan, succeeded);
}

void TBatch::ToolMessage(const std::string& text)
{
    const auto message = ParseEncoderMessage(text);
    if (message && (message->Kind == TEncoderMessage::TKind::Stat ||
                    message->Kind == TEncoderMessage::TKind::Eof))
        Report(message->Percent);
}

// `percent`: the running tool's own report, if any. After Cancel the display stays as it was.
void TBatch::Report(int percent)
{
    if (CancelRequested || FProgress.Count == 0)
        return;
    FProgress.Percent = percent;
    FProgress.Overall = (FDone + (percent > 0 ? percent / 100.0 : 0.0)) / FProgress.Count;
    View.ShowProgress(FProgress);
}
