#include "Batch.h"
#include "ToolCommand.h"

struct TBatch::TTool {
    const std::string& Program;
    const std::string& Switches;
    const char* Ending;
    const char* NotFoundText;
    const char* NotFoundCaption;
    const char* FailedText;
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
    // Reset however the run ends, so that an error cannot leave later drops queued for ever.
    struct TRunning {
        TBatch& Batch;
        explicit TRunning(TBatch& batch) : Batch(batch) { Batch.FRunning = true; }
        ~TRunning()
        {
            Batch.FRunning = false;
            Batch.FQueued.clear();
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
         "MusePack Encoder not found. Please use: \r\nOptions/Programs/Set Encoder...\r\n"
         "to set the location of the encoder.",
         "Encoder Not Available", "Encoding failed!"});
}

void TBatch::Decode()
{
    Run({Options.Decoder, Options.DecoderSwitches, "wav",
         "MusePack Decoder not found. Please use: \r\nOptions/Programs/Set Decoder...\r\n"
         "to set the location of the decoder.",
         "Decoder Not Available", "Decoding failed!"});
}

void TBatch::Run(const TTool& tool)
{
    if (!System.FileExists(tool.Program)) {
        View.ShowInformation(tool.NotFoundText, tool.NotFoundCaption);
        return;
    }
    while (CurrentIndex < static_cast<int>(FFiles.size())) {
        View.ShowRunning();
        const std::string input = FFiles[static_cast<std::size_t>(CurrentIndex)];
        bool abandoned = false;
        const bool success = RunOne(tool, input, abandoned);
        // A run cut short by shutdown was not judged, so it gets no box.
        if (!success && !abandoned)
            View.ShowMessage(tool.FailedText);
        ++CurrentIndex;
        View.ShowIdle();
        FShutdown = FShutdown || abandoned;
        if (CancelRequested || abandoned)
            break;
        if (Options.DeleteSource && success)
            System.RecycleFile(input);
    }
}

// True only when the tool ended by itself with exit code 0 and left an
// output of its kind that this run wrote: the tools' exit codes alone do not
// prove that (a decoder may print its usage and still return 0).
bool TBatch::RunOne(const TTool& tool, const std::string& input, bool& abandoned)
{
    if (!Options.OutputDir.empty() && !System.DirectoryExists(Options.OutputDir))
        ForceDirectories(System, Options.OutputDir);
    const std::string output = OutputPathFor(input, tool.Ending, Options.OutputDir);
    // The tool would overwrite its own source.
    if (System.SamePath(input, output))
        return false;

    const TFileStamp before = System.Stamp(output);
    const TExecResult result = System.ExecAppWait(
        tool.Program, BuildParameters(tool.Switches, input, output), Options.Minimize);
    abandoned = result.Abandoned;
    if (!result.Exited || result.ExitCode != 0)
        return false;

    const TFileStamp after = System.Stamp(output);
    const bool written = after.Exists && after.Size > 0 &&
                         (!before.Exists || after.WriteTime != before.WriteTime);
    return written && HasOutputSignature(tool.Ending, System.ReadHead(output, 4));
}
