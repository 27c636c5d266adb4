#include "Steps.h"
#include "EncoderMessage.h"
#include "OutputCheck.h"
#include "ToolCommand.h"
#include "formats/ApeTag.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"

std::string ExitReason(const std::string& program, const TExitResult& exit)
{
    if (!exit.Exited)
        return program + "'s end could not be told";
    if (exit.ExitCode >= 0xC0000000u)
        return program + " crashed";
    if (exit.ExitCode != 0)
        return program + " ended with code " + std::to_string(exit.ExitCode);
    return {};
}

bool ReplaceTail(IByteFile& file, std::uint64_t offset, const std::string& bytes)
{
    return offset <= file.Size() && file.Truncate(offset) && file.WriteAt(offset, bytes.data(), bytes.size());
}

// ---- copy in

TStepStart TCopyInStep::Start(TRunState& run, IStepHost& host)
{
    FCopied = std::make_shared<bool>(false);
    IBatchSystem& system = host.System();
    return {0, system.StartWork([&system, copied = FCopied, from = run.Input, to = run.Plan.Copy](
                                    const std::atomic<bool>& stop) { *copied = system.CopyToNew(from, to, stop); })};
}

bool TCopyInStep::Ended(TRunState& run, IStepHost&, const TExitResult&)
{
    if (!*FCopied)
        run.Reason = "its copy for the tool could not be made";
    return *FCopied;
}

// ---- decode

TStepStart TDecodeStep::Start(TRunState& run, IStepHost& host)
{
    TLaunch launch;
    launch.Program = FProgram;
    launch.Parameters = DecoderParameters(run.Kind, run.Plan.ToolInput, run.Plan.Wav);
    launch.Minimized = host.Options().Minimize;
    const TProcessId process = host.System().Launch(launch);
    if (!process)
        run.Reason = ExtractFileName(FProgram) + " could not be started";
    return {process, 0};
}

bool TDecodeStep::Ended(TRunState& run, IStepHost& host, const TExitResult& exit)
{
    const std::string program = ExtractFileName(FProgram);
    run.Reason = ExitReason(program, exit);
    if (!run.Reason.empty())
        return false;
    std::optional<TWavInfo> wav;
    if (const auto decoded = host.System().OpenRead(run.Plan.Wav))
        wav = ReadWav(*decoded);
    if (!wav || !wav->Complete) {
        run.Reason = program + " wrote no whole WAV";
        return false;
    }
    if (run.Source.Samples && wav->Frames != run.Source.Samples) {
        run.Reason = program + " wrote " + (wav->Frames < run.Source.Samples ? "fewer" : "more") +
                     " samples than its source holds";
        return false;
    }
    run.Reason = SourceRefusal(wav->SampleRate, wav->Channels);
    if (!run.Reason.empty())
        return false;
    if (wav->Channels > 2)
        run.Notes.push_back(run.Name + ": " + std::to_string(wav->Channels) +
                            " channels, of which the encoder kept the first two");
    run.ToolReads = run.Plan.Wav;
    return true;
}

// ---- prepare

TStepStart TPrepareStep::Start(TRunState& run, IStepHost& host)
{
    if (run.ToolReads != run.Plan.Wav || run.Plan.Wav.empty())
        return {}; // a WAV source goes to the encoder as it is
    IBatchSystem& system = host.System();
    std::optional<TWavInfo> wav;
    if (const auto decoded = system.OpenRead(run.Plan.Wav))
        wav = ReadWav(*decoded);
    if (wav && wav->Plain)
        return {};
    const std::string header = wav ? PlainHeader(*wav) : std::string();
    if (header.empty()) {
        run.Reason = "its decoder wrote a WAV the encoder cannot take";
        return {};
    }
    FDone = std::make_shared<bool>(false);
    return {0, system.StartWork([&system, done = FDone, path = run.Plan.Wav, header](const std::atomic<bool>&) {
                const auto file = system.OpenReadWrite(path);
                *done = file && file->WriteAt(0, header.data(), header.size());
            })};
}

bool TPrepareStep::Ended(TRunState& run, IStepHost&, const TExitResult&)
{
    if (!*FDone)
        run.Reason = "its decoder wrote a WAV the encoder cannot take";
    return *FDone;
}

// ---- the tool

TStepStart TToolStep::Start(TRunState& run, IStepHost& host)
{
    TLaunch launch;
    launch.Program = FProgram;
    launch.Parameters = BuildParameters(FSwitches, run.ToolReads, run.Plan.ToolOutput);
    launch.Minimized = host.Options().Minimize;
    launch.Reports = FReports;
    const TProcessId process = host.System().Launch(launch);
    if (!process)
        run.Reason = "the tool could not be started";
    return {process, 0};
}

bool TToolStep::Ended(TRunState& run, IStepHost&, const TExitResult& exit)
{
    run.Reason = ExitReason("the tool", exit);
    return run.Reason.empty();
}

void TToolStep::Message(TRunState& run, const std::string& text)
{
    const auto message = ParseEncoderMessage(text);
    if (!message)
        return;
    if (message->Kind == TEncoderMessage::TKind::Start) {
        // A second encoder found this window: neither one's figures can be told apart.
        FMixed = FStarted;
        FStarted = true;
        if (FMixed)
            run.Percent = -1;
    } else if (!FMixed &&
               (message->Kind == TEncoderMessage::TKind::Stat || message->Kind == TEncoderMessage::TKind::Eof)) {
        run.Percent = message->Percent;
    }
}

// ---- check and tag

namespace {

// One APEv2 tag on the MPC: the source's items, and those the encoder
// wrote (the user's switches can add some), which win.
bool WriteTags(IBatchSystem& system, const std::string& path, const std::vector<TApeItem>& source)
{
    const auto output = system.OpenReadWrite(path);
    if (!output)
        return false;
    const TMpcInfo mpc = ReadMpc(*output);
    const TApeTag written = ReadApeTag(*output, output->Size());
    const std::vector<TApeItem> items = MergeApeItems(source, written.Items);
    if (items.empty())
        return true;
    const std::string tag = BuildApeTag(items);
    return !tag.empty() && ReplaceTail(*output, mpc.TagOffset, tag);
}

} // namespace

TStepStart TCheckStep::Start(TRunState& run, IStepHost& host)
{
    // Until the work says otherwise: work that fails half-way leaves this.
    FReason = std::make_shared<std::string>("its output could not be checked");
    IBatchSystem& system = host.System();
    const bool tags = run.Encoding && run.Kind != TSourceKind::Wav && !run.Source.Tags.empty();
    return {0, system.StartWork([&system, reason = FReason, output = run.Plan.ToolOutput, source = run.ToolReads,
                                 encoding = run.Encoding, sameLength = FSameLength, tags,
                                 items = run.Source.Tags](const std::atomic<bool>&) {
        const auto written = system.OpenRead(output);
        if (!written || written->Size() == 0) {
            *reason = "no output was written";
            return;
        }
        const auto read = system.OpenRead(source);
        *reason = CheckOutput(read.get(), *written, encoding, sameLength);
        if (!reason->empty() || !tags)
            return;
        if (!WriteTags(system, output, items)) {
            *reason = "its tags could not be written";
            return;
        }
        // The file as it now is, tag and all.
        const auto tagged = system.OpenRead(output);
        *reason = tagged ? CheckOutput(nullptr, *tagged, true, false) : "the output is gone";
    })};
}

bool TCheckStep::Ended(TRunState& run, IStepHost& host, const TExitResult&)
{
    run.Reason = *FReason;
    if (!run.Reason.empty())
        return false;
    run.Placed = FinishRun(host.System(), run.Plan, true);
    return run.Placed;
}

// ---- recycle

TStepStart TRecycleStep::Start(TRunState& run, IStepHost& host)
{
    if (host.Options().DeleteSource && !run.Cancelled)
        host.Recycle(run.Input, run.Name);
    return {};
}
