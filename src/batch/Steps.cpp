/*
 * Each step's Start launches a program or hands a job to the pool and returns the id to wait for;
 * Ended then judges the outcome and records it in the run. A job on the pool works on copies of
 * what it needs and leaves its findings in a shared result, so the run itself is changed only by
 * the steps' own methods. What the tool is to read travels in ToolReads: decoding points it at the
 * decoded WAV, preparing at the prepared one, and the check compares the output with it. The tool
 * writes under the plan's temporary or final name, and only a passed check lets FinishRun put the
 * result in place, where the analysis then reads it.
 */
#include "Steps.h"
#include "Batch.h"
#include "EncoderMessage.h"
#include "OutputCheck.h"
#include "ToolCommand.h"
#include "Trace.h"
#include "audio/EncoderFormat.h"
#include "formats/Tags.h"
#include "formats/Wav.h"

// The first test that applies decides, so the order matters: an exit code means something only for
// a program that started and whose end was seen. An empty answer is success.
std::string ExitReason(const std::string& program, const TExitResult& exit)
{
    if (!exit.Started)
        return program + " could not be started";
    if (!exit.Exited)
        return program + "'s end could not be told";
    // Windows ends a process that died of an unhandled exception with the exception's status as
    // its code, such as 0xC0000005 for an access violation. Tested before the plain non-zero case,
    // which would report that one as "code 3221225477".
    if (exit.ExitCode >= 0xC0000000u)
        return program + " crashed";
    if (exit.ExitCode != 0)
        return program + " ended with code " + std::to_string(exit.ExitCode);
    return {};
}

namespace {

// A write that failed on a volume with next to no room left failed for that.
std::string WriteReason(IBatchSystem& system, const std::string& path, const std::string& reason)
{
    // The room is looked at after the failure, and a full disk replaces whatever reason was given.
    return system.FreeSpace(path) < TBatch::kFullDiskBytes ? "the disk is full" : reason;
}

} // namespace

// ---- copy in

TStepStart TCopyInStep::Start(TRunState& run, IStepHost& host)
{
    // Shared with the job, which may outlast this step; it stays false unless the copy reports
    // success.
    FCopied = std::make_shared<bool>(false);
    IBatchSystem& system = host.System();
    // The first field is the process to wait for, here none, the second the pool's work. The paths
    // are copied into the job, but `system` is held by reference and has to outlive it.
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
    if (FPiece == kWhole) {
        launch.Parameters = DecoderParameters(run.Kind, run.Plan.ToolInput, run.Plan.Wav);
    } else {
        const TRunPiece& piece = run.Pieces[FPiece];
        // A decoder that takes ranges writes just the piece: with First 441000 and Count 882000, a
        // WAV of 882000 frames. Any other writes the whole file, and Ended has to treat the two
        // differently.
        launch.Parameters = DecoderTakesRanges(piece.Kind)
                                ? DecoderParameters(piece.Kind, piece.ToolName, piece.Wav, piece.First, piece.Count)
                                : DecoderParameters(piece.Kind, piece.ToolName, piece.Wav);
    }
    launch.Minimized = host.Options().Minimize;
    const TProcessId process = host.System().Launch(launch);
    if (!process)
        run.Reason = ExtractFileName(FProgram) + " could not be started";
    // The third field marks a start that failed, so that no end is awaited for it.
    return {process, 0, !process};
}

// An exit code of 0 is not enough: the WAV is opened again and must be whole, long enough and of a
// rate and channel count that can be encoded. Only then is the run, or the piece, pointed at it.
bool TDecodeStep::Ended(TRunState& run, IStepHost& host, const TExitResult& exit)
{
    const std::string program = ExtractFileName(FProgram);
    run.Reason = ExitReason(program, exit);
    if (!run.Reason.empty())
        return false;
    const std::string& written = FPiece == kWhole ? run.Plan.Wav : run.Pieces[FPiece].Wav;
    std::optional<TWavInfo> wav;
    if (const auto decoded = host.System().OpenRead(written))
        wav = ReadWav(*decoded);
    if (!wav || !wav->Complete) {
        run.Reason = program + " wrote no whole WAV";
        return false;
    }
    // A piece decoded whole (MAC.exe takes no range) still holds its piece where it was.
    TRunPiece* piece = FPiece == kWhole ? nullptr : &run.Pieces[FPiece];
    const bool ranged = piece && DecoderTakesRanges(piece->Kind);
    // 0 means there is no exact length to hold the WAV to: the source's header gave none, or the
    // piece was decoded as part of its whole file.
    const std::uint64_t expected = !piece ? run.Source.Samples : ranged ? piece->Count : 0;
    if (expected && wav->Frames != expected) {
        run.Reason = program + " wrote " + (wav->Frames < expected ? "fewer" : "more") +
                     " samples than its source holds";
        return false;
    }
    // The whole file must reach at least to the piece's end: First 1000000 and Count 500000 need
    // 1500000 frames, and exactly that many will do.
    if (piece && !ranged && piece->First + piece->Count > wav->Frames) {
        run.Reason = program + " wrote fewer samples than its source holds";
        return false;
    }
    // Asked of the decoded WAV, since the source's header may not have told its rate or channels
    // beforehand.
    run.Reason = SourceRefusal(wav->SampleRate, wav->Channels);
    if (!run.Reason.empty())
        return false;
    if (!piece) {
        run.ToolReads = run.Plan.Wav;
    } else {
        // From here on the piece describes its WAV, which the prepare step opens by Path and reads
        // from First.
        piece->Path = piece->Wav;
        piece->Kind = TSourceKind::Wav;
        // A ranged WAV begins with the piece's first frame, so an offset of 441000 becomes 0. In a
        // WAV of the whole file the offset still holds and is kept.
        if (ranged)
            piece->First = 0;
    }
    return true;
}

// ---- prepare

namespace {

// The positions of a FLAC's channels, which the WAV flac.exe writes with a legacy header no longer holds.
std::uint32_t FlacChannelMask(IBatchSystem& system, const std::string& flac)
{
    const auto source = system.OpenRead(flac);
    return source ? ReadSourceTags(TTagFormat::Flac, *source).ChannelMask.value_or(0) : 0;
}

} // namespace

// Four ways lead on: pieces are joined, a WAV the encoder takes starts no work at all, a decoded
// WAV may get a new header in place, and the rest is converted into the plan's Prepared.
TStepStart TPrepareStep::Start(TRunState& run, IStepHost& host)
{
    IBatchSystem& system = host.System();
    if (!run.Pieces.empty())
        return StartPieces(run, system);
    std::optional<TWavInfo> wav;
    if (const auto source = system.OpenRead(run.ToolReads))
        wav = ReadWav(*source);
    // What is no WAV we can read is the encoder's to judge, as it always was.
    if (!wav || EncoderTakes(*wav))
        return {};
    FResult = std::make_shared<TResult>();
    // Only the run's own temporary WAV may be changed in place. When the tool reads the user's
    // WAV, this is false and the file is converted into a new one instead.
    const bool decoded = !run.Plan.Wav.empty() && run.ToolReads == run.Plan.Wav;
    if (decoded && !NeedsConversion(wav->SampleRate, wav->Channels)) {
        // Ours to change, and only its header is in the way: no copy of it.
        const std::string header = PlainHeader(*wav);
        // With no plain header to be had for it, the WAV goes on to the conversion below.
        if (!header.empty()) {
            // Set before the work starts, because Writes and Ended go by it to tell which file is
            // being changed.
            FResult->HeaderOnly = true;
            return {0, system.StartWork([&system, result = FResult, path = run.Plan.Wav, header](const std::atomic<bool>&) {
                        const auto file = system.OpenReadWrite(path);
                        result->HeaderWritten = file && file->WriteAt(0, header.data(), header.size());
                    })};
        }
    }
    if (run.Plan.Prepared.empty()) {
        // The start returned is the same empty one as for a WAV taken as it is; only Reason tells
        // the two apart.
        run.Reason = "no name was left for the WAV made for the encoder";
        return {};
    }
    // A FLAC decoded with a legacy header keeps its speaker positions only in the FLAC.
    const bool flacLayout = run.Kind == TSourceKind::Flac && wav->Channels > 2;
    // The mask is read from the run's Input, since ToolReads may already be the decoded WAV.
    return {0, system.StartWork([&system, result = FResult, from = run.ToolReads, to = run.Plan.Prepared,
                                 input = run.Input, flacLayout](const std::atomic<bool>& stop) {
                TPrepareOptions options;
                if (flacLayout)
                    options.ChannelMask = FlacChannelMask(system, input);
                const auto source = system.OpenRead(from);
                const auto output = system.CreateNew(to);
                if (!source || !output) {
                    result->Prepared.Error = "the WAV made for the encoder could not be written";
                    return;
                }
                result->Prepared = PrepareWav(*source, *output, stop, options);
            })};
}

// A track's pieces, one after the other, into one WAV for the encoder.
TStepStart TPrepareStep::StartPieces(TRunState& run, IBatchSystem& system)
{
    if (run.Plan.Prepared.empty()) {
        run.Reason = "no name was left for the WAV made for the encoder";
        return {};
    }
    FResult = std::make_shared<TResult>();
    const std::string flac = run.Kind == TSourceKind::Flac && run.Source.Channels > 2 ? run.TagSource : "";
    // The pieces are copied as they stand now, so their decode steps must have ended before: those
    // change each one's Path and First.
    return {0, system.StartWork([&system, result = FResult, pieces = run.Pieces, to = run.Plan.Prepared,
                                 flac](const std::atomic<bool>& stop) {
                TPrepareOptions options;
                if (!flac.empty())
                    options.ChannelMask = FlacChannelMask(system, flac);
                std::vector<std::unique_ptr<IByteSource>> sources;
                std::vector<TPreparePiece> stretches;
                for (const TRunPiece& piece : pieces) {
                    // `sources` owns the open files while `stretches` only points at them. Growing
                    // the vector does not move the files themselves, but it must live until
                    // PrepareWav returns.
                    sources.push_back(system.OpenRead(piece.Path));
                    stretches.push_back({sources.back().get(), {piece.First, piece.Count}});
                }
                const auto output = system.CreateNew(to);
                if (!output) {
                    result->Prepared.Error = "the WAV made for the encoder could not be written";
                    return;
                }
                result->Prepared = PrepareWav(stretches, *output, stop, options);
            })};
}

bool TPrepareStep::Ended(TRunState& run, IStepHost& host, const TExitResult&)
{
    // ToolReads needs no change here: the WAV with the new header is the one it already names.
    if (FResult->HeaderOnly) {
        if (!FResult->HeaderWritten)
            run.Reason = "its decoder wrote a WAV the encoder cannot take";
        return FResult->HeaderWritten;
    }
    const TPrepared& prepared = FResult->Prepared;
    if (!prepared.Done()) {
        run.Reason = prepared.Stopped ? "stopped" : WriteReason(host.System(), run.Plan.Prepared, prepared.Error);
        return false;
    }
    // Moved on before the decoded WAV is removed below, as ToolReads may still name that one. The
    // plan forgets the WAV only when its removal worked.
    run.ToolReads = run.Plan.Prepared;
    if (prepared.Clipped)
        run.Notes.push_back(run.Name + ": " + std::to_string(prepared.Clipped) +
                            " samples beyond full scale were clipped");
    // The decoded WAV has done its part: its room goes back before the encoder writes.
    if (!run.Plan.Wav.empty() && host.System().RemoveFile(run.Plan.Wav))
        run.Plan.Wav.clear();
    return true;
}

std::string TPrepareStep::Writes(const TRunState& run) const
{
    // Before Start there is no result yet, and the answer is the prepared WAV.
    return FResult && FResult->HeaderOnly ? run.Plan.Wav : run.Plan.Prepared;
}

// ---- the tool

TStepStart TToolStep::Start(TRunState& run, IStepHost& host)
{
    // Asked once and kept, so that Message and Polls agree on where the progress comes from for as
    // long as the tool runs.
    FReports = NeedsDispatcher(host);
    // The options as they are when it starts, not when it was planned.
    run.Switches = run.Encoding ? host.Options().Switches : host.Options().DecoderSwitches;
    TLaunch launch;
    launch.Program = FProgram;
    launch.Parameters = BuildParameters(run.Switches, run.ToolReads, run.Plan.ToolOutput);
    launch.Minimized = host.Options().Minimize;
    launch.Reports = FReports;
    const TProcessId process = host.System().Launch(launch);
    if (!process) {
        run.Reason = "the tool could not be started";
    } else if (FAnalyse) {
        // From its start: an encode can be over before its first report.
        FLive = StartLiveGain(host.System(), process, run.Plan.ToolOutput);
        // The run shares it, so that the analyse step can take its figures after this step is
        // gone.
        run.LiveGain = FLive;
    }
    return {process, 0, !process};
}

// A step dropped before its tool's end was handled must still tell the live analysis that no more
// will come. After a normal end this tells it a second time, as FLive is kept.
TToolStep::~TToolStep() { EndFollowing(); }

// Whatever is left of the output is read at once, and no more is waited for.
void TToolStep::EndFollowing()
{
    if (FLive)
        FLive->WriterEnded();
}

bool TToolStep::Ended(TRunState& run, IStepHost&, const TExitResult& exit)
{
    // Done before the exit is judged, so that the following ends for a failed tool too.
    EndFollowing();
    run.Reason = ExitReason("the tool", exit);
    if (run.Reason.empty() && FEncoder)
        run.Percent = 100; // what is left is quick work beside the next run
    return run.Reason.empty();
}

void TToolStep::Message(TRunState& run, IStepHost&, const std::string& text)
{
    if (!FReports)
        return;
    const auto message = ParseEncoderMessage(text);
    if (!message)
        return;
    // FMixed takes the old FStarted, so the order of the two assignments matters: the first Start
    // leaves it false, a second makes it true. Percent then becomes -1, and later figures are
    // ignored.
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

void TToolStep::Poll(TRunState& run, IStepHost& host)
{
    // Advance gives the share done, so 0.425 shows as 42. While the output cannot be opened, the
    // last figure stands.
    if (const auto written = host.System().OpenRead(run.Plan.ToolOutput))
        run.Percent = static_cast<int>(FProgress.Advance(*written) * 100);
}

// ---- check and tag

TStepStart TCheckStep::Start(TRunState& run, IStepHost& host)
{
    FResult = std::make_shared<TResult>();
    IBatchSystem& system = host.System();
    // Tags come from TagSource where the run names one, else from its input. Their format goes by
    // that file's own ending, as the tool may have read a WAV made from it.
    const std::string& tagSource = run.TagSource.empty() ? run.Input : run.TagSource;
    return {0, system.StartWork([&system, result = FResult, output = run.Plan.ToolOutput, read = run.ToolReads,
                                 encoding = run.Encoding, sameLength = !SwitchesChangeLength(run.Switches), input = tagSource,
                                 format = TagFormat(SourceKind(tagSource)),
                                 own = run.OwnTags](const std::atomic<bool>&) {
        const auto written = system.OpenRead(output);
        // An empty file counts as no output, like a missing one.
        if (!written || written->Size() == 0) {
            result->Reason = "no output was written";
            return;
        }
        const auto source = system.OpenRead(read);
        std::string reason = CheckOutput(source.get(), *written, encoding, sameLength);
        // A decoder's output is finished here, whether good or not; tags are written only after an
        // encoder's output has passed.
        if (!reason.empty() || !encoding) {
            result->Reason = reason;
            return;
        }
        // The source's own tags, from the source itself whatever the tool read.
        TSourceTags tags;
        if (const auto original = system.OpenRead(input))
            tags = ReadSourceTags(format, *original);
        if (tags.TooLarge)
            result->Notes.push_back("its tags were not read: it is over 2 GiB");
        result->Notes.insert(result->Notes.end(), tags.Notes.begin(), tags.Notes.end());
        // A track's own fields from its sheet go over its image's.
        tags.Items = MergeApeItems(std::move(tags.Items), own);
        if (tags.Items.empty()) {
            // Reason starts out as a refusal, so each way out of this job has to set it, and
            // success has to empty it.
            result->Reason.clear(); // the output stays as the encoder wrote it
            return;
        }
        const auto file = system.OpenReadWrite(output);
        const TTagWrite tag = file ? WriteMpcTag(*file, tags.Items) : TTagWrite{};
        if (!tag.Written) {
            result->Reason = WriteReason(system, output, "its tags could not be written");
            return;
        }
        for (const std::string& key : tag.LeftOut)
            result->Notes.push_back(key + " was left out: the tag would have been too large");
        // The file as it now is, tag and all.
        const auto tagged = system.OpenRead(output);
        // Writing the tag changed the file, so it is checked once more, this time without a source
        // or a length to compare: the first check has done that.
        result->Reason = tagged ? CheckOutput(nullptr, *tagged, true, false) : "the output is gone";
    })};
}

bool TCheckStep::Ended(TRunState& run, IStepHost& host, const TExitResult&)
{
    run.Reason = FResult->Reason;
    if (!run.Reason.empty())
        return false;
    // The job only collected the notes; they reach the run here, with its name in front, and only
    // when the output passed.
    for (const std::string& note : FResult->Notes)
        run.Notes.push_back(run.Name + ": " + note);
    // This gives the output its real name, so it has to come before the analysis, which opens
    // Plan.Output.
    run.Placed = FinishRun(host.System(), run.Plan, true);
    return run.Placed;
}

// ---- analyse

TAnalysisWork StartAnalysis(IBatchSystem& system, const std::string& output, std::shared_ptr<TLiveGain> live)
{
    auto result = std::make_shared<TMpcAnalysis>();
    // Set before the work starts, so it stands if the output cannot be opened.
    result->Refusal = "its output could not be read";
    // The job holds `live` itself, as `taken` points into it. WaitDone keeps a pool thread until
    // the live analysis is done or stop comes, so the tool step must have reported the writer's
    // end first.
    const TWorkId id = system.StartWork([&system, result, output, live](const std::atomic<bool>& stop) {
        // Its encoder has ended: the live analysis is a buffer from its end.
        const TLiveAnalysis* taken = live ? live->WaitDone(stop) : nullptr;
        if (const auto source = system.OpenRead(output))
            *result = AnalyseMpc(*source, stop, taken);
    });
    return {id, std::move(result)};
}

TStepStart TAnalyseStep::Start(TRunState& run, IStepHost& host)
{
    // Reads the final name, not ToolOutput, which may have been a temporary one. With no live
    // analysis in the run, the loudness is measured from the file alone.
    TAnalysisWork work = StartAnalysis(host.System(), run.Plan.Output, run.LiveGain);
    FResult = std::move(work.Result);
    return {0, work.Id};
}

bool TAnalyseStep::Ended(TRunState& run, IStepHost&, const TExitResult&)
{
    QV_TRACE("run %d: analysed%s", run.Number, FResult->Live ? " while written" : "");
    // Kept even when the analysis was refused or stopped.
    run.GainRate = FResult->SampleRate;
    // Done is asked first, because the loudness is then moved out of the result.
    if (FResult->Done())
        run.Loudness = std::move(FResult->Loudness);
    else
        run.GainRefusal = FResult->Stopped ? "stopped" : FResult->Refusal;
    return true;
}

// ---- recycle

TStepStart TRecycleStep::Start(TRunState& run, IStepHost& host)
{
    // Cancel is looked at only now, as the step starts. What goes is the user's own source, never
    // the link or copy the tool may have read; the recycling is left to the host, and nothing is
    // waited for.
    if (host.Options().DeleteSource && !run.Cancelled)
        host.Recycle(run.Input, run.Name);
    return {};
}
