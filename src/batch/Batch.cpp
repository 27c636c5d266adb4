#include "Batch.h"
#include "Gain.h"
#include "Ledger.h"
#include "OutputCheck.h"
#include "Sheets.h"
#include "SkipCheck.h"
#include "Steps.h"
#include "ToolCommand.h"
#include "Trace.h"
#include "audio/GainPacket.h"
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

    const std::string& Program(const TOptions& options) const { return Encoding ? options.Encoder : options.Decoder; }
};

namespace {

const TBatchTool kEncoder{true, &EncoderEndings, "mpc",
                             "MusePack Encoder not found. Please use: \r\nEncoder/Encoder Location...\r\n"
                             "to set the location of the encoder.",
                             "Encoder Not Available"};
const TBatchTool kDecoder{false, &DecoderEndings, "wav",
                             "MusePack Decoder not found. Please use: \r\nDecoder/Decoder Location...\r\n"
                             "to set the location of the decoder.",
                             "Decoder Not Available"};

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
    bool Started = false;  // planned ahead until then
    TProcessId Process = 0; // what it is in progress on
    TWorkId Work = 0;
    TAlbum* Album = nullptr; // the album its output joins, with ReplayGain on
    TSheet* Sheet = nullptr;     // a track's album image, or the one whose stream this run makes
    bool Stream = false;         // the run that makes its sheet's stream, rather than a track's
    std::uint64_t ListenUntil = 0;
    std::uint64_t Began = 0;   // when it started, for the log
    std::string OutputDir;     // the setting it was planned with
    int Tries = 0;             // of its step's program, which could not be started
    std::uint64_t RetryAt = 0; // when it is tried again
    TLedgerEntry Entry;        // what the ledger records of it once it is done: its source as it was
    // What its step writes: its size when it last grew, and when that was.
    std::uint64_t LastSize = 0;
    std::uint64_t LastGrowth = 0;

    IStep* Current() const { return Next < Steps.size() ? Steps[Next].get() : nullptr; }
};

// One drop's files from one folder: their outputs get one album gain.
struct TBatch::TAlbum {
    std::string Folder; // where the outputs lie
    int Left = 0;       // files whose runs have yet to end
    struct TMember {
        int Number = 0;      // the file's in the batch: the album's order is the drop's
        std::string Output;  // in place
        std::string Source;
        std::string Name;
        bool Recycle = false; // once the album's gain is done
        TSheetGroup* Group = nullptr; // a track's: its sheet's files go with the group's
        bool Whole = false;  // in place, and not kept by Cancel
        bool Skipped = false; // converted before: its output is gained with the rest
        TLedgerEntry Entry;  // what the ledger records of it, once gained
        std::optional<TLoudness> Loudness; // its output's, once analysed
        std::string Refusal;               // why its output gets no gain
        std::uint32_t Rate = 0;            // its output's, when the analysis read it
    };
    std::vector<TMember> Members;
    int Converted = 0; // members that ran: an album of skipped files alone is left as it is
    // Its work on the pool: the analyses of members converted before, then
    // the gains written. A share each, written by the work alone until it ends.
    struct TWork {
        TWorkId Id = 0;
        std::size_t Member = 0;
        std::shared_ptr<TMpcAnalysis> Analysis;
    };
    std::vector<TWork> Works;
    enum class TWritten { No, Done, Failed, Incomplete };
    std::shared_ptr<std::vector<TWritten>> Written; // a member each, once its gain is written
};

// The sheets of a drop that name one file, or one another's: their files
// (every sheet and every file they name) go to the bin together, once every
// track of them is whole, and gained with ReplayGain on.
struct TBatch::TSheetGroup {
    std::vector<std::pair<std::string, std::string>> Files; // path, and name as the notes give it
    int Left = 0;      // tracks that have yet to be done
    bool Keep = false; // one is not whole, or Cancel came: all of them stay
};

// An album image of the current drop, as its tracks share it.
struct TBatch::TSheet {
    std::shared_ptr<const TSheetImage> Image;
    std::string Name; // as the report names the sheet
    TSheetGroup* Group = nullptr;
    int Left = 0; // its tracks that have yet to end
    // Where its image must be decoded whole (MAC.exe takes no range) or
    // prepared as one stream (another rate or layout, so that no track's join
    // gets a resampler's edge), a run of its own makes that stream first.
    enum class TStream { None, Waiting, Making, Made, Failed };
    TStream Stream = TStream::None;
    bool Converted = false;            // the stream is one prepared WAV at Rate
    std::uint32_t Rate = 0;
    std::vector<std::string> Parts;    // the stream: one WAV, or one decoded WAV per file
    std::vector<std::uint64_t> Starts; // where each file begins in the image's timeline
    TRunPlan Plan;                     // its names, held until its last track has ended
    std::string Reason;                // why it could not be made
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

const std::vector<std::string>& ImageEndings()
{
    static const std::vector<std::string> endings{".wav", ".ape", ".flac", ".fla", ".wv"};
    return endings;
}

const std::vector<std::string>& EncoderEndings()
{
    static const std::vector<std::string> endings{".wav", ".ape", ".flac", ".fla", ".wv", ".cue"};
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

std::string FailureReport(const std::vector<TFailure>& failures, const std::vector<std::string>& notes,
                          const std::string& log)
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
        line("and " + std::to_string(shown - kMaxReportedFiles) + " more" +
             (log.empty() ? std::string() : "; the log has them all: " + log));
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

struct TBatch::TRecordResult {
    TWorkId Work = 0;
    std::string Error; // why it was not recorded
};

void TBatch::SetPlaces(std::string ledger, std::string log)
{
    FLedger = std::make_shared<TLedgerAccess>(std::move(ledger));
    FLedgerOpening = false;
    FLogPath = std::move(log);
}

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
    // Files converted before are told during the walk too, away from the window.
    std::shared_ptr<IAlreadyConverted> converted;
    if (FOptions.SkipExisting)
        converted = std::make_shared<TSkipCheck>(FSystem, FLedger, FOptions.OutputDir,
                                                 !SwitchesChangeLength(FOptions.Switches),
                                                 !SwitchesChangeLength(FOptions.DecoderSwitches));
    FQueued.back().Expansion = FSystem.StartExpansion(files, FOptions.OutputDir, endings, ImageEndings(), converted);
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
    Unplan();
    // The files Cancel took away are no longer counted in the batch, nor
    // waited for by their albums.
    FProgress.Count -= static_cast<int>(FFiles.size()) - CurrentIndex;
    std::vector<TAlbum*> made;
    for (std::size_t i = static_cast<std::size_t>(CurrentIndex); i < FFileAlbums.size(); ++i)
        if (TAlbum* album = FFileAlbums[i]; album && --album->Left == 0)
            made.push_back(album);
    FFileAlbums.clear();
    // Tracks that will not run: their sheets' files all stay.
    for (std::size_t i = static_cast<std::size_t>(CurrentIndex); i < FFileSheets.size(); ++i)
        if (TSheet* sheet = FFileSheets[i]) {
            TSheetGroup& group = *sheet->Group;
            ReleaseStream(*sheet);
            GroupMemberDone(group, false);
        }
    FFileSheets.clear();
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
    for (const auto& album : FAlbums)
        for (const TAlbum::TWork& work : album->Works)
            FSystem.StopWork(work.Id);
    Pump(); // a run that was waiting for its next step ends now
}

bool TBatch::Busy() const
{
    return !FRunning.empty() || CurrentIndex < static_cast<int>(FFiles.size()) || !FQueued.empty() ||
           !FRecords.empty() ||
           std::any_of(FAlbums.begin(), FAlbums.end(), [](const auto& album) { return !album->Works.empty(); });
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
    const std::uint64_t began = FSystem.Now();
    try {
        int things = 0;
        do {
            FPumpAgain = false;
            if (Starting()) {
                QV_TRACE("pump: a tool is being made");
                break; // its being made wakes the batch
            }
            if (!Step())
                continue;
            // A turn of its own is a round trip to Wine's server, beside the
            // next tool's start: quick things share one.
            if (++things < kThingsPerTurn && FSystem.Now() - began < kTurnMs)
                FPumpAgain = true;
            else
                FSystem.WakeSoon();
        } while (FPumpAgain);
    } catch (...) {
        FPumping = false;
        throw;
    }
    FPumping = false;
    QV_TRACE("pump: %llu ms", static_cast<unsigned long long>(FSystem.Now() - began));
}

// One thing, first things first: a run goes on to its next step, or the
// next file is planned. Any of these may keep the system a while (more so
// while many tools start and end), so a turn takes a few at most, and the
// window sees to its messages between turns. Whether one was done.
bool TBatch::Step()
{
    const bool done = AdvanceRuns() || LaunchOne();
    if (FActive && !Busy())
        EndBatch();
    ScheduleWake();
    return done;
}

// While the tool that took the last slot is being made, nothing else is
// asked of the system: the next run can start only once a slot is free, and
// each request of ours would queue beside those of that start.
bool TBatch::Starting()
{
    return FStartingUntil > FSystem.Now() && SlotsTaken() >= Slots() && FSystem.Launching();
}

int TBatch::Slots() const { return FOptions.Parallel ? FSystem.ParallelRuns() : 1; }

// Runs between their start and their tool's end.
int TBatch::SlotsTaken() const
{
    return static_cast<int>(std::count_if(FRunning.begin(), FRunning.end(), [](const auto& run) {
        return run->Started && run->Current() && run->Current()->HoldsSlot();
    }));
}

// Runs whose step has ended start their next one, in their order, the run
// planned ahead first: a free slot is what the batch waits on, and the runs
// before it have only their own work left. An encoder waits for the
// dispatcher, and those after it wait behind it.
bool TBatch::AdvanceRuns()
{
    bool blocked = false;
    const auto ahead = std::find_if(FRunning.begin(), FRunning.end(), [](const auto& run) { return !run->Started; });
    if (ahead != FRunning.end() && Advance(**ahead, blocked))
        return true;
    blocked = false;
    for (const auto& run : FRunning)
        if (run->Started && Advance(*run, blocked))
            return true;
    return false;
}

// Whether `run` moved on: ended, planned again or its next step started.
bool TBatch::Advance(TRun& run, bool& blocked)
{
    if (run.Running || run.RetryAt > FSystem.Now())
        return false;
    IStep* step = run.Current();
    if (!step || run.State.Stopped || !run.State.Reason.empty()) {
        if (run.State.Stopped && run.State.Reason.empty() && !run.State.Placed)
            run.State.Reason = "stopped";
        Finish(Take(run));
        return true;
    }
    if (!run.Started && SlotsTaken() >= Slots())
        return false;
    if (!run.Started && !run.Stream && run.OutputDir != FOptions.OutputDir) {
        Unplan(); // planned for the output folder of before: planned again
        return true;
    }
    if (step->NeedsDispatcher(*this)) {
        if (blocked || FListener)
            return false;
        if (!FSystem.HoldDispatcher()) {
            FRetryAt = FSystem.Now() + kDispatcherRetryMs;
            blocked = true;
            return false;
        }
    }
    StartStep(run);
    return true;
}

void TBatch::StartStep(TRun& run)
{
    IStep& step = *run.Current();
    const bool dispatcher = step.NeedsDispatcher(*this);
    if (!run.Started) {
        run.Started = true;
        run.Began = FSystem.Now();
        FProgress.Number = std::max(FProgress.Number, run.State.Number);
        View.ShowRunning();
        FLookRunning = true;
        Report();
    }
    QV_TRACE("run %d: %s starts", run.State.Number, step.Name());
    // Marked first: a step that asks the user lets other handlers run meanwhile.
    run.Running = true;
    const TStepStart started = step.Start(run.State, *this);
    run.Process = started.Process;
    run.Work = started.Work;
    run.RetryAt = 0;
    if (dispatcher) {
        if (started.Process) {
            FListener = &run;
            run.ListenUntil = FSystem.Now() + kReportWaitMs;
        } else {
            FSystem.ReleaseDispatcher(0);
        }
    }
    if (started.Process && step.HoldsSlot())
        FStartingUntil = FSystem.Now() + kStartingMs;
    if (started.Process || started.Work) {
        run.LastGrowth = FSystem.Now();
        run.LastSize = 0;
        return;
    }
    run.Running = false;
    if (started.Again && TryAgain(run, ""))
        return;
    if (run.State.Reason.empty())
        ++run.Next;
}

// A program that could not be started may be there a moment later (a
// scanner holding it, a short lack of resources): its step starts again, a
// little later, unless it has had its tries; then `message` ends the reason.
bool TBatch::TryAgain(TRun& run, const std::string& message)
{
    ++run.Tries;
    Log(LogRetryLine(FSystem.LocalTime(), run.State.Input, run.Tries, kLaunchTries, message));
    if (run.Tries < kLaunchTries) {
        run.State.Reason.clear();
        run.RetryAt = FSystem.Now() + kLaunchRetryMs;
        return true;
    }
    if (!message.empty())
        run.State.Reason += ": " + message;
    return false;
}

void TBatch::StepEnded(TRun& run, const TExitResult& exit)
{
    QV_TRACE("run %d: %s ended", run.State.Number, run.Current()->Name());
    run.Running = false;
    run.Process = 0;
    run.Work = 0;
    if (FListener == &run) {
        // It never found the window: nor will the batch's next encoders.
        FToolSilent = FToolSilent || exit.Started;
        StopListening();
    }
    if (exit.Started)
        run.Tries = 0;
    TRunState& state = run.State;
    try {
        if (state.Stopped) {
            if (state.Reason.empty())
                state.Reason = "stopped";
        } else if (run.Current()->Ended(state, *this, exit)) {
            ++run.Next;
        } else if (!exit.Started && TryAgain(run, exit.Error)) {
            // the same step, once the time has come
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
    ShowIdleBetween();
    Pump();
}

// Once no tool runs, the idle look comes back before the next file starts,
// whatever work is left of the runs before.
void TBatch::ShowIdleBetween()
{
    if (FLookRunning && SlotsTaken() == 0) {
        FLookRunning = false;
        View.ShowIdle();
    }
}

bool TBatch::ToolReports() const
{
    // Runs at once would each wait for the one before to find the window.
    return !FOptions.Parallel && !FToolSilent;
}

// The next file is planned while the runs before it still go, so that it
// starts the moment a slot is free; one at a time.
bool TBatch::LaunchOne()
{
    // Cancel has done its part once the runs it let finish have ended.
    if (CancelRequested && FRunning.empty())
        CancelRequested = false;
    if (CancelRequested)
        return false;
    if (std::any_of(FRunning.begin(), FRunning.end(), [](const auto& run) { return !run->Started; }))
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
    // A track of a sheet whose stream is still to be made waits for it.
    if (TSheet* sheet = FFileSheets[static_cast<std::size_t>(CurrentIndex)]) {
        if (sheet->Stream == TSheet::TStream::Waiting) {
            StartStream(*sheet);
            return true;
        }
        if (sheet->Stream == TSheet::TStream::Making)
            return false;
    }
    LaunchNext();
    return true;
}

// The run planned ahead is taken back, as if it had not been: its file is
// one of those Cancel takes away, or is planned again.
void TBatch::Unplan()
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(), [](const auto& run) { return !run->Started; });
    if (it == FRunning.end())
        return;
    std::unique_ptr<TRun> run = Take(**it);
    DropPlan(FSystem, run->State.Plan);
    if (run->Stream) {
        run->State.Reason = "cancelled";
        StreamMade(std::move(run));
        return;
    }
    --CurrentIndex;
    --FPlanned;
}

TJob ChooseJob(const TExpansion& drop)
{
    for (const TDropFile& file : drop.Files) {
        if (Takes(kEncoder, file.Path))
            return TJob::Encode;
        if (!drop.HasFolder)
            return Takes(kDecoder, file.Path) ? TJob::Decode : TJob::None;
    }
    return drop.HasFolder && !drop.Files.empty() ? TJob::Decode : TJob::None;
}

bool JobTakes(TJob job, const std::string& path)
{
    return job != TJob::None && Takes(job == TJob::Encode ? kEncoder : kDecoder, path);
}

bool TBatch::StartDrop(TExpansion drop)
{
    FFiles.clear();
    CurrentIndex = 0;
    const TJob job = ChooseJob(drop);
    if (job == TJob::None)
        return false;
    FTool = job == TJob::Encode ? &kEncoder : &kDecoder;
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
    if (!FActive) {
        FBatchBegan = FSystem.Now();
        FTotals = {};
        if (!FLogPath.empty())
            FSystem.RotateLog(FLogPath);
        Log(LogHeadingLine(FSystem.LocalTime(), FTool->Encoding, FFiles.size()));
    }
    FActive = true;
    FProgress.Count += static_cast<int>(FFiles.size());
    MakeSheets();
    MakeAlbums();
    return true;
}

// Each album image of the drop, and the groups whose files go together.
void TBatch::MakeSheets()
{
    FFileSheets.assign(FFiles.size(), nullptr);
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        const TDropFile& file = FFiles[i];
        if (!file.Sheet)
            continue;
        auto it = std::find_if(FSheets.begin(), FSheets.end(), [&](const auto& s) { return s->Image == file.Sheet; });
        if (it == FSheets.end()) {
            auto sheet = std::make_unique<TSheet>();
            sheet->Image = file.Sheet;
            sheet->Name = file.Name.substr(0, file.Name.rfind(": "));
            const TSheetImage& image = *file.Sheet;
            const bool ranges = std::all_of(image.Kinds.begin(), image.Kinds.end(), [](TSourceKind kind) {
                return kind == TSourceKind::Wav || DecoderTakesRanges(kind);
            });
            sheet->Converted = NeedsConversion(image.SampleRate, image.Channels);
            if (sheet->Converted || !ranges)
                sheet->Stream = TSheet::TStream::Waiting;
            for (const std::string& note : image.Notes)
                FNotes.push_back(sheet->Name + ": " + note);
            FSheets.push_back(std::move(sheet));
            it = FSheets.end() - 1;
        }
        ++(*it)->Left;
        FFileSheets[i] = it->get();
    }
    // Sheets that name one file are one group: the file goes only when all are whole.
    for (const auto& sheet : FSheets) {
        if (sheet->Group)
            continue;
        std::vector<std::string> files = sheet->Image->Files;
        TSheetGroup* group = nullptr;
        for (const auto& other : FSheets)
            if (other->Group && std::any_of(files.begin(), files.end(), [&](const std::string& f) {
                    return std::any_of(other->Image->Files.begin(), other->Image->Files.end(),
                                       [&](const std::string& g) { return FSystem.SamePath(f, g); });
                }))
                group = other->Group;
        if (!group) {
            FGroups.push_back(std::make_unique<TSheetGroup>());
            group = FGroups.back().get();
        }
        sheet->Group = group;
        group->Left += sheet->Left;
        group->Files.push_back({sheet->Image->Sheet, sheet->Name});
        for (const std::string& file : files)
            if (std::none_of(group->Files.begin(), group->Files.end(),
                             [&](const auto& f) { return FSystem.SamePath(f.first, file); }))
                group->Files.push_back({file, ExtractFileName(file)});
    }
}

// The run that decodes the sheet's image whole, or prepares it as one stream.
void TBatch::StartStream(TSheet& sheet)
{
    const TSheetImage& image = *sheet.Image;
    auto owned = std::make_unique<TRun>();
    TRun& run = *owned;
    run.Sheet = &sheet;
    run.Stream = true;
    run.State.Encoding = true;
    run.State.Name = sheet.Name;
    run.State.Input = image.Sheet;
    run.State.Kind = image.Kinds.front();
    run.State.Source.Channels = image.Channels;
    run.State.TagSource = image.Files.front();
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < image.Files.size(); ++i) {
        const std::uint64_t samples = image.FileSamples.at(i);
        sheet.Starts.push_back(start);
        start += samples;
        run.State.Pieces.push_back({image.Files[i], image.Kinds[i], 0, samples, "", ""});
    }
    sheet.Stream = TSheet::TStream::Making;
    run.State.Plan = PlanPieces(FSystem, run.State.Pieces, image.Sheet, true);
    if (!sheet.Converted)
        run.State.Plan.Prepared.clear();
    run.State.Plan.Output.clear(); // nothing of its own to place
    run.State.Reason = run.State.Plan.Ready ? "" : run.State.Plan.Reason;
    for (std::size_t i = 0; i < run.State.Pieces.size() && run.State.Reason.empty(); ++i) {
        const TSourceKind kind = run.State.Pieces[i].Kind;
        if (kind == TSourceKind::Wav)
            continue;
        const std::string program = DecoderProgram(kind);
        const auto helper = FSystem.FindHelper(program, FProgram);
        if (!helper)
            run.State.Reason = "needs " + program + " beside the encoder";
        else
            run.Steps.push_back(std::make_unique<TDecodeStep>(*helper, i));
    }
    if (sheet.Converted)
        run.Steps.push_back(std::make_unique<TPrepareStep>());
    FRunning.push_back(std::move(owned));
    Report();
}

// The stream's run has ended: its tracks start, or fail with its reason.
void TBatch::StreamMade(std::unique_ptr<TRun> owned)
{
    TSheet& sheet = *owned->Sheet;
    TRunState& run = owned->State;
    if (!run.Reason.empty() || owned->Next < owned->Steps.size()) {
        sheet.Stream = TSheet::TStream::Failed;
        sheet.Reason = run.Reason.empty() ? "stopped" : run.Reason;
        FinishRun(FSystem, run.Plan, false);
        ++sheet.Left;
        ReleaseStream(sheet);
        return;
    }
    sheet.Stream = TSheet::TStream::Made;
    if (sheet.Converted) {
        sheet.Parts = {run.Plan.Prepared};
        sheet.Rate = TargetRate(sheet.Image->SampleRate).value_or(0);
        // The decoded WAVs have done their part; the stream stays until the last track.
        for (const std::string& temporary : run.Plan.Temporaries)
            FSystem.RemoveFile(temporary);
        run.Plan.Temporaries.clear();
    } else {
        for (const TRunPiece& piece : run.Pieces)
            sheet.Parts.push_back(piece.Path);
        sheet.Rate = sheet.Image->SampleRate;
    }
    sheet.Plan = std::move(run.Plan);
    // Cancel may have taken all its tracks meanwhile.
    ++sheet.Left;
    ReleaseStream(sheet);
}

// A track of the sheet has ended, or will not run: once the last one has,
// the stream made for them goes, and so does the sheet.
void TBatch::ReleaseStream(TSheet& sheet)
{
    if (--sheet.Left > 0 || sheet.Stream == TSheet::TStream::Making)
        return;
    if (sheet.Stream == TSheet::TStream::Made) {
        sheet.Plan.Output.clear();
        FinishRun(FSystem, sheet.Plan, false);
    }
    std::erase_if(FSheets, [&](const auto& s) { return s.get() == &sheet; });
}

void TBatch::GroupMemberDone(TSheetGroup& group, bool whole)
{
    group.Keep = group.Keep || !whole;
    if (--group.Left > 0)
        return;
    const bool recycle = !group.Keep && FOptions.DeleteSource;
    const auto files = std::move(group.Files);
    std::erase_if(FGroups, [&](const auto& g) { return g.get() == &group; });
    if (recycle)
        for (const auto& [path, name] : files)
            Recycle(path, name);
}

// With ReplayGain, the files of this drop from one folder are an album.
void TBatch::MakeAlbums()
{
    FFileAlbums.assign(FFiles.size(), nullptr);
    if (!FOptions.ReplayGain || !FTool->Encoding)
        return;
    std::vector<std::pair<std::string, TAlbum*>> byFolder;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        // A sheet's tracks are one album, whatever else lies in its folder.
        const std::string folder = FFiles[i].Sheet ? LowerCase(FFiles[i].Path) + "|" : LowerCase(ExtractFilePath(FFiles[i].Path));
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
    run.Sheet = FFileSheets[static_cast<std::size_t>(CurrentIndex)];
    const TDropFile& file = FFiles[static_cast<std::size_t>(CurrentIndex++)];
    if (file.Skipped) {
        Skip(file, run.Album, run.Sheet);
        return;
    }
    run.State.Number = ++FPlanned;
    run.OutputDir = FOptions.OutputDir;
    run.State.Encoding = FTool->Encoding;
    run.State.Input = file.Path;
    run.State.Name = file.Name;
    run.State.Reason = Plan(run, file);
    QV_TRACE("run %d: planned", run.State.Number);
    // The source as it is converted: the ledger knows it by that.
    TLedgerEntry& entry = run.Entry;
    entry.Source = file.Sheet ? file.Sheet->Files.front() : file.Path;
    entry.Encoding = FTool->Encoding;
    if (file.Sheet)
        entry.Track = {file.Sheet->Sheet, static_cast<int>(file.Sheet->Plan.Tracks.at(file.Track).Number)};
    if (run.State.Reason.empty()) {
        const TFileStamp stamp = FSystem.Stamp(entry.Source);
        entry.SourceSize = stamp.Size;
        entry.SourceWriteTime = stamp.WriteTime;
    }
    if (!run.State.Reason.empty()) {
        FProgress.Number = run.State.Number;
        Finish(std::move(owned)); // nothing runs for it
        return;
    }
    FRunning.push_back(std::move(owned));
}

// The run's names and steps; why nothing will run for it, if so.
std::string TBatch::Plan(TRun& run, const TDropFile& file)
{
    TRunState& state = run.State;
    if (!file.Refusal.empty())
        return file.Refusal;
    std::string folder = FOptions.OutputDir;
    if (!folder.empty() && !file.Subfolder.empty())
        folder += (folder.ends_with('\\') ? "" : "\\") + file.Subfolder;
    if (file.Sheet)
        return PlanTrack(run, file, folder);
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
    run.Steps.push_back(std::make_unique<TToolStep>(FProgram, FTool->Encoding, run.Album != nullptr));
    run.Steps.push_back(std::make_unique<TCheckStep>());
    // An album's sources go once its gain is written.
    if (run.Album)
        run.Steps.push_back(std::make_unique<TAnalyseStep>());
    else
        run.Steps.push_back(std::make_unique<TRecycleStep>());
    return {};
}

// A track's names and steps: its pieces of the image, or of the stream made
// of it, prepared into one WAV for the encoder; its tags from the image and
// the sheet; its sheet's files recycled with the rest of its group.
std::string TBatch::PlanTrack(TRun& run, const TDropFile& file, const std::string& outputDir)
{
    TRunState& state = run.State;
    const TSheet& sheet = *run.Sheet;
    const TSheetImage& image = *file.Sheet;
    const TCueCut& cut = image.Plan.Tracks.at(file.Track);
    if (sheet.Stream == TSheet::TStream::Failed)
        return sheet.Reason;
    const std::string folder = outputDir.empty() ? ExtractFilePath(image.Sheet) : outputDir;
    if (!outputDir.empty() && !ForceDirectories(FSystem, outputDir))
        return "the output folder could not be made";
    const std::string output = (folder.ends_with('\\') ? folder : folder + "\\") + TrackStem(cut) + ".mpc";
    state.Kind = image.Kinds.front();
    state.Source.SampleRate = image.SampleRate;
    state.Source.Channels = image.Channels;
    state.TagSource = image.Files.front();
    state.OwnTags = CueTrackTags(image.Cue, cut, image.Plan.TrackTotal);
    if (sheet.Stream == TSheet::TStream::Made && sheet.Converted) {
        // One piece of the stream, its ends at the new rate: the tracks still tile it.
        const TCuePiece& first = cut.Pieces.front();
        const std::uint64_t begin = sheet.Starts.at(first.File) + first.First;
        const std::uint64_t end = begin + cut.Samples();
        const std::uint64_t from = ConvertedFrames(begin, image.SampleRate, sheet.Rate);
        const std::uint64_t to = ConvertedFrames(end, image.SampleRate, sheet.Rate);
        state.Pieces.push_back({sheet.Parts.front(), TSourceKind::Wav, from, to - from, "", ""});
    } else {
        for (const TCuePiece& piece : cut.Pieces) {
            const bool made = sheet.Stream == TSheet::TStream::Made;
            state.Pieces.push_back({made ? sheet.Parts.at(piece.File) : image.Files.at(piece.File),
                                    made ? TSourceKind::Wav : image.Kinds.at(piece.File), piece.First, piece.Count,
                                    "", ""});
        }
    }
    state.Plan = PlanPieces(FSystem, state.Pieces, output);
    if (!state.Plan.Ready)
        return state.Plan.Reason;
    for (std::size_t i = 0; i < state.Pieces.size(); ++i) {
        const TSourceKind kind = state.Pieces[i].Kind;
        if (kind == TSourceKind::Wav)
            continue;
        const std::string program = DecoderProgram(kind);
        const auto helper = FSystem.FindHelper(program, FProgram);
        if (!helper)
            return "needs " + program + " beside the encoder";
        run.Steps.push_back(std::make_unique<TDecodeStep>(*helper, i));
    }
    run.Steps.push_back(std::make_unique<TPrepareStep>());
    run.Steps.push_back(std::make_unique<TToolStep>(FProgram, FTool->Encoding, run.Album != nullptr));
    run.Steps.push_back(std::make_unique<TCheckStep>());
    if (run.Album)
        run.Steps.push_back(std::make_unique<TAnalyseStep>());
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
    if (owned->Stream) {
        StreamMade(std::move(owned));
        return;
    }
    TRunState& run = owned->State;
    QV_TRACE("run %d: finished", run.Number);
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
    ShowIdleBetween();
    LogRun(run, owned->Began);
    owned->Entry.Output = run.Plan.Output;
    TSheet* sheet = owned->Sheet;
    TSheetGroup* group = sheet ? sheet->Group : nullptr;
    if (sheet)
        ReleaseStream(*sheet);
    const bool whole = run.Placed && !run.Cancelled;
    if (TAlbum* album = owned->Album) {
        // Its source goes once the album's gain is written; its sheet's files once their group's all are.
        if (run.Placed) {
            TAlbum::TMember member;
            member.Number = run.Number;
            member.Output = run.Plan.Output;
            member.Source = run.Input;
            member.Name = run.Name;
            member.Recycle = FOptions.DeleteSource && !run.Cancelled;
            member.Group = group;
            member.Whole = whole;
            member.Entry = owned->Entry; // recorded once gained
            OpenLedgerAhead();
            member.Loudness = std::move(run.Loudness);
            member.Refusal = run.GainRefusal;
            member.Rate = run.GainRate;
            album->Members.push_back(std::move(member));
            ++album->Converted;
        }
        else if (group)
            GroupMemberDone(*group, false);
        if (--album->Left == 0)
            AlbumMade(*album);
        return;
    }
    if (run.Placed)
        Record(owned->Entry);
    if (group)
        GroupMemberDone(*group, whole);
}

// A file converted before: nothing runs for it and its source stays; its
// output joins its album's gain.
void TBatch::Skip(const TDropFile& file, TAlbum* album, TSheet* sheet)
{
    FProgress.Number = ++FPlanned;
    ++FSkipped;
    ++FDone;
    FTotals.Add(TRunResult::Skipped);
    Log(LogFileLine(FSystem.LocalTime(), TRunResult::Skipped, file.Path, file.SkipOutput, 0, file.SkipWhy));
    if (sheet) {
        ReleaseStream(*sheet);
        GroupMemberDone(*sheet->Group, false); // its files are not this batch's to recycle
    }
    if (album) {
        TAlbum::TMember member;
        member.Number = FProgress.Number;
        member.Output = file.SkipOutput;
        member.Source = file.Path;
        member.Name = file.Name;
        member.Skipped = true;
        member.Entry.Source = file.Sheet ? file.Sheet->Files.front() : file.Path;
        const TFileStamp stamp = FSystem.Stamp(member.Entry.Source);
        member.Entry.SourceSize = stamp.Size;
        member.Entry.SourceWriteTime = stamp.WriteTime;
        member.Entry.Encoding = FTool->Encoding;
        if (file.Sheet)
            member.Entry.Track = {file.Sheet->Sheet, static_cast<int>(file.Sheet->Plan.Tracks.at(file.Track).Number)};
        member.Entry.Output = file.SkipOutput;
        album->Members.push_back(std::move(member));
        if (--album->Left == 0)
            AlbumMade(*album);
    }
    Report();
}

// The ledger learns of a conversion away from the window: a busy database
// waits a moment there, and one that cannot be written costs the run nothing.
void TBatch::Record(const TLedgerEntry& entry)
{
    if (!FLedger)
        return;
    auto result = std::make_shared<TRecordResult>();
    IBatchSystem& system = FSystem;
    result->Work = FSystem.StartWork([&system, ledger = FLedger, entry = TLedgerEntry(entry),
                                      result](const std::atomic<bool>&) mutable {
        entry.OutputSize = system.Stamp(entry.Output).Size;
        TLedger* book = ledger->Get();
        if (!book) {
            result->Error = ledger->Error();
            return;
        }
        const TLedgerStatus status = book->Record(entry);
        if (status.Kind != TLedgerStatus::TKind::Done)
            result->Error = status.Error.empty() ? "it was busy" : status.Error;
    });
    FRecords.push_back(result->Work);
    FRecordResults.push_back(std::move(result));
}

// An album's outputs are recorded together once its gain is written: the
// ledger is opened before, beside the encodes, and not after the last one.
void TBatch::OpenLedgerAhead()
{
    if (!FLedger || FLedgerOpening)
        return;
    FLedgerOpening = true;
    // Waited for as the writes are; a failed opening is told by them.
    FRecords.push_back(FSystem.StartWork([ledger = FLedger](const std::atomic<bool>&) { ledger->Get(); }));
}

void TBatch::Log(const std::string& line)
{
    if (!FLogPath.empty() && !FLogFailed && !FSystem.AppendLine(FLogPath, line))
        FLogFailed = true;
}

void TBatch::LogRun(const TRunState& run, std::uint64_t began)
{
    const TRunResult result = run.Placed ? (run.Cancelled ? TRunResult::KeptAfterCancel : TRunResult::Done)
                              : run.Reason == "stopped" ? TRunResult::Stopped
                                                        : TRunResult::Failed;
    FTotals.Add(result);
    const std::uint64_t took = began ? FSystem.Now() - began : 0;
    Log(LogFileLine(FSystem.LocalTime(), result, run.Input, run.Placed ? run.Plan.Output : run.Reason, took,
                    run.Name != ExtractFileName(run.Input) ? run.Name : std::string()));
}

// Every run of the album has ended: the outputs of its members converted
// before are analysed, or, where it gets no gain, its sources go now.
void TBatch::AlbumMade(TAlbum& album)
{
    QV_TRACE("album of %d: made", static_cast<int>(album.Members.size()));
    std::sort(album.Members.begin(), album.Members.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    if (!album.Members.empty()) {
        album.Folder = ExtractFilePath(album.Members.front().Output);
        std::vector<TMpcInfo> outputs;
        for (const auto& member : album.Members) {
            // Read again only where the analysis did not: each is a few dozen reads.
            const auto source = member.Rate ? nullptr : FSystem.OpenRead(member.Output);
            outputs.push_back(source ? ReadMpc(*source) : TMpcInfo{});
            if (member.Rate)
                outputs.back().SampleRate = member.Rate;
        }
        if (CancelRequested || album.Converted == 0) {
            // No gain after Cancel, nor for outputs made before: they stay as they are.
        } else if (const std::string refusal = GainRefusal(outputs); !refusal.empty()) {
            FNotes.push_back("ReplayGain was not written for " + FolderName(album.Folder) + ": " + refusal);
        } else {
            AnalyseAlbum(album);
            return;
        }
    }
    AlbumDone(album, false);
}

void TBatch::AlbumDone(TAlbum& album, bool gained)
{
    std::vector<TAlbum::TMember> members = std::move(album.Members);
    std::erase_if(FAlbums, [&](const auto& a) { return a.get() == &album; });
    for (const auto& member : members) {
        // The outputs as they now are, gain and all.
        if (member.Whole || member.Skipped)
            Record(member.Entry);
        if (member.Group)
            GroupMemberDone(*member.Group, member.Whole && gained); // a sheet's files wait for its gain
        else if (member.Recycle)
            Recycle(member.Source, member.Name);
    }
}

// The folder as the notes name it.
std::string TBatch::FolderName(const std::string& folder) const
{
    std::string name = folder;
    while (name.size() > 3 && name.back() == '\\')
        name.pop_back();
    return name;
}

void TBatch::AnalyseAlbum(TAlbum& album)
{
    for (std::size_t i = 0; i < album.Members.size(); ++i) {
        const TAlbum::TMember& member = album.Members[i];
        if (member.Loudness || !member.Refusal.empty())
            continue;
        TAnalysisWork work = StartAnalysis(FSystem, member.Output);
        album.Works.push_back({work.Id, i, std::move(work.Result)});
    }
    if (album.Works.empty())
        AlbumAnalysed(album);
}

// Every output of the album has its loudness: each one's gain packet and
// items are written, away from the window, then checked whole again.
void TBatch::AlbumAnalysed(TAlbum& album)
{
    TLoudness sum;
    std::string refusal;
    bool stopped = false;
    for (const auto& member : album.Members) {
        stopped = stopped || member.Refusal == "stopped";
        if (member.Loudness)
            sum += *member.Loudness;
        else if (refusal.empty())
            refusal = member.Name + ": " + (member.Refusal.empty() ? "it was not analysed" : member.Refusal);
    }
    if (stopped || !refusal.empty()) {
        // Stopped, it is kept without gain, as after Cancel.
        if (!stopped)
            FNotes.push_back("ReplayGain was not written for " + FolderName(album.Folder) + ": " + refusal);
        AlbumDone(album, false);
        return;
    }
    QV_TRACE("album of %d: analysed", static_cast<int>(album.Members.size()));
    std::vector<std::pair<std::string, TMpcReplayGain>> gains;
    for (const auto& member : album.Members)
        gains.push_back({member.Output, GainPacket(*member.Loudness, sum)});
    auto written = std::make_shared<std::vector<TAlbum::TWritten>>(gains.size(), TAlbum::TWritten::No);
    album.Written = written;
    IBatchSystem& system = FSystem;
    // Each file on a pool thread of its own: with runs at once, the album's
    // last files end together, and their writes are all that is left.
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const TWorkId id = FSystem.StartWork([&system, written, i, output = gains[i].first,
                                              gain = gains[i].second](const std::atomic<bool>& stop) {
            if (stop)
                return;
            const auto file = system.OpenReadWrite(output);
            const bool done = file && WriteGainPacket(*file, gain) && SetMpcTagItems(*file, GainItems(gain)).Written;
            const TMpcInfo mpc = file ? ReadMpc(*file) : TMpcInfo{};
            const TMpcReplayGain& read = mpc.ReplayGain;
            const bool holds = read.Version == gain.Version && read.TitleGain == gain.TitleGain &&
                               read.TitlePeak == gain.TitlePeak && read.AlbumGain == gain.AlbumGain &&
                               read.AlbumPeak == gain.AlbumPeak;
            (*written)[i] = !mpc.Complete      ? TAlbum::TWritten::Incomplete
                            : done && holds ? TAlbum::TWritten::Done
                                            : TAlbum::TWritten::Failed;
        });
        album.Works.push_back({id, i, nullptr});
    }
}

// An output its gain left incomplete fails, and its source stays.
void TBatch::AlbumGainWritten(TAlbum& album)
{
    QV_TRACE("album of %d: gain written", static_cast<int>(album.Members.size()));
    bool whole = true, stopped = false, any = false;
    const std::vector<TAlbum::TWritten> written = *album.Written;
    std::size_t i = 0;
    for (auto it = album.Members.begin(); it != album.Members.end(); ++i) {
        switch (written[i]) {
        case TAlbum::TWritten::Incomplete:
            FSystem.RemoveFile(it->Output);
            FFailures.push_back({true, it->Name, "writing its ReplayGain left it incomplete"});
            FProgress.Failed = true;
            if (it->Group)
                GroupMemberDone(*it->Group, false);
            it = album.Members.erase(it); // its source stays
            continue;
        case TAlbum::TWritten::Failed:
            whole = false;
            break;
        case TAlbum::TWritten::No:
            stopped = true;
            break;
        case TAlbum::TWritten::Done:
            any = true;
            break;
        }
        ++it;
    }
    if (stopped && any)
        FNotes.push_back("The ReplayGain of " + FolderName(album.Folder) + " is not whole: it was stopped");
    else if (!whole)
        FNotes.push_back("ReplayGain failed: " + FolderName(album.Folder));
    AlbumDone(album, whole && !stopped);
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
    StepEnded(**it, result);
}

void TBatch::WorkEnded(TWorkId work)
{
    if (const auto it = std::find(FRecords.begin(), FRecords.end(), work); it != FRecords.end()) {
        FRecords.erase(it);
        const auto result = std::find_if(FRecordResults.begin(), FRecordResults.end(),
                                         [&](const auto& r) { return r->Work == work; });
        if (result != FRecordResults.end()) {
            if (FLedgerError.empty())
                FLedgerError = (*result)->Error;
            FRecordResults.erase(result);
        }
        Pump(); // the batch may be over now
        return;
    }
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Work && run->Work == work; });
    if (it != FRunning.end()) {
        StepEnded(**it, TExitResult{true, 0});
        return;
    }
    for (const auto& owned : FAlbums) {
        TAlbum& album = *owned;
        const auto done = std::find_if(album.Works.begin(), album.Works.end(),
                                       [&](const TAlbum::TWork& w) { return w.Id == work; });
        if (done == album.Works.end())
            continue;
        const TAlbum::TWork ended = std::move(*done);
        album.Works.erase(done);
        if (!ended.Analysis) {
            if (album.Works.empty())
                AlbumGainWritten(album);
        } else {
            TAlbum::TMember& member = album.Members.at(ended.Member);
            if (ended.Analysis->Done())
                member.Loudness = std::move(ended.Analysis->Loudness);
            else
                member.Refusal = ended.Analysis->Stopped ? "stopped" : ended.Analysis->Refusal;
            if (album.Works.empty())
                AlbumAnalysed(album);
        }
        Pump();
        return;
    }
}

void TBatch::ToolMessage(TProcessId process, const std::string& text)
{
    const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                                 [&](const auto& run) { return run->Process && run->Process == process; });
    if (it == FRunning.end() || !(*it)->Current())
        return;
    TRun& run = **it;
    const int percent = run.State.Percent;
    run.Current()->Message(run.State, *this, text);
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
    if (now >= FNextPoll) {
        FNextPoll = now + kProgressMs;
        PollProgress();
    }
    Pump();
}

void TBatch::PollProgress()
{
    bool changed = false;
    for (const auto& run : FRunning)
        if (run->Running && run->Current()->Polls()) {
            const int percent = run->State.Percent;
            run->Current()->Poll(run->State, *this);
            changed = changed || run->State.Percent != percent;
        }
    if (changed)
        Report();
}

// A tool writing to a full volume may wait for room for ever (the encoder
// retries every 10 s): once its volume is nearly full and what its step
// writes has not grown for a while, it is stopped.
void TBatch::WatchOutputs(std::uint64_t now)
{
    for (const auto& run : FRunning) {
        if (!run->Running || run->State.Stopped)
            continue;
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
    for (const auto& run : FRunning)
        if (!run->Running && run->RetryAt)
            next = std::min(next, run->RetryAt);
    if (FListener)
        next = std::min(next, FListener->ListenUntil);
    if (Starting())
        next = std::min(next, FStartingUntil);
    // A look every `period` ms while `due`, its time kept from one schedule to the next.
    const auto every = [&](bool due, std::uint64_t& at, std::uint64_t period) {
        if (!due) {
            at = kNever;
            return;
        }
        if (at == kNever)
            at = FSystem.Now() + period;
        next = std::min(next, at);
    };
    every(std::any_of(FRunning.begin(), FRunning.end(), [](const auto& run) { return run->Running; }), FNextWatch,
          kWatchMs);
    every(std::any_of(FRunning.begin(), FRunning.end(),
                      [](const auto& run) { return run->Running && run->Current()->Polls(); }),
          FNextPoll, kProgressMs);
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
    if (FSkipped)
        FNotes.push_back(std::to_string(FSkipped) + (FSkipped == 1 ? " file" : " files") +
                         " skipped, already converted");
    // Said once: a folder that takes neither says so in one note.
    if (FLogFailed && !FLedgerError.empty())
        FNotes.push_back("Neither the ledger of conversions nor the log could be written in " +
                         ExtractFilePath(FLogPath));
    else if (FLogFailed)
        FNotes.push_back("The log could not be written: " + FLogPath);
    else if (!FLedgerError.empty())
        FNotes.push_back("The ledger of conversions could not be written: " + FLedgerError);
    const TLocalTime now = FSystem.LocalTime();
    for (const std::string& note : FNotes)
        Log(LogNoteLine(now, note));
    Log(LogClosingLine(now, FTotals, FSystem.Now() - FBatchBegan));
    const std::string report = FailureReport(FFailures, FNotes, FLogFailed ? std::string() : FLogPath);
    FProgress = {};
    FPlanned = 0;
    FToolSilent = false;
    FSkipped = 0;
    FLedgerError.clear();
    FLogFailed = false;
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
    const TRun* last = nullptr;
    for (const auto& run : FRunning) {
        if (!run->Started)
            continue;
        // Past its tool, a file is done as far as the display goes: the next
        // file may already show as running.
        const IStep* step = run->Current();
        done += step && !step->HoldsSlot() ? 1.0 : std::max(run->State.Percent, 0) / 100.0;
        FProgress.Running.push_back(run->State.Name);
        last = run.get();
    }
    if (last && last->State.Number == FProgress.Number)
        FProgress.Percent = last->State.Percent;
    FProgress.Overall = done / FProgress.Count;
    View.ShowProgress(FProgress);
}
