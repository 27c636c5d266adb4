#pragma once
#include "../options/Options.h"
#include "BatchSystem.h"
#include "Ledger.h"
#include "Run.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class TAnswer { Yes, No, Cancel };

// How far the batch has come, for the window and its taskbar button.
struct TBatchProgress {
    int Number = 0;      // the number of the last file started, from 1
    int Count = 0;       // files in this batch, queued drops added when they start
    int Percent = -1;    // that file's own progress while it runs, when its tool reports it
    double Overall = 0;  // (files done + the fractions of the runs in progress) / Count
    bool Failed = false; // a file of this batch has failed
    std::vector<std::string> Running; // the names of the files in progress, oldest first
};

// What the batch drives in the drop window. None of it may wait for the
// user but the question at a drop: the batch goes on meanwhile.
class IBatchView {
public:
    virtual ~IBatchView() = default;
    virtual TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) = 0;
    virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
    virtual void DeleteSourceTurnedOff() = 0; // clear the menu's check mark
    // A source the recycle bin cannot take: Yes deletes it for good.
    virtual TAnswer AskDeleteForGood(const std::string& name) = 0;
    virtual void ShowRunning() = 0;           // Cancel item shown, picture blinking
    virtual void ShowIdle() = 0;
    virtual void ShowProgress(const TBatchProgress& progress) = 0;
    virtual void ShowBatchEnded() = 0; // no progress any more: the look from before the drop
    // Nothing runs or waits any more; `report` tells what failed (empty: nothing to tell).
    virtual void BatchFinished(const std::string& report) = 0;
};

// Creates `dir` and any missing parents; whether it is there now.
bool ForceDirectories(IBatchSystem& system, const std::string& dir);

// The endings the program converts, lower case: what the encoder takes (and
// the cue sheets of album images), what the decoder takes; what a sheet's
// files may be.
const std::vector<std::string>& EncoderEndings();
const std::vector<std::string>& ImageEndings();
const std::vector<std::string>& DecoderEndings();

// The job a drop calls for: files alone, the first one's ending; with a
// folder, encoding when the encoder takes any of them (an album's MPCs beside
// its WAVs are no decoding job).
enum class TJob { None, Encode, Decode };
TJob ChooseJob(const TExpansion& drop);
// Whether the job's tool takes the file, by its ending.
bool JobTakes(TJob job, const std::string& path);

// The machine's processor cores plus half of its further logical processors, 1 to 16.
int RunsAtOnce(int cores, int logicalProcessors);

// A file of the batch that could not be converted, and why if that is known.
struct TFailure {
    bool Encoding = true;
    std::string Name;
    std::string Reason;
};
// The one box at the end of a batch: a heading per job, a line per file (at
// most ten, then where the log that lists them all is), then the notes.
// Empty when there is nothing to tell.
std::string FailureReport(const std::vector<TFailure>& failures, const std::vector<std::string>& notes,
                          const std::string& log = {});

struct TBatchTool; // the encoder or the decoder, and what the batch says of it

// The conversion of dropped files: a queue that moves on when a tool's
// process ends or reports, never waiting for one. Files start in drop
// order, up to the number of runs at once that Parallel Runs allows (the
// next one planned meanwhile, so that it starts the moment a slot is free);
// a drop during a batch waits its turn.
class TBatch final : public IBatchEvents, private IStepHost {
public:
    TBatch(TOptions& options, IBatchView& view, IBatchSystem& system);
    ~TBatch() override;

    // Where the ledger of conversions and the run log are (beside the settings).
    void SetPlaces(std::string ledger, std::string log);
    void FilesDropped(std::vector<std::string> files); // a copy: the caller's list may change meanwhile
    // No new run starts and the queued drops are forgotten; the runs in
    // progress finish, without their sources recycled.
    void Cancel();
    // Cancel, and the runs in progress are ended as well; each one fails.
    void StopRuns();
    // Something runs, or waits to.
    bool Busy() const;
    // A drop's folders are being walked.
    bool Expanding() const;
    // Cancel is waiting for runs in progress.
    bool Cancelling() const { return CancelRequested && !FRunning.empty(); }

    // From the system: a process the batch started has ended, or reported,
    // or the time asked for has come.
    void ProcessEnded(TProcessId process, const TExitResult& result) override;
    void ToolMessage(TProcessId process, const std::string& text) override;
    void Wake() override;
    void ExpansionEnded(TExpansionId expansion, TExpansion result) override;
    void WorkEnded(TWorkId work) override;

    bool CancelRequested = false;
    int CurrentIndex = 0; // the next file of the current drop to start

    static constexpr std::uint64_t kReportWaitMs = 5000; // for an encoder's first report
    static constexpr std::uint64_t kDispatcherRetryMs = 100;
    // A turn of the batch on the window's thread: at most so many things, or so long.
    static constexpr int kThingsPerTurn = 8;
    static constexpr std::uint64_t kTurnMs = 2;
    // The longest the start of a tool that took the last slot holds the
    // batch's other things, should the system not say it is made.
    static constexpr std::uint64_t kStartingMs = 50;
    // How often the progress of encoders that do not report is looked at.
    static constexpr std::uint64_t kProgressMs = 500;
    // A run is stopped as "the disk is full" when less than kFullDiskBytes
    // are free on its output's volume and its output has not grown for
    // kStalledMs; it is looked at every kWatchMs.
    static constexpr std::uint64_t kFullDiskBytes = 1024 * 1024;
    static constexpr std::uint64_t kStalledMs = 30000;
    static constexpr std::uint64_t kWatchMs = 5000;
    // A program that cannot be started is tried this often in all, this far apart.
    static constexpr int kLaunchTries = 4;
    static constexpr std::uint64_t kLaunchRetryMs = 500;

private:
    struct TRun;
    struct TAlbum;
    struct TSheet;
    struct TSheetGroup;
    struct TDrop {
        TExpansionId Expansion = 0;
        bool Expanded = false;
        TExpansion Result;
    };
    // IStepHost
    IBatchSystem& System() override { return FSystem; }
    const TOptions& Options() const override { return FOptions; }
    void Recycle(const std::string& path, const std::string& name) override;
    bool ToolReports() const override;

    void Pump();
    bool Step();
    bool AdvanceRuns();
    bool Advance(TRun& run, bool& blocked);
    bool LaunchOne();
    int Slots() const;
    bool Starting();
    int SlotsTaken() const;
    void Unplan();
    void ShowIdleBetween();
    bool StartDrop(TExpansion drop);
    void LaunchNext();
    std::string Plan(TRun& run, const TDropFile& file);
    void StartStep(TRun& run);
    void StepEnded(TRun& run, const TExitResult& exit);
    bool TryAgain(TRun& run, const std::string& message);
    std::string PlanTrack(TRun& run, const TDropFile& file, const std::string& outputDir);
    void MakeSheets();
    void StartStream(TSheet& sheet);
    void StreamMade(std::unique_ptr<TRun> run);
    void ReleaseStream(TSheet& sheet);
    void GroupMemberDone(TSheetGroup& group, bool whole);
    void MakeAlbums();
    void AlbumMade(TAlbum& album);
    void AlbumDone(TAlbum& album, bool gained);
    void AnalyseAlbum(TAlbum& album);
    void AlbumAnalysed(TAlbum& album);
    void AlbumGainWritten(TAlbum& album);
    std::string FolderName(const std::string& folder) const;
    std::unique_ptr<TRun> Take(TRun& run);
    void Finish(std::unique_ptr<TRun> run);
    void WatchOutputs(std::uint64_t now);
    void PollProgress();
    void ScheduleWake();
    void StopListening();
    void EndBatch();
    void Report();
    void Skip(const TDropFile& file, TAlbum* album, TSheet* sheet);
    void Record(const TLedgerEntry& entry);
    void OpenLedgerAhead();
    void Log(const std::string& line);
    void LogRun(const TRunState& run, std::uint64_t began);

    TOptions& FOptions;
    IBatchView& View;
    IBatchSystem& FSystem;

    std::deque<TDrop> FQueued; // being expanded, or waiting their turn
    std::vector<TDropFile> FFiles; // the current drop's, the chosen tool's files only
    const TBatchTool* FTool = nullptr;
    std::string FProgram; // the current drop's tool, as found when the drop started
    std::vector<std::unique_ptr<TRun>> FRunning;
    std::vector<std::unique_ptr<TAlbum>> FAlbums;
    std::vector<TAlbum*> FFileAlbums; // the current drop's files' albums, with ReplayGain
    std::vector<std::unique_ptr<TSheet>> FSheets; // album images whose tracks have yet to end
    std::vector<std::unique_ptr<TSheetGroup>> FGroups;
    std::vector<TSheet*> FFileSheets; // the current drop's files' sheets
    TRun* FListener = nullptr; // the encoder between its start and its first report
    bool FToolSilent = false;  // an encoder of this batch ended without a report: none is waited for
    bool FActive = false;      // a batch has begun and not yet ended
    bool FLookRunning = false; // the window shows a file running
    bool FPumping = false, FPumpAgain = false;
    std::uint64_t FRetryAt = UINT64_MAX;   // the dispatcher is tried again
    std::uint64_t FStartingUntil = 0;      // the tool just started holds the batch's other things
    std::uint64_t FNextWatch = UINT64_MAX; // the outputs are looked at
    std::uint64_t FNextPoll = UINT64_MAX;  // the progress of encoders that do not report
    std::uint64_t FWakeAt = UINT64_MAX;    // the wake-up asked for

    TBatchProgress FProgress;
    int FPlanned = 0; // files of the batch planned, skipped or failed at once: the next one's number
    int FDone = 0;
    std::vector<TFailure> FFailures;
    std::vector<std::string> FNotes;
    int FSkipped = 0; // files of the batch converted before

    std::shared_ptr<TLedgerAccess> FLedger;
    std::vector<TWorkId> FRecords; // ledger work in progress: writes, and its opening ahead
    struct TRecordResult;
    std::vector<std::shared_ptr<TRecordResult>> FRecordResults;
    std::string FLedgerError; // the first write's that failed, in this batch
    bool FLedgerOpening = false; // its opening was asked for ahead of any write
    std::string FLogPath;
    bool FLogFailed = false;
    std::uint64_t FBatchBegan = 0;
    TRunTotals FTotals;
};
