#include "Batch.h"
#include "EncoderMessage.h"
#include "Gain.h"
#include "OutputCheck.h"
#include "Sources.h"
#include "ToolCommand.h"
#include "formats/ApeTag.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"

#include <algorithm>
#include <limits>

struct TBatchTool {
    bool Encoding;
    const std::vector<std::string>& (*Takes)();
    const char* Ending;
    const char* NotFoundText;
    const char* NotFoundCaption;
    bool Reports; // the encoder tells how far it is

    const std::string& Program(const TOptions& options) const { return Encoding ? options.Encoder : options.Decoder; }
    const std::string& Switches(const TOptions& options) const
    {
        return Encoding ? options.Switches : options.DecoderSwitches;
    }
};

namespace {

const TBatchTool kEncoder{true, &EncoderEndings, "mpc",
                             "MusePack Encoder not found. Please use: \r\nEncoder/Encoder Location...\r\n"
                             "to set the location of the encoder.",
                             "Encoder Not Available", true};
const TBatchTool kDecoder{false, &DecoderEndings, "wav",
                             "MusePack Decoder not found. Please use: \r\nDecoder/Decoder Location...\r\n"
                             "to set the location of the decoder.",
                             "Decoder Not Available", false};

constexpr std::size_t kMaxReportedFiles = 10;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Why a run whose tool ended failed, as far as its end tells.
std::string ExitReason(const TExitResult& result)
{
    if (!result.Exited)
        return "the tool's end could not be told";
    if (result.ExitCode >= 0xC0000000u)
        return "the tool crashed";
    return "the tool ended with code " + std::to_string(result.ExitCode);
}

bool Takes(const TBatchTool& tool, const std::string& path)
{
    const auto& endings = tool.Takes();
    return std::find(endings.begin(), endings.end(), LowerCase(ExtractFileExt(path))) != endings.end();
}

} // namespace

struct TBatch::TRun {
    enum class TStage { Copying, Ready, Running };
    int Number = 0; // in the batch, from 1
    const TBatchTool* Tool = nullptr;
    std::string Input;
    std::string Name; // as the report names it
    TRunPlan Plan;
    TStage Stage = TStage::Ready;
    TCopyId Copy = 0;
    // A compressed source: its decoder program runs first, into Plan.Wav.
    TSourceKind Kind = TSourceKind::Wav;
    TSourceInfo Source;
    std::string Helper;
    bool Decoded = false;
    unsigned Channels = 0; // as the encoder was given them
    TAlbum* Album = nullptr; // the album its output joins, with ReplayGain on
    // A run of the gain tool over part of an album, rather than a file's run.
    bool Gain = false;
    TProcessId Process = 0;
    bool Cancelled = false; // in progress at Cancel: its source stays
    bool Stopped = false;
    std::uint64_t ListenUntil = 0;
    bool Started = false; // its encoder has said so
    bool Mixed = false;   // reports of two encoders came to its window
    int Percent = -1;
    std::string Reason; // why it failed, where that is known before it ends
    // The output's size when it last grew, and when that was.
    std::uint64_t LastSize = 0;
    std::uint64_t LastGrowth = 0;
};

// One drop's files from one folder: their outputs get one album gain.
struct TBatch::TAlbum {
    std::string Folder; // where the outputs lie: the gain tool's current folder
    int Left = 0;       // files whose runs have yet to end
    struct TMember {
        int Number;          // the file's in the batch: the album's order is the drop's
        std::string Output;  // in place
        std::string Source;
        std::string Name;
        bool Recycle;        // once the album's gain is done
    };
    std::vector<TMember> Members;
    std::vector<std::string> Parts; // the gain tool's parameters, a run each
    std::vector<std::string> Links; // second names of outputs the tool cannot take by their own
    std::vector<std::unique_ptr<IReservation>> Held; // those names
    bool Queued = false;            // its gain runs wait for a slot
    int Running = 0;                // of its gain runs
    bool Failed = false, Stopped = false;
};

bool ForceDirectories(IBatchSystem& system, const std::string& dir)
{
    std::string path = dir;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    if (path.size() < 3 || system.DirectoryExists(path))
        return system.DirectoryExists(dir);
    const std::string parent = path.substr(0, path.find_last_of("\\:") + 1);
    if (parent != path) {
        ForceDirectories(system, parent);
        system.CreateDir(path);
    }
    return system.DirectoryExists(path);
}

const std::vector<std::string>& EncoderEndings()
{
    static const std::vector<std::string> endings{".wav", ".ape", ".flac", ".fla", ".wv"};
    return endings;
}

const std::vector<std::string>& DecoderEndings()
{
    static const std::vector<std::string> endings{".mpc"};
    return endings;
}

int RunsAtOnce(int cores, int logicalProcessors)
{
    const int runs = cores + std::max(0, logicalProcessors - cores) / 2;
    return std::clamp(runs, 1, 16);
}

std::string FailureReport(const std::vector<TFailure>& failures, const std::vector<std::string>& notes)
{
    std::string text;
    const auto line = [&](const std::string& s) { text += (text.empty() ? "" : "\r\n") + s; };
    std::size_t shown = 0;
    for (const bool encoding : {true, false}) {
        // Files that share a reason share one line of it, below their names.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const TFailure& failure : failures) {
            if (failure.Encoding != encoding)
                continue;
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return !failure.Reason.empty() && g.first == failure.Reason; });
            if (group == groups.end())
                group = groups.insert(groups.end(), {failure.Reason, {}});
            group->second.push_back(failure.Name);
        }
        if (!groups.empty())
            line(encoding ? "Encoding failed!" : "Decoding failed!");
        for (const auto& [reason, names] : groups) {
            const bool shared = names.size() > 1;
            bool any = false;
            for (const std::string& name : names)
                if (shown++ < kMaxReportedFiles) {
                    line(name + (shared || reason.empty() ? "" : " - " + reason));
                    any = true;
                }
            if (shared && any)
                line("  - " + reason);
        }
    }
    if (shown > kMaxReportedFiles)
        line("and " + std::to_string(shown - kMaxReportedFiles) + " more");
    if (!notes.empty()) {
        if (!text.empty())
            text += "\r\n";
        line("Notes");
        for (const std::string& note : notes)
            line(note);
    }
    return text;
}

TBatch::TBatch(TOptions& options, IBatchView& view, IBatchSystem& system)
    : Options(options), View(view), System(system)
{
}

TBatch::~TBatch() = default;

void TBatch::FilesDropped(std::vector<std::string> files)
{
    // A drop none of whose names could be read has nothing to run, nor to ask about.
    if (files.empty())
        return;
    if (Options.DeleteSource) {
        // The batch goes on while the question is open.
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
    // Folders are walked away from the window; the drop waits its turn meanwhile.
    std::vector<std::string> endings = EncoderEndings();
    endings.insert(endings.end(), DecoderEndings().begin(), DecoderEndings().end());
    FQueued.push_back({});
    FQueued.back().Expansion = System.StartExpansion(files, Options.OutputDir, endings);
}

void TBatch::ExpansionEnded(TExpansionId expansion, TExpansion result)
{
    for (TDrop& drop : FQueued)
        if (drop.Expansion == expansion && !drop.Expanded) {
            drop.Expanded = true;
            drop.Result = std::move(result);
        }
    Pump();
}

void TBatch::Cancel()
{
    if (!Busy())
        return;
    CancelRequested = true;
    for (const TDrop& drop : FQueued)
        if (!drop.Expanded)
            System.CancelExpansion(drop.Expansion);
    FQueued.clear();
    // The files Cancel took away are no longer counted in the batch, nor
    // waited for by their albums.
    FProgress.Count -= static_cast<int>(FFiles.size()) - CurrentIndex;
    std::vector<TAlbum*> made;
    for (std::size_t i = static_cast<std::size_t>(CurrentIndex); i < FFileAlbums.size(); ++i)
        if (TAlbum* album = FFileAlbums[i]; album && --album->Left == 0)
            made.push_back(album);
    FFileAlbums.clear();
    FFiles.clear();
    CurrentIndex = 0;
    for (const auto& run : FRunning)
        run->Cancelled = true;
    for (TAlbum* album : made)
        AlbumMade(*album);
    Pump();
}

void TBatch::StopRuns()
{
    Cancel();
    for (const auto& run : FRunning) {
        run->Stopped = true;
        if (run->Process)
            System.Stop(run->Process); // a copy in progress ends by itself, and the run then fails
    }
    Pump(); // a run that was waiting to start ends now
}

bool TBatch::Busy() const
{
    return !FRunning.empty() || CurrentIndex < static_cast<int>(FFiles.size()) || !FQueued.empty() ||
           std::any_of(FAlbums.begin(), FAlbums.end(), [](const auto& album) { return album->Queued; });
}

bool TBatch::Expanding() const
{
    return std::any_of(FQueued.begin(), FQueued.end(), [](const TDrop& drop) { return !drop.Expanded; });
}

// Re-entered from a handler that runs while a call of ours waits (the
// recycle bin's question, say): the outer call then goes round once more.
void TBatch::Pump()
{
    if (FPumping) {
        FPumpAgain = true;
        return;
    }
    FPumping = true;
    try {
        do {
            FPumpAgain = false;
            Step();
        } while (FPumpAgain);
    } catch (...) {
        FPumping = false;
        throw;
    }
    FPumping = false;
}

void TBatch::Step()
{
    // Cancel has done its part once the runs it let finish have ended.
    if (CancelRequested && FRunning.empty())
        CancelRequested = false;
    // Runs whose names are ready start first, in their order, as the dispatcher lets them.
    for (std::size_t i = 0; i < FRunning.size();) {
        TRun* run = FRunning[i].get();
        if (run->Stage != TRun::TStage::Ready) {
            ++i;
        } else if (run->Stopped) {
            Finish(Take(*run), {});
        } else if (!StartTool(*run)) {
            break;
        } else if (i < FRunning.size() && FRunning[i].get() == run) {
            ++i; // started; a run that could not start is gone from the list
        }
    }
    const auto waiting = [&] {
        return std::any_of(FRunning.begin(), FRunning.end(),
                           [](const auto& run) { return run->Stage == TRun::TStage::Ready; });
    };
    const auto slotFree = [&] {
        return static_cast<int>(FRunning.size()) < (Options.Parallel ? System.ParallelRuns() : 1);
    };
    // An album whose files are done takes the next slot for its gain.
    for (std::size_t i = 0; i < FAlbums.size() && slotFree();) {
        TAlbum* album = FAlbums[i].get();
        if (album->Queued) {
            album->Queued = false;
            if (CancelRequested) {
                album->Parts.clear();
                if (album->Running == 0) {
                    AlbumDone(*album); // kept without gain, as if it were off
                    continue;
                }
            } else if (!StartGain(*album) && (i >= FAlbums.size() || FAlbums[i].get() != album)) {
                continue; // it ended there and then
            }
        }
        ++i;
    }
    while (!CancelRequested && !waiting()) {
        if (!slotFree())
            break;
        // The next drop starts when a run could start of it: only then is it counted.
        if (CurrentIndex >= static_cast<int>(FFiles.size())) {
            if (FQueued.empty() || !FQueued.front().Expanded)
                break;
            TExpansion next = std::move(FQueued.front().Result);
            FQueued.pop_front();
            StartDrop(std::move(next));
        } else if (FTool->Reports && FListener) {
            break; // an encoder must not start while another one has yet to find its own window
        } else {
            LaunchNext();
        }
    }
    if (FActive && !Busy())
        EndBatch();
    ScheduleWake();
}

bool TBatch::StartDrop(TExpansion drop)
{
    FFiles.clear();
    CurrentIndex = 0;
    // Files alone: the first one's ending picks the job. With a folder: any
    // file the encoder takes (an album's MPCs beside its WAVs are no decoding job).
    FTool = nullptr;
    for (const TDropFile& file : drop.Files) {
        if (Takes(kEncoder, file.Path))
            FTool = &kEncoder;
        else if (!drop.HasFolder && Takes(kDecoder, file.Path))
            FTool = &kDecoder;
        if (FTool || !drop.HasFolder)
            break;
    }
    if (!FTool && drop.HasFolder && !drop.Files.empty())
        FTool = &kDecoder;
    if (!FTool)
        return false;
    // Files the tool does not take are never handed to it.
    std::erase_if(drop.Files, [&](const TDropFile& file) { return !Takes(*FTool, file.Path); });
    if (drop.Files.empty())
        return false;
    const auto program = System.FindProgram(FTool->Program(Options));
    if (!program) {
        View.ShowInformation(FTool->NotFoundText, FTool->NotFoundCaption);
        return false;
    }
    FProgram = *program;
    FFiles = std::move(drop.Files);
    FActive = true;
    FProgress.Count += static_cast<int>(FFiles.size());
    MakeAlbums();
    return true;
}

// With ReplayGain, the files of this drop from one folder are an album.
void TBatch::MakeAlbums()
{
    FFileAlbums.assign(FFiles.size(), nullptr);
    if (!Options.ReplayGain || !FTool->Encoding)
        return;
    const auto tool = System.FindHelper(kGainTool, FProgram);
    if (!tool) {
        const std::string note = "ReplayGain was not written: mpcgain.exe was not found beside the encoder";
        if (std::find(FNotes.begin(), FNotes.end(), note) == FNotes.end())
            FNotes.push_back(note);
        return;
    }
    FGainTool = *tool;
    std::vector<std::pair<std::string, TAlbum*>> byFolder;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        const std::string folder = LowerCase(ExtractFilePath(FFiles[i].Path));
        auto it = std::find_if(byFolder.begin(), byFolder.end(), [&](const auto& f) { return f.first == folder; });
        if (it == byFolder.end()) {
            FAlbums.push_back(std::make_unique<TAlbum>());
            it = byFolder.insert(byFolder.end(), {folder, FAlbums.back().get()});
        }
        ++it->second->Left;
        FFileAlbums[i] = it->second;
    }
}

void TBatch::LaunchNext()
{
    const TBatchTool& tool = *FTool;
    auto owned = std::make_unique<TRun>();
    TRun& run = *owned;
    run.Tool = &tool;
    run.Album = FFileAlbums[static_cast<std::size_t>(CurrentIndex)];
    const TDropFile& file = FFiles[static_cast<std::size_t>(CurrentIndex++)];
    run.Input = file.Path;
    run.Name = file.Name;
    run.Number = ++FProgress.Number;
    View.ShowRunning();

    std::string folder = Options.OutputDir;
    if (!folder.empty() && !file.Subfolder.empty())
        folder += (folder.ends_with('\\') ? "" : "\\") + file.Subfolder;
    const std::string output = OutputPathFor(run.Input, tool.Ending, folder);
    if (tool.Encoding)
        run.Reason = Prepare(run);
    if (!run.Reason.empty()) {
        // Nothing runs for it.
    } else if (!folder.empty() && !ForceDirectories(System, folder)) {
        run.Reason = "the output folder could not be made";
    } else if (System.SamePath(run.Input, output)) {
        run.Reason = "its output would be itself"; // a free name is no way around that
    } else {
        run.Plan = PlanRun(System, run.Input, output, run.Kind != TSourceKind::Wav);
        run.Reason = run.Plan.Reason;
    }
    if (!run.Plan.Ready) {
        Finish(std::move(owned), {});
        return;
    }
    FRunning.push_back(std::move(owned));
    if (!run.Plan.Copy.empty()) {
        run.Stage = TRun::TStage::Copying;
        run.Copy = System.StartCopy(run.Input, run.Plan.Copy);
    } else {
        StartTool(run);
    }
    Report();
}

// What the source's header says, before anything runs for it; why nothing
// will, if so.
std::string TBatch::Prepare(TRun& run)
{
    run.Kind = SourceKind(run.Input);
    if (const auto source = System.OpenRead(run.Input))
        run.Source = ReadSource(run.Kind, *source);
    run.Channels = run.Source.Channels;
    if (std::string refusal = SourceRefusal(run.Source.SampleRate, run.Source.Channels); !refusal.empty())
        return refusal;
    if (run.Kind == TSourceKind::Wav)
        return {};
    const std::string program = DecoderProgram(run.Kind);
    const auto helper = System.FindHelper(program, FProgram);
    if (!helper)
        return "needs " + program + " beside the encoder";
    run.Helper = *helper;
    return {};
}

bool TBatch::StartTool(TRun& run)
{
    const TBatchTool& tool = *run.Tool;
    const bool decoding = run.Kind != TSourceKind::Wav && !run.Decoded;
    const bool reports = tool.Reports && !decoding;
    if (reports) {
        if (FListener)
            return false;
        if (!System.HoldDispatcher()) {
            FRetryAt = System.Now() + kDispatcherRetryMs;
            return false;
        }
    }
    TLaunch launch;
    if (decoding) {
        launch.Program = run.Helper;
        launch.Parameters = DecoderParameters(run.Kind, run.Plan.ToolInput, run.Plan.Wav);
    } else {
        launch.Program = FProgram;
        launch.Parameters = BuildParameters(tool.Switches(Options),
                                            decoding || run.Plan.Wav.empty() ? run.Plan.ToolInput : run.Plan.Wav,
                                            run.Plan.ToolOutput);
    }
    launch.Minimized = Options.Minimize;
    launch.Reports = reports;
    run.Process = System.Launch(launch);
    if (!run.Process) {
        if (reports)
            System.ReleaseDispatcher(0);
        run.Reason = decoding ? ExtractFileName(run.Helper) + " could not be started" : "the tool could not be started";
        Finish(Take(run), {});
        return true;
    }
    run.Stage = TRun::TStage::Running;
    run.LastGrowth = System.Now();
    run.LastSize = 0;
    if (reports) {
        FListener = &run;
        run.ListenUntil = System.Now() + kReportWaitMs;
    }
    return true;
}

// The decoder program has ended: its WAV must be whole, as long as the
// source says, and of a rate the encoder takes; its header is made plain for
// the encoder, which takes no other.
bool TBatch::Decoded(TRun& run, const TExitResult& result)
{
    const std::string helper = ExtractFileName(run.Helper);
    if (run.Stopped)
        return false;
    if (!result.Exited || result.ExitCode != 0) {
        run.Reason = helper + (result.ExitCode >= 0xC0000000u ? " crashed"
                                                              : " ended with code " + std::to_string(result.ExitCode));
        return false;
    }
    std::optional<TWavInfo> wav;
    if (const auto decoded = System.OpenRead(run.Plan.Wav))
        wav = ReadWav(*decoded);
    if (!wav || !wav->Complete) {
        run.Reason = helper + " wrote no whole WAV";
        return false;
    }
    if (run.Source.Samples && wav->Frames != run.Source.Samples) {
        run.Reason = helper + " wrote " + (wav->Frames < run.Source.Samples ? "fewer" : "more") +
                     " samples than its source holds";
        return false;
    }
    if (std::string refusal = SourceRefusal(wav->SampleRate, wav->Channels); !refusal.empty()) {
        run.Reason = refusal;
        return false;
    }
    run.Channels = wav->Channels;
    if (!wav->Plain) {
        const std::string header = PlainHeader(*wav);
        if (header.empty() || !System.WriteAt(run.Plan.Wav, 0, header)) {
            run.Reason = helper + " wrote a WAV the encoder cannot take";
            return false;
        }
    }
    return true;
}

std::unique_ptr<TBatch::TRun> TBatch::Take(TRun& run)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(), [&](const auto& r) { return r.get() == &run; });
    std::unique_ptr<TRun> owned = std::move(*it);
    FRunning.erase(it);
    if (FListener == &run)
        StopListening();
    return owned;
}

void TBatch::CopyEnded(TCopyId copy, bool copied)
{
    for (const auto& run : FRunning)
        if (run->Stage == TRun::TStage::Copying && run->Copy == copy) {
            run->Stage = TRun::TStage::Ready;
            if (!copied || run->Stopped) {
                run->Reason = copied ? "" : "its copy for the tool could not be made";
                Finish(Take(*run), {});
            }
            break;
        }
    Pump();
}

void TBatch::StopListening()
{
    if (!FListener)
        return;
    System.ReleaseDispatcher(FListener->Process);
    FListener = nullptr;
    FPumpAgain = FPumping; // the next encoder may start
}

void TBatch::ProcessEnded(TProcessId process, const TExitResult& result)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Process && run->Process == process; });
    if (it == FRunning.end())
        return;
    TRun& run = **it;
    if (run.Kind != TSourceKind::Wav && !run.Decoded) {
        run.Process = 0;
        if (Decoded(run, result)) {
            run.Decoded = true;
            run.Stage = TRun::TStage::Ready; // the encoder starts in its turn
        } else {
            if (run.Stopped && run.Reason.empty())
                run.Reason = "stopped";
            run.Stopped = true; // what it decoded is no output: nothing more runs for it
            Finish(Take(run), {});
        }
    } else {
        Finish(Take(run), result);
    }
    Pump();
}

// True only when the tool ended by itself with exit code 0 and left an
// output that is whole and as long as its source: an exit code alone proves
// neither (a decoder may print its usage and still return 0, and one on a
// full disk returns 0 with half a file).
bool TBatch::Succeeded(TRun& run, const TExitResult& result)
{
    if (run.Stopped) {
        if (run.Reason.empty())
            run.Reason = "stopped";
        return false;
    }
    if (!run.Process)
        return false;
    if (!result.Exited || result.ExitCode != 0) {
        run.Reason = ExitReason(result);
        return false;
    }
    const auto output = System.OpenRead(run.Plan.ToolOutput);
    if (!output || output->Size() == 0) {
        run.Reason = "no output was written";
        return false;
    }
    const bool sameLength = !SwitchesChangeLength(run.Tool->Switches(Options));
    // A compressed source is judged by its decoded WAV, as long as the source said it is.
    const auto source = System.OpenRead(run.Plan.Wav.empty() ? run.Plan.ToolInput : run.Plan.Wav);
    run.Reason = CheckOutput(source.get(), *output, run.Tool->Encoding, sameLength);
    if (!run.Reason.empty() || run.Kind == TSourceKind::Wav)
        return run.Reason.empty();
    if (!WriteTags(run)) {
        run.Reason = "its tags could not be written";
        return false;
    }
    // The file as it now is, tag and all.
    const auto tagged = System.OpenRead(run.Plan.ToolOutput);
    run.Reason = tagged ? CheckOutput(nullptr, *tagged, true, false) : "the output is gone";
    return run.Reason.empty();
}

// One APEv2 tag on the MPC: the source's items, and those the encoder
// wrote (the user's switches can add some), which win.
bool TBatch::WriteTags(TRun& run)
{
    const auto output = System.OpenRead(run.Plan.ToolOutput);
    if (!output)
        return false;
    const TMpcInfo mpc = ReadMpc(*output);
    const TApeTag written = ReadApeTag(*output, output->Size());
    const std::vector<TApeItem> items = MergeApeItems(run.Source.Tags, written.Items);
    if (items.empty())
        return true;
    const std::string tag = BuildApeTag(items);
    return !tag.empty() && System.ReplaceTail(run.Plan.ToolOutput, mpc.TagOffset, tag);
}

void TBatch::Finish(std::unique_ptr<TRun> run, const TExitResult& result)
{
    if (run->Gain) {
        GainEnded(*run, result);
        return;
    }
    const bool inPlace = FinishRun(System, run->Plan, Succeeded(*run, result));
    ++FDone;
    if (inPlace && run->Channels > 2)
        FNotes.push_back(run->Name + ": " + std::to_string(run->Channels) +
                         " channels, of which the encoder kept the first two");
    if (inPlace && run->Source.LeftOut)
        FNotes.push_back(run->Name + ": its pictures were not carried");
    if (!inPlace) {
        FFailures.push_back({run->Tool->Encoding, run->Name, run->Reason});
        FProgress.Failed = true;
    }
    Report();
    if (FRunning.empty())
        View.ShowIdle();
    const bool recycle = inPlace && Options.DeleteSource && !run->Cancelled;
    if (TAlbum* album = run->Album) {
        // Its source goes once the album's gain is written.
        if (inPlace)
            album->Members.push_back({run->Number, run->Plan.Output, run->Input, run->Name, recycle});
        if (--album->Left == 0)
            AlbumMade(*album);
        return;
    }
    // Last: the recycle bin may ask, and the batch goes on meanwhile.
    if (recycle)
        Recycle(run->Input, run->Name);
}

// Every run of the album has ended: its gain runs wait for a slot, or, where
// it gets no gain, its sources go now.
void TBatch::AlbumMade(TAlbum& album)
{
    std::sort(album.Members.begin(), album.Members.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    if (!album.Members.empty()) {
        album.Folder = ExtractFilePath(album.Members.front().Output);
        std::vector<TMpcInfo> outputs;
        for (const auto& member : album.Members) {
            const auto source = System.OpenRead(member.Output);
            outputs.push_back(source ? ReadMpc(*source) : TMpcInfo{});
        }
        if (CancelRequested) {
            // No new gain run after Cancel: the outputs stay without it.
        } else if (const std::string refusal = GainRefusal(outputs); !refusal.empty()) {
            FNotes.push_back("ReplayGain was not written for " + FolderName(album.Folder) + ": " + refusal);
        } else {
            album.Queued = true;
            return;
        }
    }
    AlbumDone(album);
}

void TBatch::AlbumDone(TAlbum& album)
{
    std::vector<TAlbum::TMember> members = std::move(album.Members);
    std::erase_if(FAlbums, [&](const auto& a) { return a.get() == &album; });
    for (const auto& member : members)
        if (member.Recycle)
            Recycle(member.Source, member.Name);
}

// The folder as the notes name it.
std::string TBatch::FolderName(const std::string& folder) const
{
    std::string name = folder;
    while (name.size() > 3 && name.back() == '\\')
        name.pop_back();
    return name;
}

// The gain tool over the album's outputs, by their bare names in their own
// folder: a name it cannot take goes as its short name, or as a second name
// of the file (a hard link: what the tool writes reaches the file itself).
bool TBatch::StartGain(TAlbum& album)
{
    if (album.Parts.empty()) {
        std::vector<std::string> names;
        for (const auto& member : album.Members) {
            std::string name = ExtractFileName(member.Output);
            if (!System.ToolCanTake(member.Output)) {
                const std::string shortName = ExtractFileName(System.ShortPath(member.Output));
                if (!shortName.empty() && System.ToolCanTake(album.Folder + shortName)) {
                    name = shortName;
                } else {
                    // A free plain name, held as the runs' temporary names are.
                    const std::string link = FreeName(album.Folder + "~Quorvane.mpc", [&](const std::string& p) {
                        if (System.Probe(p).Kind != TProbe::TKind::Missing)
                            return true;
                        auto held = System.Reserve(p);
                        if (!held)
                            return true;
                        album.Held.push_back(std::move(held));
                        return false;
                    });
                    if (!link.empty() && System.MakeHardLink(link, member.Output)) {
                        album.Links.push_back(link);
                        name = ExtractFileName(link);
                    }
                }
            }
            names.push_back(name);
        }
        album.Parts = GainParameters(names, FGainTool.size());
        if (album.Parts.size() > 1)
            FNotes.push_back("The ReplayGain of " + FolderName(album.Folder) + " was written in " +
                             std::to_string(album.Parts.size()) + " parts: its album gain is each part's");
    }
    auto owned = std::make_unique<TRun>();
    TRun& run = *owned;
    run.Gain = true;
    run.Tool = FTool;
    run.Album = &album;
    run.Name = "ReplayGain: " + FolderName(album.Folder);
    TLaunch launch;
    launch.Program = FGainTool;
    launch.Parameters = album.Parts.front();
    launch.Directory = album.Folder;
    launch.Minimized = Options.Minimize;
    album.Parts.erase(album.Parts.begin());
    run.Process = System.Launch(launch);
    if (!run.Process) {
        album.Failed = true;
        album.Parts.clear();
        if (album.Running == 0)
            GainChecked(album);
        return false;
    }
    run.Stage = TRun::TStage::Running;
    ++album.Running;
    FRunning.push_back(std::move(owned));
    Report();
    return true;
}

void TBatch::GainEnded(TRun& run, const TExitResult& result)
{
    TAlbum& album = *run.Album;
    --album.Running;
    if (run.Stopped)
        album.Stopped = true;
    else if (!result.Exited || result.ExitCode != 0)
        album.Failed = true;
    Report();
    if (FRunning.empty())
        View.ShowIdle();
    // After Cancel or Stop Runs Now, no further part starts.
    if (album.Parts.empty() || CancelRequested) {
        album.Parts.clear();
        if (album.Running == 0)
            GainChecked(album);
    } else {
        album.Queued = true;
    }
}

// Each output is checked whole again; where the tool wrote its gain, the
// same gains go into its APEv2 tag, which most players read.
void TBatch::GainChecked(TAlbum& album)
{
    bool written = true;
    for (auto it = album.Members.begin(); it != album.Members.end();) {
        const auto source = System.OpenRead(it->Output);
        const TMpcInfo mpc = source ? ReadMpc(*source) : TMpcInfo{};
        if (!mpc.Complete) {
            System.RemoveFile(it->Output);
            FFailures.push_back({true, it->Name, "the gain tool left its output incomplete"});
            FProgress.Failed = true;
            it = album.Members.erase(it); // its source stays
            continue;
        }
        if (GainWritten(mpc.ReplayGain)) {
            const TApeTag tag = ReadApeTag(*source, source->Size());
            const std::string bytes = BuildApeTag(MergeApeItems(tag.Items, GainItems(mpc.ReplayGain)));
            written = !bytes.empty() && System.ReplaceTail(it->Output, mpc.TagOffset, bytes) && written;
        } else {
            written = false;
        }
        ++it;
    }
    for (const std::string& link : album.Links)
        System.RemoveFile(link);
    album.Links.clear();
    album.Held.clear();
    if (album.Stopped)
        FNotes.push_back("The ReplayGain of " + FolderName(album.Folder) + " is not whole: its run was stopped");
    else if (album.Failed || !written)
        FNotes.push_back("ReplayGain failed: " + FolderName(album.Folder));
    AlbumDone(album);
}

void TBatch::Recycle(const std::string& path, const std::string& name)
{
    switch (System.RecycleFile(path)) {
    case TRecycled::Done:
        return;
    case TRecycled::CannotTake:
        // Its name is beyond what the bin takes: asked as a volume without one asks.
        if (View.AskDeleteForGood(name) == TAnswer::Yes) {
            if (!System.RemoveFile(path))
                FNotes.push_back(name + " could not be deleted; it is kept");
        } else {
            FNotes.push_back(name + " is kept: the recycle bin cannot take it");
        }
        return;
    case TRecycled::Failed:
        FNotes.push_back(name + " could not be moved to the recycle bin; it is kept");
        return;
    }
}

void TBatch::ToolMessage(TProcessId process, const std::string& text)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Process && run->Process == process; });
    if (it == FRunning.end())
        return;
    TRun& run = **it;
    const int percent = run.Percent;
    if (const auto message = ParseEncoderMessage(text)) {
        if (message->Kind == TEncoderMessage::TKind::Start) {
            // A second encoder found this window: neither one's figures can be told apart.
            run.Mixed = run.Started;
            run.Started = true;
            if (run.Mixed)
                run.Percent = -1;
        } else if (!run.Mixed && (message->Kind == TEncoderMessage::TKind::Stat ||
                                  message->Kind == TEncoderMessage::TKind::Eof)) {
            run.Percent = message->Percent;
        }
    }
    if (run.Percent != percent)
        Report();
    // Whatever it sent, the encoder has found its window: the next one may start.
    if (FListener == &run) {
        StopListening();
        Pump();
    }
}

void TBatch::Wake()
{
    const std::uint64_t now = System.Now();
    FWakeAt = kNever;
    if (FRetryAt <= now)
        FRetryAt = kNever;
    if (FListener && now >= FListener->ListenUntil)
        StopListening();
    if (now >= FNextWatch) {
        FNextWatch = now + kWatchMs;
        WatchOutputs(now);
    }
    Pump();
}

// A tool writing to a full volume may wait for room for ever (the encoder
// retries every 10 s): once its volume is nearly full and its output has not
// grown for a while, it is stopped.
void TBatch::WatchOutputs(std::uint64_t now)
{
    for (const auto& run : FRunning) {
        if (run->Stage != TRun::TStage::Running || run->Stopped || run->Gain)
            continue; // the gain tool writes in place
        // The decoder program writes the WAV, the encoder the output.
        const std::string& written =
            run->Kind != TSourceKind::Wav && !run->Decoded ? run->Plan.Wav : run->Plan.ToolOutput;
        const std::uint64_t size = System.Stamp(written).Size;
        if (size != run->LastSize || System.FreeSpace(written) >= kFullDiskBytes) {
            run->LastSize = size;
            run->LastGrowth = now;
        } else if (now - run->LastGrowth >= kStalledMs) {
            run->Stopped = true;
            run->Reason = "the disk is full";
            System.Stop(run->Process);
        }
    }
}

void TBatch::ScheduleWake()
{
    std::uint64_t next = FRetryAt;
    if (FListener)
        next = std::min(next, FListener->ListenUntil);
    const bool running = std::any_of(FRunning.begin(), FRunning.end(),
                                     [](const auto& run) { return run->Stage == TRun::TStage::Running; });
    if (running) {
        if (FNextWatch == kNever)
            FNextWatch = System.Now() + kWatchMs;
        next = std::min(next, FNextWatch);
    } else {
        FNextWatch = kNever;
    }
    if (next != kNever && next != FWakeAt) {
        FWakeAt = next;
        System.WakeAt(next);
    }
}

void TBatch::EndBatch()
{
    FActive = false;
    if (FProgress.Count > 0)
        View.ShowBatchEnded();
    const std::string report = FailureReport(FFailures, FNotes);
    FProgress = {};
    FDone = 0;
    FFailures.clear();
    FNotes.clear();
    View.BatchFinished(report);
}

// After Cancel the display stays as it was.
void TBatch::Report()
{
    if (CancelRequested || FProgress.Count <= 0)
        return;
    double done = FDone;
    FProgress.Running.clear();
    FProgress.Percent = -1;
    for (const auto& run : FRunning) {
        done += std::max(run->Percent, 0) / 100.0;
        FProgress.Running.push_back(run->Name);
    }
    if (!FRunning.empty() && FRunning.back()->Number == FProgress.Number)
        FProgress.Percent = FRunning.back()->Percent;
    FProgress.Overall = done / FProgress.Count;
    View.ShowProgress(FProgress);
}
