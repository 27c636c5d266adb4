#pragma once
#include "BatchSystem.h"
#include "ui/Handles.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A hidden top-level window that one encoder run reports to (WM_COPYDATA).
// The encoder looks for a window titled "mpcdispatcher" once, at its start,
// so the window bears that title only from its run's launch until that
// run's first report. The texts come from another process: only a small
// NUL-ended text of the right kind passes, and it is handled once the
// sender's call has returned.
class TDispatcherWindow {
public:
    explicit TDispatcherWindow(std::function<void(TProcessId, const std::string&)> onMessage);
    ~TDispatcherWindow();
    TDispatcherWindow(const TDispatcherWindow&) = delete;
    TDispatcherWindow& operator=(const TDispatcherWindow&) = delete;

    // From now on, texts that arrive are `process`'s; the window takes a new encoder.
    bool Listen(TProcessId process);
    // No new encoder finds it; texts still come from the one that did.
    void CloseDoor();
    // Its run is over: nothing it receives counts any more.
    void Stop();
    TProcessId Process() const { return FProcess; }
    HWND Handle() const { return FWindow.Get(); }

    static constexpr std::size_t kMaxMessage = 256;

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT CopyData(const COPYDATASTRUCT* data);

    std::function<void(TProcessId, const std::string&)> FOnMessage;
    TOwnedWindow FWindow;
    TProcessId FProcess = 0;
    bool FTitled = false;
    std::deque<std::string> FTexts; // received, not yet handled
};

// The batch's view of Windows: files (through the wide calls, so any name
// works), processes in job objects whose end is posted to a window of our
// own (every modal loop dispatches window messages, so a menu or a box
// never holds the batch), names reserved through named kernel objects,
// and the windows the encoders report to.
class TWinBatchSystem final : public IBatchSystem {
public:
    // `ownerWindow` gives the window that owns shell dialogs; `onError`
    // shows the error being handled, which must not reach Windows.
    TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<void()> onError);
    ~TWinBatchSystem() override;
    TWinBatchSystem(const TWinBatchSystem&) = delete;
    TWinBatchSystem& operator=(const TWinBatchSystem&) = delete;

    void SetEvents(IBatchEvents* events) { FEvents = events; }

    bool FileExists(const std::string& path) override;
    bool DirectoryExists(const std::string& path) override;
    TProbe Probe(const std::string& path) override;
    std::unique_ptr<IByteSource> OpenRead(const std::string& path) override;
    std::unique_ptr<IByteFile> OpenReadWrite(const std::string& path) override;
    std::unique_ptr<IByteFile> CreateNew(const std::string& path) override;
    bool CopyToNew(const std::string& from, const std::string& to, const std::atomic<bool>& stop) override;
    std::uint64_t FreeSpace(const std::string& path) override;
    std::string OwnFolderOnVolumeOf(const std::string& path) override;
    bool CreateDir(const std::string& path) override;
    bool SamePath(const std::string& a, const std::string& b) override;
    TFileStamp Stamp(const std::string& path) override;
    bool ToolCanTake(const std::string& path) override;
    std::string ShortPath(const std::string& path) override;
    bool MakeHardLink(const std::string& link, const std::string& target) override;
    bool RemoveFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    TRecycled RecycleFile(const std::string& path) override;
    std::unique_ptr<IReservation> Reserve(const std::string& path) override;
    std::optional<std::string> FindProgram(const std::string& setting) override;
    std::optional<std::string> FindHelper(const std::string& name, const std::string& encoder) override;
    TProcessId Launch(const TLaunch& launch) override;
    bool Launching() override;
    void Stop(TProcessId process) override;
    bool HoldDispatcher() override;
    void ReleaseDispatcher(TProcessId process) override;
    TExpansionId StartExpansion(const std::vector<std::string>& dropped, const std::string& outputDir,
                                const std::vector<std::string>& endings,
                                const std::vector<std::string>& imageEndings,
                                std::shared_ptr<IAlreadyConverted> converted) override;
    void CancelExpansion(TExpansionId expansion) override;
    TWorkId StartWork(TWork work) override;
    TWorkId StartFollower(TProcessId, TWork work) override { return StartWork(std::move(work)); }
    std::unique_ptr<ISignal> MakeSignal() override;
    void StopWork(TWorkId work) override;
    std::uint64_t Now() override;
    TLocalTime LocalTime() override;
    bool AppendLine(const std::string& path, const std::string& line) override;
    void RotateLog(const std::string& path) override;
    void WakeAt(std::uint64_t time) override;
    void WakeSoon() override;
    int ParallelRuns() override;

    // The name of the kernel object that holds `path` (a full path).
    static std::wstring ReservationName(const std::wstring& path);
    // What names a path in kernel objects: sixteen hex digits of the FNV-1a
    // hash of its UTF-16 bytes, upper-cased with the invariant locale.
    static std::wstring PathHash(const std::wstring& path);
    // The machine's processor cores and logical processors, as the system counts them.
    struct TProcessors {
        int Cores = 0;
        int Logical = 0;
    };
    static TProcessors Processors();

private:
    struct TProcess;
    struct TLauncher;
    struct TExpansionJob;
    struct TWorkJob;
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Made(TProcessId id);
    void Ended(TProcessId id);
    void Expanded(TExpansionId id);
    void Worked(TWorkId id);
    HWND Window();
    TDispatcherWindow* DispatcherOf(TProcessId process);
    static TOwnedHandle NewJob();

    std::function<HWND()> FOwnerWindow;
    std::function<void()> FOnError;
    IBatchEvents* FEvents = nullptr;
    TOwnedWindow FWindow; // message-only: process ends and wake-ups arrive here
    std::vector<std::unique_ptr<TProcess>> FProcesses;
    std::unique_ptr<TLauncher> FLauncher;
    std::vector<std::unique_ptr<TExpansionJob>> FExpansions;
    std::vector<std::unique_ptr<TWorkJob>> FWork;
    TProcessId FNextId = 1;
    TOwnedHandle FSpareJob; // made once a launch is done, for the next one
    std::vector<std::unique_ptr<TDispatcherWindow>> FDispatchers; // kept for the next runs
    TOwnedHandle FDispatcherMutex;
    bool FDispatcherHeld = false;
    std::uint64_t FWakeTimerDue = 0; // the time the wake timer is set for; 0: none
    // The log, open for appending while its path stays the same.
    std::string FLogPath;
    TOwnedHandle FLog;
};
