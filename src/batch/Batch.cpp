#include "Batch.h"
#include "Gain.h"
#include "OutputCheck.h"
#include "Steps.h"
#include "ToolCommand.h"
#include "formats/Mpc.h"
#include "formats/Tags.h"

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

bool Takes(const TBatchTool& tool, const std::string& path)
{
    const auto& endings = tool.Takes();
    return std::find(endings.begin(), endings.end(), LowerCase(ExtractFileExt(path))) != endings.end();
}

} // namespace

struct TBatch::TRun {
    TRunState State;
    std::vector<std::unique_ptr<IStep>> Steps;
    std::size_t Next = 0;  // the step to start, or the one in progress
    bool Running = false;  // Steps[Next] is in progress
    TProcessId Process = 0; // what it is in progress on
    TWorkId Work = 0;
    TAlbum* Album = nullptr; // the album its output joins, with ReplayGain on
    // A run of the gain tool over part of an album, rather than a file's run.
    bool Gain = false;
    std::uint64_t ListenUntil = 0;
    // What its step writes: its size when it last grew, and when that was.
    std::uint64_t LastSize = 0;
    std::uint64_t LastGrowth = 0;

    IStep* Current() const { return Next < Steps.size() ? Steps[Next].get() : nullptr; }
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
    : FOptions(options), View(view), FSystem(system)
{
}

TBatch::~TBatch() = default;

void TBatch::FilesDropped(std::vector<std::string> files)
{
    // A drop none of whose names could be read has nothing to run, nor to ask about.
    if (files.empty())
        return;
    if (FOptions.DeleteSource) {
        // The batch goes on while the question is open.
        const TAnswer answer = View.AskDeleteSourceWarning(
            "Do you want to turn off the\r\nDelete Source option before\r\nproceeding?",
            "Warning - Source Files Will Be Deleted");
        if (answer == TAnswer::Cancel)
            return;
        if (answer == TAnswer::Yes) {
            FOptions.DeleteSource = false;
            View.DeleteSourceTurnedOff();
        }
    }
    // Folders are walked away from the window; the drop waits its turn meanwhile.
    std::vector<std::string> endings = EncoderEndings();
    endings.insert(endings.end(), DecoderEndings().begin(), DecoderEndings().end());
    FQueued.push_back({});
    FQueued.back().Expansion = FSystem.StartExpansion(files, FOptions.OutputDir, endings);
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
            FSystem.CancelExpansion(drop.Expansion);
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
        run->State.Cancelled = true;
    for (TAlbum* album : made)
        AlbumMade(*album);
    Pump();
}

void TBatch::StopRuns()
{
    Cancel();
    for (const auto& run : FRunning) {
        run->State.Stopped = true;
        if (run->Process)
            FSystem.Stop(run->Process);
        if (run->Work)
            FSystem.StopWork(run->Work);
    }
    Pump(); // a run that was waiting for its next step ends now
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

// One thing at a time, first things first, until nothing more can move:
// runs go on to their next steps, albums take free slots for their gain,
// new runs start.
void TBatch::Step()
{
    while (AdvanceRuns() || StartGains() || LaunchOne()) {
    }
    if (FActive && !Busy())
        EndBatch();
    ScheduleWake();
}

// Runs whose step has ended start their next one, in their order; an
// encoder waits for the dispatcher, and those after it wait behind it.
bool TBatch::AdvanceRuns()
{
    bool blocked = false;
    for (const auto& owned : FRunning) {
        TRun& run = *owned;
        if (run.Running || run.Gain)
            continue;
        IStep* step = run.Current();
        if (!step || run.State.Stopped || !run.State.Reason.empty()) {
            if (run.State.Stopped && run.State.Reason.empty() && !run.State.Placed)
                run.State.Reason = "stopped";
            Finish(Take(run));
            return true;
        }
        if (step->NeedsDispatcher(run.State)) {
            if (blocked || FListener)
                continue;
            if (!FSystem.HoldDispatcher()) {
                FRetryAt = FSystem.Now() + kDispatcherRetryMs;
                blocked = true;
                continue;
            }
        }
        StartStep(run);
        return true;
    }
    return false;
}

void TBatch::StartStep(TRun& run)
{
    IStep& step = *run.Current();
    const bool dispatcher = step.NeedsDispatcher(run.State);
    // Marked first: a step that asks the user lets other handlers run meanwhile.
    run.Running = true;
    const TStepStart started = step.Start(run.State, *this);
    run.Process = started.Process;
    run.Work = started.Work;
    if (dispatcher) {
        if (started.Process) {
            FListener = &run;
            run.ListenUntil = FSystem.Now() + kReportWaitMs;
        } else {
            FSystem.ReleaseDispatcher(0);
        }
    }
    if (started.Process || started.Work) {
        run.LastGrowth = FSystem.Now();
        run.LastSize = 0;
        return;
    }
    run.Running = false;
    if (run.State.Reason.empty())
        ++run.Next;
}

void TBatch::StepEnded(TRun& run, const TExitResult& exit)
{
    run.Running = false;
    run.Process = 0;
    run.Work = 0;
    if (FListener == &run)
        StopListening();
    TRunState& state = run.State;
    try {
        if (state.Stopped) {
            if (state.Reason.empty())
                state.Reason = "stopped";
        } else if (run.Current()->Ended(state, *this, exit)) {
            ++run.Next;
        } else if (state.Reason.empty()) {
            state.Reason = "it failed at its " + std::string(run.Current()->Name()) + " step";
        }
    } catch (...) {
        // The run must still end, and leave nothing: it does at the next round.
        if (state.Reason.empty())
            state.Reason = "an error ended it";
        Pump();
        throw;
    }
    Pump();
}

bool TBatch::WaitingForDispatcher() const
{
    return std::any_of(FRunning.begin(), FRunning.end(), [](const auto& run) {
        return !run->Running && !run->Gain && run->Current() && run->Current()->NeedsDispatcher(run->State);
    });
}

bool TBatch::StartGains()
{
    const auto slotFree = [&] {
        return static_cast<int>(FRunning.size()) < (FOptions.Parallel ? FSystem.ParallelRuns() : 1);
    };
    // An album whose files are done takes the next slot for its gain.
    for (const auto& owned : FAlbums) {
        TAlbum& album = *owned;
        if (!album.Queued || !slotFree())
            continue;
        album.Queued = false;
        if (CancelRequested) {
            album.Parts.clear();
            if (album.Running == 0)
                AlbumDone(album); // kept without gain, as if it were off
        } else {
            StartGain(album);
        }
        return true;
    }
    return false;
}

bool TBatch::LaunchOne()
{
    // Cancel has done its part once the runs it let finish have ended.
    if (CancelRequested && FRunning.empty())
        CancelRequested = false;
    if (CancelRequested || WaitingForDispatcher())
        return false;
    if (static_cast<int>(FRunning.size()) >= (FOptions.Parallel ? FSystem.ParallelRuns() : 1))
        return false;
    // The next drop starts when a run could start of it: only then is it counted.
    if (CurrentIndex >= static_cast<int>(FFiles.size())) {
        if (FQueued.empty() || !FQueued.front().Expanded)
            return false;
        TExpansion next = std::move(FQueued.front().Result);
        FQueued.pop_front();
        StartDrop(std::move(next));
        return true;
    }
    if (FTool->Reports && FListener)
        return false; // an encoder must not start while another one has yet to find its own window
    LaunchNext();
    return true;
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
    const auto program = FSystem.FindProgram(FTool->Program(FOptions));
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
    if (!FOptions.ReplayGain || !FTool->Encoding)
        return;
    const auto tool = FSystem.FindHelper(kGainTool, FProgram);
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
    auto owned = std::make_unique<TRun>();
    TRun& run = *owned;
    run.Album = FFileAlbums[static_cast<std::size_t>(CurrentIndex)];
    const TDropFile& file = FFiles[static_cast<std::size_t>(CurrentIndex++)];
    run.State.Number = ++FProgress.Number;
    run.State.Encoding = FTool->Encoding;
    run.State.Input = file.Path;
    run.State.Name = file.Name;
    View.ShowRunning();
    run.State.Reason = Plan(run, file);
    if (!run.State.Reason.empty()) {
        Finish(std::move(owned)); // nothing runs for it
        return;
    }
    FRunning.push_back(std::move(owned));
    Report();
}

// The run's names and steps; why nothing will run for it, if so.
std::string TBatch::Plan(TRun& run, const TDropFile& file)
{
    TRunState& state = run.State;
    std::string folder = FOptions.OutputDir;
    if (!folder.empty() && !file.Subfolder.empty())
        folder += (folder.ends_with('\\') ? "" : "\\") + file.Subfolder;
    const std::string output = OutputPathFor(state.Input, FTool->Ending, folder);
    std::string helper;
    if (FTool->Encoding) {
        // What the source's header says, before anything runs for it.
        state.Kind = SourceKind(state.Input);
        if (const auto source = FSystem.OpenRead(state.Input))
            state.Source = ReadSource(state.Kind, *source);
        if (std::string refusal = SourceRefusal(state.Source.SampleRate, state.Source.Channels); !refusal.empty())
            return refusal;
        if (state.Kind != TSourceKind::Wav) {
            const std::string program = DecoderProgram(state.Kind);
            const auto found = FSystem.FindHelper(program, FProgram);
            if (!found)
                return "needs " + program + " beside the encoder";
            helper = *found;
        }
    }
    if (!folder.empty() && !ForceDirectories(FSystem, folder))
        return "the output folder could not be made";
    if (FSystem.SamePath(state.Input, output))
        return "its output would be itself"; // a free name is no way around that
    // A WAV the encoder does not take is made into one it does, under a name
    // of its own; a decoded one whose header alone is in the way is mended in place.
    const TSourceInfo& source = state.Source;
    const bool convert = FTool->Encoding && (helper.empty() ? source.Read && !source.EncoderTakes
                                                            : NeedsConversion(source.SampleRate, source.Channels) ||
                                                                  source.Float);
    state.Plan = PlanRun(FSystem, state.Input, output, !helper.empty(), convert);
    if (!state.Plan.Ready)
        return state.Plan.Reason.empty() ? "the tool cannot be given its name" : state.Plan.Reason;
    state.ToolReads = state.Plan.ToolInput;

    if (!state.Plan.Copy.empty())
        run.Steps.push_back(std::make_unique<TCopyInStep>());
    if (!helper.empty())
        run.Steps.push_back(std::make_unique<TDecodeStep>(helper));
    if (convert || !helper.empty())
        run.Steps.push_back(std::make_unique<TPrepareStep>());
    const std::string& switches = FTool->Switches(FOptions);
    run.Steps.push_back(std::make_unique<TToolStep>(FProgram, switches, FTool->Reports));
    run.Steps.push_back(std::make_unique<TCheckStep>(!SwitchesChangeLength(switches)));
    // An album's sources go once its gain is written.
    if (!run.Album)
        run.Steps.push_back(std::make_unique<TRecycleStep>());
    return {};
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

void TBatch::Finish(std::unique_ptr<TRun> owned)
{
    TRunState& run = owned->State;
    // What a failed run wrote goes, and so do its temporary names.
    if (!run.Placed)
        FinishRun(FSystem, run.Plan, false);
    ++FDone;
    if (run.Placed) {
        FNotes.insert(FNotes.end(), run.Notes.begin(), run.Notes.end());
    } else {
        FFailures.push_back({run.Encoding, run.Name, run.Reason});
        FProgress.Failed = true;
    }
    Report();
    if (FRunning.empty())
        View.ShowIdle();
    if (TAlbum* album = owned->Album) {
        // Its source goes once the album's gain is written.
        if (run.Placed)
            album->Members.push_back(
                {run.Number, run.Plan.Output, run.Input, run.Name, FOptions.DeleteSource && !run.Cancelled});
        if (--album->Left == 0)
            AlbumMade(*album);
    }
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
            const auto source = FSystem.OpenRead(member.Output);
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
            if (!FSystem.ToolCanTake(member.Output)) {
                const std::string shortName = ExtractFileName(FSystem.ShortPath(member.Output));
                if (!shortName.empty() && FSystem.ToolCanTake(album.Folder + shortName)) {
                    name = shortName;
                } else {
                    // A free plain name, held as the runs' temporary names are.
                    const std::string link = FreeName(album.Folder + "~Quorvane.mpc", [&](const std::string& p) {
                        if (FSystem.Probe(p).Kind != TProbe::TKind::Missing)
                            return true;
                        auto held = FSystem.Reserve(p);
                        if (!held)
                            return true;
                        album.Held.push_back(std::move(held));
                        return false;
                    });
                    if (!link.empty() && FSystem.MakeHardLink(link, member.Output)) {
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
    run.Album = &album;
    run.State.Name = "ReplayGain: " + FolderName(album.Folder);
    TLaunch launch;
    launch.Program = FGainTool;
    launch.Parameters = album.Parts.front();
    launch.Directory = album.Folder;
    launch.Minimized = FOptions.Minimize;
    album.Parts.erase(album.Parts.begin());
    run.Process = FSystem.Launch(launch);
    if (!run.Process) {
        album.Failed = true;
        album.Parts.clear();
        if (album.Running == 0)
            GainChecked(album);
        return false;
    }
    run.Running = true;
    ++album.Running;
    FRunning.push_back(std::move(owned));
    Report();
    return true;
}

void TBatch::GainEnded(TRun& run, const TExitResult& result)
{
    TAlbum& album = *run.Album;
    --album.Running;
    if (run.State.Stopped)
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
        const auto file = FSystem.OpenReadWrite(it->Output);
        const TMpcInfo mpc = file ? ReadMpc(*file) : TMpcInfo{};
        if (!mpc.Complete) {
            FSystem.RemoveFile(it->Output);
            FFailures.push_back({true, it->Name, "the gain tool left its output incomplete"});
            FProgress.Failed = true;
            it = album.Members.erase(it); // its source stays
            continue;
        }
        if (GainWritten(mpc.ReplayGain)) {
            written = SetMpcTagItems(*file, GainItems(mpc.ReplayGain)).Written && written;
        } else {
            written = false;
        }
        ++it;
    }
    for (const std::string& link : album.Links)
        FSystem.RemoveFile(link);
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
    switch (FSystem.RecycleFile(path)) {
    case TRecycled::Done:
        return;
    case TRecycled::CannotTake:
        // Its name is beyond what the bin takes: asked as a volume without one asks.
        if (View.AskDeleteForGood(name) == TAnswer::Yes) {
            if (!FSystem.RemoveFile(path))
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

void TBatch::ProcessEnded(TProcessId process, const TExitResult& result)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Process && run->Process == process; });
    if (it == FRunning.end())
        return;
    TRun& run = **it;
    if (run.Gain) {
        const std::unique_ptr<TRun> owned = Take(run);
        GainEnded(*owned, result);
        Pump();
        return;
    }
    StepEnded(run, result);
}

void TBatch::WorkEnded(TWorkId work)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Work && run->Work == work; });
    if (it != FRunning.end())
        StepEnded(**it, TExitResult{true, 0});
}

void TBatch::ToolMessage(TProcessId process, const std::string& text)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Process && run->Process == process; });
    if (it == FRunning.end() || !(*it)->Current())
        return;
    TRun& run = **it;
    const int percent = run.State.Percent;
    run.Current()->Message(run.State, text);
    if (run.State.Percent != percent)
        Report();
    // Whatever it sent, the encoder has found its window: the next one may start.
    if (FListener == &run) {
        StopListening();
        Pump();
    }
}

void TBatch::Wake()
{
    const std::uint64_t now = FSystem.Now();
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
// retries every 10 s): once its volume is nearly full and what its step
// writes has not grown for a while, it is stopped.
void TBatch::WatchOutputs(std::uint64_t now)
{
    for (const auto& run : FRunning) {
        if (!run->Running || run->State.Stopped || run->Gain)
            continue; // the gain tool writes in place
        const std::string written = run->Current()->Writes(run->State);
        if (written.empty())
            continue;
        const std::uint64_t size = FSystem.Stamp(written).Size;
        if (size != run->LastSize || FSystem.FreeSpace(written) >= kFullDiskBytes) {
            run->LastSize = size;
            run->LastGrowth = now;
        } else if (now - run->LastGrowth >= kStalledMs) {
            run->State.Stopped = true;
            run->State.Reason = "the disk is full";
            if (run->Process)
                FSystem.Stop(run->Process);
            if (run->Work)
                FSystem.StopWork(run->Work);
        }
    }
}

void TBatch::ScheduleWake()
{
    std::uint64_t next = FRetryAt;
    if (FListener)
        next = std::min(next, FListener->ListenUntil);
    const bool running = std::any_of(FRunning.begin(), FRunning.end(), [](const auto& run) { return run->Running; });
    if (running) {
        if (FNextWatch == kNever)
            FNextWatch = FSystem.Now() + kWatchMs;
        next = std::min(next, FNextWatch);
    } else {
        FNextWatch = kNever;
    }
    if (next != kNever && next != FWakeAt) {
        FWakeAt = next;
        FSystem.WakeAt(next);
    }
}

void TBatch::StopListening()
{
    if (!FListener)
        return;
    FSystem.ReleaseDispatcher(FListener->Process);
    FListener = nullptr;
    FPumpAgain = FPumping; // the next encoder may start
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
        done += std::max(run->State.Percent, 0) / 100.0;
        FProgress.Running.push_back(run->State.Name);
    }
    if (!FRunning.empty() && FRunning.back()->State.Number == FProgress.Number)
        FProgress.Percent = FRunning.back()->State.Percent;
    FProgress.Overall = done / FProgress.Count;
    View.ShowProgress(FProgress);
}
