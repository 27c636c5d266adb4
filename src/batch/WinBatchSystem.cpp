#include "WinBatchSystem.h"
#include "Batch.h"
#include "NameHash.h"
#include "Trace.h"
#include "WinFileTree.h"
#include "WinFiles.h"
#include "ui/WideString.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

constexpr UINT kProcessEnded = WM_APP + 1; // wParam: the process's id
constexpr UINT kReport = WM_APP + 2;       // a dispatcher window's received text
constexpr UINT kExpanded = WM_APP + 3;     // wParam: the expansion's id
constexpr UINT kWorked = WM_APP + 4;       // wParam: the work's id
constexpr UINT kWakeSoon = WM_APP + 5;
constexpr UINT kLaunched = WM_APP + 6;    // wParam: the process's id, made and resumed
constexpr UINT_PTR kWakeTimer = 1;
constexpr ULONG_PTR kEncoderText = 3; // what the encoder puts in dwData

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

// The system's own words for an error.
std::string ErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : Narrow(message);
}

class TNamedReservation final : public IReservation {
public:
    explicit TNamedReservation(HANDLE object) : FObject(object) {}

private:
    TOwnedHandle FObject;
};

} // namespace

// One process: what it is to start, then its handles and the pool wait that
// posts its end. The launcher fills those in away from the window, under Lock.
struct TWinBatchSystem::TProcess {
    TProcessId Id = 0;
    HWND Window = nullptr; // where the end is posted
    std::wstring Program, CommandLine, Directory;
    std::wstring Environment; // ours as it was when it was asked for: the start comes later
    WORD Show = SW_SHOWNOACTIVATE;

    std::mutex Lock;
    TOwnedHandle Handle;
    TOwnedHandle Job;
    HANDLE Wait = nullptr;
    bool StopWanted = false; // stopped before it was started
    bool Made = false;       // the launcher is done with it: the window's alone
    DWORD Error = 0;         // why it could not be started

    ~TProcess()
    {
        if (Wait)
            ::UnregisterWaitEx(Wait, INVALID_HANDLE_VALUE); // returns once no callback runs
    }
    // Runs in the pool's wait thread: it only posts.
    static VOID CALLBACK Signalled(PVOID context, BOOLEAN)
    {
        const auto* self = static_cast<const TProcess*>(context);
        QV_TRACE("process %llu: its end is seen", static_cast<unsigned long long>(self->Id));
        ::PostMessageW(self->Window, kProcessEnded, static_cast<WPARAM>(self->Id), 0);
    }
    // On the launcher's thread: once this returns, the process is the window's alone.
    void Start()
    {
        QV_TRACE("process %llu: launch", static_cast<unsigned long long>(Id));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = Show;
        PROCESS_INFORMATION info{};
        std::wstring commandLine = CommandLine;
        bool made = false;
        {
            const std::lock_guard<std::mutex> hold(Lock);
            Error = StopWanted ? ERROR_CANCELLED : 0;
        }
        // Started suspended, so that whatever it starts is in its job too.
        if (!Error)
            made = ::CreateProcessW(Program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                    CREATE_NEW_CONSOLE | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                    Environment.empty() ? nullptr : Environment.data(),
                                    Directory.empty() ? nullptr : Directory.c_str(), &startup, &info);
        const DWORD error = made ? 0 : Error ? Error : ::GetLastError();
        const std::lock_guard<std::mutex> hold(Lock);
        if (!made) {
            Error = error;
            ::PostMessageW(Window, kProcessEnded, static_cast<WPARAM>(Id), 0);
            return;
        }
        Handle.Reset(info.hProcess);
        const TOwnedHandle thread(info.hThread);
        if (Job && !::AssignProcessToJobObject(Job.Get(), info.hProcess))
            Job.Reset(); // stopped by itself alone, then
        if (!::RegisterWaitForSingleObject(&Wait, info.hProcess, &TProcess::Signalled, this, INFINITE,
                                           WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
            Wait = nullptr;
            StopWanted = true; // an end we could not hear of would hold the batch
            ::PostMessageW(Window, kProcessEnded, static_cast<WPARAM>(Id), 0);
        }
        if (StopWanted)
            Terminate();
        ::ResumeThread(info.hThread);
        QV_TRACE("process %llu: resumed", static_cast<unsigned long long>(Id));
        ::PostMessageW(Window, kLaunched, static_cast<WPARAM>(Id), 0);
    }
    // Under Lock, once started.
    void Terminate()
    {
        if (Job)
            ::TerminateJobObject(Job.Get(), 1);
        else
            ::TerminateProcess(Handle.Get(), 1);
    }
};

// Starts the processes asked for on the pool, taken in the order asked
// for: a start takes the system a while (it waits for the new process to
// load), so two go at once; more only crowd the system, which the window's
// own calls then wait on.
struct TWinBatchSystem::TLauncher {
    static constexpr int kAtOnce = 2;
    std::mutex Lock;
    std::deque<TProcess*> Queue;
    int Running = 0; // of the pool's threads, starting processes
    TOwnedHandle Idle{::CreateEventW(nullptr, TRUE, TRUE, nullptr)}; // set while none does

    static DWORD WINAPI Run(LPVOID context)
    {
        auto& self = *static_cast<TLauncher*>(context);
        for (;;) {
            TProcess* next = nullptr;
            {
                const std::lock_guard<std::mutex> hold(self.Lock);
                if (self.Queue.empty()) {
                    if (--self.Running == 0)
                        ::SetEvent(self.Idle.Get());
                    return 0;
                }
                next = self.Queue.front();
                self.Queue.pop_front();
            }
            next->Start();
        }
    }
    void Add(TProcess& process)
    {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            Queue.push_back(&process);
            if (Running >= kAtOnce)
                return;
            if (Running++ == 0)
                ::ResetEvent(Idle.Get());
        }
        if (!::QueueUserWorkItem(&TLauncher::Run, this, WT_EXECUTELONGFUNCTION))
            Run(this); // no pool to be had: here, then
    }
    // Those not yet started never are.
    void Close()
    {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            Queue.clear();
        }
        ::WaitForSingleObject(Idle.Get(), INFINITE);
    }
};

// One drop's folders walked on a pool thread, which posts its end.
struct TWinBatchSystem::TExpansionJob {
    TExpansionId Id = 0;
    HWND Window = nullptr;
    std::vector<std::string> Dropped;
    std::string OutputDir;
    std::vector<std::string> Endings, ImageEndings;
    std::shared_ptr<IAlreadyConverted> Converted;
    std::atomic<bool> Cancelled{false};
    TExpansion Result;
    TOwnedHandle Done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    static DWORD WINAPI Work(LPVOID context)
    {
        auto* self = static_cast<TExpansionJob*>(context);
        try {
            TWinFileTree tree(self->Cancelled);
            self->Result = ExpandDrop(tree, self->Dropped, self->OutputDir, self->Endings, self->ImageEndings,
                                      self->Converted.get());
        } catch (...) {
            self->Result = {}; // nothing of the drop runs
            self->Result.Cancelled = true;
        }
        const HWND window = self->Window;
        const TExpansionId id = self->Id;
        ::SetEvent(self->Done.Get()); // from here on the job may be gone
        ::PostMessageW(window, kExpanded, static_cast<WPARAM>(id), 0);
        return 0;
    }
};

// Work of ours on a pool thread, which posts its end.
struct TWinBatchSystem::TWorkJob {
    TWorkId Id = 0;
    HWND Window = nullptr;
    TWork Work;
    std::atomic<bool> Stop{false};
    TOwnedHandle Done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    static DWORD WINAPI Run(LPVOID context)
    {
        auto* self = static_cast<TWorkJob*>(context);
        try {
            self->Work(self->Stop);
        } catch (...) {
            // Its step finds its result as it was before: failed.
        }
        const HWND window = self->Window;
        const TWorkId id = self->Id;
        ::SetEvent(self->Done.Get()); // from here on the job may be gone
        ::PostMessageW(window, kWorked, static_cast<WPARAM>(id), 0);
        return 0;
    }
};

TWinBatchSystem::TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<void()> onError)
    : FOwnerWindow(std::move(ownerWindow)), FOnError(std::move(onError))
{
}

TWinBatchSystem::~TWinBatchSystem()
{
    // A walk must not outlive what it writes to; cancelled, it stops at its next entry.
    for (const auto& job : FExpansions)
        job->Cancelled = true;
    for (const auto& job : FExpansions)
        ::WaitForSingleObject(job->Done.Get(), INFINITE);
    for (const auto& job : FWork)
        job->Stop = true;
    for (const auto& job : FWork)
        ::WaitForSingleObject(job->Done.Get(), INFINITE);
    if (FLauncher)
        FLauncher->Close();
    FProcesses.clear(); // the waits go before the window they post to; the tools run on
    if (FDispatcherHeld)
        ::ReleaseMutex(FDispatcherMutex.Get());
    if (FWindow)
        ::SetWindowLongPtrW(FWindow.Get(), GWLP_USERDATA, 0);
}

HWND TWinBatchSystem::Window()
{
    if (!FWindow)
        FWindow.Reset(CreateHiddenWindow(L"Quorvane.Batch", &TWinBatchSystem::WndProc, L"", 0, HWND_MESSAGE, this));
    return FWindow.Get();
}

LRESULT CALLBACK TWinBatchSystem::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TWinBatchSystem*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    try {
        if (self && message == kProcessEnded) {
            self->Ended(static_cast<TProcessId>(wParam));
            return 0;
        }
        if (self && message == kWorked) {
            self->Worked(static_cast<TWorkId>(wParam));
            return 0;
        }
        if (self && message == kExpanded) {
            self->Expanded(static_cast<TExpansionId>(wParam));
            return 0;
        }
        if (self && message == WM_TIMER && wParam == kWakeTimer) {
            ::KillTimer(window, kWakeTimer);
            self->FWakeTimerDue = 0;
            if (self->FEvents)
                self->FEvents->Wake();
            return 0;
        }
        if (self && message == kLaunched) {
            self->Made(static_cast<TProcessId>(wParam));
            return 0;
        }
        if (self && message == kWakeSoon) {
            if (self->FEvents)
                self->FEvents->Wake();
            return 0;
        }
    } catch (...) {
        self->FOnError(); // never into Windows
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool TWinBatchSystem::FileExists(const std::string& path) { return ::FileExists(path); }

bool TWinBatchSystem::DirectoryExists(const std::string& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TProbe TWinBatchSystem::Probe(const std::string& path)
{
    const DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return {(attributes & FILE_ATTRIBUTE_DIRECTORY) ? TProbe::TKind::Folder : TProbe::TKind::File, ""};
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};
    return {TProbe::TKind::Error, ErrorText(error)};
}

std::unique_ptr<IByteSource> TWinBatchSystem::OpenRead(const std::string& path) { return OpenFile(path); }

std::uint64_t TWinBatchSystem::FreeSpace(const std::string& path)
{
    ULARGE_INTEGER free{};
    const std::string folder = path.substr(0, path.find_last_of('\\') + 1);
    if (!::GetDiskFreeSpaceExW(Widen(folder.empty() ? path : folder).c_str(), &free, nullptr, nullptr))
        return UINT64_MAX; // nothing known: no reason to stop anything
    return free.QuadPart;
}

namespace {
std::wstring VolumeOf(const std::wstring& path)
{
    std::wstring volume(path.size() + MAX_PATH, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return {};
    volume.resize(std::wcslen(volume.c_str()));
    return volume;
}
} // namespace

std::string TWinBatchSystem::OwnFolderOnVolumeOf(const std::string& path)
{
    const std::wstring temp =
        Filled([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
    const std::wstring volume = VolumeOf(FullPath(Widen(path)));
    if (temp.empty() || volume.empty() ||
        ::CompareStringOrdinal(VolumeOf(temp).c_str(), -1, volume.c_str(), -1, TRUE) != CSTR_EQUAL)
        return {};
    const std::wstring ours = temp + (temp.ends_with(L'\\') ? L"" : L"\\") + L"Quorvane";
    if (!::CreateDirectoryW(ours.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return Narrow(ours);
}

std::unique_ptr<IByteFile> TWinBatchSystem::OpenReadWrite(const std::string& path) { return OpenFileInPlace(path); }

std::unique_ptr<IByteFile> TWinBatchSystem::CreateNew(const std::string& path) { return CreateNewFile(path); }

namespace {
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                            LPVOID stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}
} // namespace

bool TWinBatchSystem::CopyToNew(const std::string& from, const std::string& to, const std::atomic<bool>& stop)
{
    // Never over anything: the name was free and is held. A cancelled copy is removed by the system.
    return ::CopyFileExW(Widen(from).c_str(), Widen(to).c_str(), &CopyProgress,
                         const_cast<std::atomic<bool>*>(&stop), nullptr, COPY_FILE_FAIL_IF_EXISTS) != 0;
}

namespace {

// The system's own lock and condition: under Wine their waits stay in the
// process, where the standard library's timed waits ask its server each time.
class TWinSignal final : public ISignal {
public:
    void Raise() override
    {
        ::AcquireSRWLockExclusive(&FLock);
        FRaised = true;
        ::ReleaseSRWLockExclusive(&FLock);
        ::WakeAllConditionVariable(&FChanged);
    }
    bool Raised() override
    {
        ::AcquireSRWLockShared(&FLock);
        const bool raised = FRaised;
        ::ReleaseSRWLockShared(&FLock);
        return raised;
    }
    void Wait(unsigned ms) override
    {
        const ULONGLONG until = ::GetTickCount64() + ms;
        ::AcquireSRWLockExclusive(&FLock);
        for (ULONGLONG now = ::GetTickCount64(); !FRaised && now < until; now = ::GetTickCount64())
            ::SleepConditionVariableSRW(&FChanged, &FLock, static_cast<DWORD>(until - now), 0);
        ::ReleaseSRWLockExclusive(&FLock);
    }

private:
    SRWLOCK FLock = SRWLOCK_INIT;
    CONDITION_VARIABLE FChanged = CONDITION_VARIABLE_INIT;
    bool FRaised = false;
};

} // namespace

std::unique_ptr<ISignal> TWinBatchSystem::MakeSignal() { return std::make_unique<TWinSignal>(); }

TWorkId TWinBatchSystem::StartWork(TWork work)
{
    auto job = std::make_unique<TWorkJob>();
    job->Id = FNextId++;
    job->Window = Window();
    job->Work = std::move(work);
    if (!::QueueUserWorkItem(&TWorkJob::Run, job.get(), WT_EXECUTELONGFUNCTION)) {
        ::SetEvent(job->Done.Get()); // not done: its step fails
        ::PostMessageW(job->Window, kWorked, static_cast<WPARAM>(job->Id), 0);
    }
    FWork.push_back(std::move(job));
    return FWork.back()->Id;
}

void TWinBatchSystem::StopWork(TWorkId id)
{
    for (const auto& job : FWork)
        if (job->Id == id)
            job->Stop = true;
}

void TWinBatchSystem::Worked(TWorkId id)
{
    const auto it = std::find_if(FWork.begin(), FWork.end(), [&](const auto& j) { return j->Id == id; });
    if (it == FWork.end())
        return;
    FWork.erase(it); // its thread set Done before it posted, and touches the job no more
    if (FEvents)
        FEvents->WorkEnded(id);
}

bool TWinBatchSystem::CreateDir(const std::string& path)
{
    return ::CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

bool TWinBatchSystem::SamePath(const std::string& a, const std::string& b)
{
    return ::CompareStringOrdinal(FullPath(Widen(a)).c_str(), -1, FullPath(Widen(b)).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

TFileStamp TWinBatchSystem::Stamp(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return {true, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
            (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime};
}

// The tools read their command line in the ANSI code page, and know no paths
// of MAX_PATH characters or more.
bool TWinBatchSystem::ToolCanTake(const std::string& path)
{
    const std::wstring wide = Widen(path);
    return wide.size() < MAX_PATH && FitsAnsiCodePage(wide);
}

std::string TWinBatchSystem::ShortPath(const std::string& path)
{
    const std::wstring wide = Widen(path);
    return Narrow(Filled([&](wchar_t* buffer, DWORD size) { return ::GetShortPathNameW(wide.c_str(), buffer, size); }));
}

bool TWinBatchSystem::MakeHardLink(const std::string& link, const std::string& target)
{
    return ::CreateHardLinkW(Widen(link).c_str(), Widen(target).c_str(), nullptr) != 0;
}

bool TWinBatchSystem::RemoveFile(const std::string& path) { return ::DeleteFileW(Widen(path).c_str()) != 0; }

bool TWinBatchSystem::RenameFile(const std::string& from, const std::string& to)
{
    return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) != 0; // no MOVEFILE_REPLACE_EXISTING
}

TRecycled TWinBatchSystem::RecycleFile(const std::string& path)
{
    std::wstring from = Widen(path);
    // The bin takes no long path; its short name, where it has one, does.
    if (from.size() >= MAX_PATH) {
        const std::wstring shortName = Widen(ShortPath(path));
        if (shortName.empty() || shortName.size() >= MAX_PATH)
            return TRecycled::CannotTake;
        from = shortName;
    }
    from.append(2, L'\0'); // a list of one name, ended by an empty name
    SHFILEOPSTRUCTW op{};
    op.hwnd = FOwnerWindow();
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.pTo = L"";
    // Where the volume has no recycle bin, the system asks before deleting for good.
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING;
    return ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted ? TRecycled::Done : TRecycled::Failed;
}

std::wstring TWinBatchSystem::ReservationName(const std::wstring& path)
{
    return L"Local\\Quorvane.out." + PathHash(path);
}

std::wstring TWinBatchSystem::PathHash(const std::wstring& path)
{
    std::wstring upper = path;
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                                       static_cast<int>(path.size()), upper.data(), static_cast<int>(upper.size()),
                                       nullptr, nullptr, 0);
    if (length > 0)
        upper.resize(static_cast<std::size_t>(length));
    std::string bytes;
    for (const wchar_t c : upper) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return Widen(Hex64(Fnv1a64(bytes)));
}

std::unique_ptr<IReservation> TWinBatchSystem::Reserve(const std::string& path)
{
    const HANDLE object = ::CreateMutexW(nullptr, FALSE, ReservationName(FullPath(Widen(path))).c_str());
    if (!object)
        return nullptr; // nothing says it is free
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(object);
        return nullptr;
    }
    return std::make_unique<TNamedReservation>(object);
}

std::optional<std::string> TWinBatchSystem::FindProgram(const std::string& setting)
{
    if (setting.empty())
        return std::nullopt;
    const auto isFile = [](const std::wstring& path) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    // The file that is checked is the one that runs: the launch gets its full path.
    const std::wstring wide = Widen(setting);
    if (const std::wstring full = FullPath(wide); isFile(full))
        return Narrow(full);
    // Started by Send To, the program's current folder is someone else's: a
    // relative name is then also looked for beside the program.
    if (::PathIsRelativeW(wide.c_str())) {
        const std::wstring exe = ModulePath();
        const std::wstring beside = FullPath(exe.substr(0, exe.find_last_of(L"\\/") + 1) + wide);
        if (isFile(beside))
            return Narrow(beside);
    }
    return std::nullopt;
}

std::optional<std::string> TWinBatchSystem::FindHelper(const std::string& name, const std::string& encoder)
{
    const std::wstring wide = Widen(name);
    const std::wstring exe = ModulePath();
    std::vector<std::wstring> folders{L".\\", Widen(encoder.substr(0, encoder.find_last_of("\\/") + 1)),
                                      exe.substr(0, exe.find_last_of(L"\\/") + 1)};
    // Then the PATH, as it is now.
    const std::wstring path = Filled([](wchar_t* buffer, DWORD size) {
        return ::GetEnvironmentVariableW(L"PATH", buffer, size);
    });
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find(L';', at), path.size());
        std::wstring folder = path.substr(at, end - at);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty())
            folders.push_back(folder.ends_with(L'\\') ? folder : folder + L"\\");
        at = end + 1;
    }
    for (const std::wstring& folder : folders) {
        if (folder.empty())
            continue;
        const std::wstring full = FullPath(folder + wide);
        const DWORD attributes = ::GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Narrow(full);
    }
    return std::nullopt;
}

TOwnedHandle TWinBatchSystem::NewJob()
{
    TOwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // A tool that crashes ends, rather than wait on an error box.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        ::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return job;
}

TProcessId TWinBatchSystem::Launch(const TLaunch& launch)
{
    auto process = std::make_unique<TProcess>();
    process->Program = Widen(launch.Program);
    // One space after the name, as the shell puts it, then the parameters with their own.
    process->CommandLine = L"\"" + process->Program + L"\" " + Widen(launch.Parameters);
    // The console must not take the keyboard: a "y" typed elsewhere would answer the tool.
    process->Show = launch.Minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE;
    // A current folder too long for the system goes by its short name.
    process->Directory = Widen(launch.Directory);
    if (process->Directory.size() >= MAX_PATH) {
        const std::wstring shortName = Widen(ShortPath(launch.Directory));
        if (!shortName.empty())
            process->Directory = shortName;
    }
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        wchar_t* end = block;
        while (*end)
            end += std::wcslen(end) + 1;
        process->Environment.assign(block, end + 1); // the empty string that ends it too
        ::FreeEnvironmentStringsW(block);
    }
    process->Id = FNextId++;
    process->Window = Window();
    process->Job = FSpareJob ? std::move(FSpareJob) : NewJob();
    // Its window bears the title before the encoder can look for it.
    if (launch.Reports) {
        TDispatcherWindow* dispatcher = nullptr;
        for (const auto& window : FDispatchers)
            if (!window->Process())
                dispatcher = window.get();
        if (!dispatcher) {
            FDispatchers.push_back(std::make_unique<TDispatcherWindow>([this](TProcessId id, const std::string& text) {
                try {
                    if (FEvents)
                        FEvents->ToolMessage(id, text);
                } catch (...) {
                    FOnError();
                }
            }));
            dispatcher = FDispatchers.back().get();
        }
        dispatcher->Listen(process->Id);
    }
    FProcesses.push_back(std::move(process));
    if (!FLauncher)
        FLauncher = std::make_unique<TLauncher>();
    FLauncher->Add(*FProcesses.back());
    return FProcesses.back()->Id;
}

bool TWinBatchSystem::Launching()
{
    return std::any_of(FProcesses.begin(), FProcesses.end(), [](const auto& p) { return !p->Made; });
}

void TWinBatchSystem::Made(TProcessId id)
{
    for (const auto& process : FProcesses)
        if (process->Id == id)
            process->Made = true;
    // A trip to the system, made once the tool's start is done with it.
    if (!FSpareJob)
        FSpareJob = NewJob();
    if (FEvents)
        FEvents->Wake();
}

void TWinBatchSystem::Ended(TProcessId id)
{
    const auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p->Id == id; });
    if (it == FProcesses.end())
        return;
    const std::unique_ptr<TProcess> process = std::move(*it);
    FProcesses.erase(it);
    TExitResult result;
    {
        const std::lock_guard<std::mutex> hold(process->Lock); // the launcher is done with it
        if (!process->Handle) {
            result = TExitResult::NotStarted(ErrorText(process->Error));
        } else {
            DWORD code = 0;
            result.Exited = ::GetExitCodeProcess(process->Handle.Get(), &code) && code != STILL_ACTIVE;
            result.ExitCode = code;
        }
    }
    if (TDispatcherWindow* dispatcher = DispatcherOf(id))
        dispatcher->Stop();
    if (FEvents)
        FEvents->ProcessEnded(id, result);
}

void TWinBatchSystem::Stop(TProcessId id)
{
    for (const auto& process : FProcesses)
        if (process->Id == id) {
            const std::lock_guard<std::mutex> hold(process->Lock);
            if (process->Handle)
                process->Terminate();
            else
                process->StopWanted = true; // the launcher ends it, or never starts it
        }
}

TDispatcherWindow* TWinBatchSystem::DispatcherOf(TProcessId process)
{
    for (const auto& window : FDispatchers)
        if (process && window->Process() == process)
            return window.get();
    return nullptr;
}

bool TWinBatchSystem::HoldDispatcher()
{
    if (FDispatcherHeld)
        return true;
    if (!FDispatcherMutex)
        FDispatcherMutex.Reset(::CreateMutexW(nullptr, FALSE, L"Local\\Quorvane.dispatcher"));
    if (!FDispatcherMutex)
        return true; // nothing to keep copies apart with: go on as a lone copy would
    const DWORD wait = ::WaitForSingleObject(FDispatcherMutex.Get(), 0);
    FDispatcherHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return FDispatcherHeld;
}

void TWinBatchSystem::ReleaseDispatcher(TProcessId process)
{
    if (TDispatcherWindow* dispatcher = DispatcherOf(process))
        dispatcher->CloseDoor();
    if (FDispatcherHeld) {
        ::ReleaseMutex(FDispatcherMutex.Get());
        FDispatcherHeld = false;
    }
}

TExpansionId TWinBatchSystem::StartExpansion(const std::vector<std::string>& dropped, const std::string& outputDir,
                                             const std::vector<std::string>& endings,
                                             const std::vector<std::string>& imageEndings,
                                             std::shared_ptr<IAlreadyConverted> converted)
{
    auto job = std::make_unique<TExpansionJob>();
    job->Id = FNextId++;
    job->Window = Window();
    job->Dropped = dropped;
    job->OutputDir = outputDir;
    job->Endings = endings;
    job->ImageEndings = imageEndings;
    job->Converted = std::move(converted);
    if (!::QueueUserWorkItem(&TExpansionJob::Work, job.get(), WT_EXECUTELONGFUNCTION)) {
        job->Result.Cancelled = true; // nothing of it runs, and the batch hears so
        ::SetEvent(job->Done.Get());
        ::PostMessageW(job->Window, kExpanded, static_cast<WPARAM>(job->Id), 0);
    }
    FExpansions.push_back(std::move(job));
    return FExpansions.back()->Id;
}

void TWinBatchSystem::CancelExpansion(TExpansionId expansion)
{
    for (const auto& job : FExpansions)
        if (job->Id == expansion)
            job->Cancelled = true;
}

void TWinBatchSystem::Expanded(TExpansionId id)
{
    const auto it = std::find_if(FExpansions.begin(), FExpansions.end(), [&](const auto& j) { return j->Id == id; });
    if (it == FExpansions.end())
        return;
    ::WaitForSingleObject((*it)->Done.Get(), INFINITE); // set just before the post
    TExpansion result = std::move((*it)->Result);
    FExpansions.erase(it);
    if (FEvents)
        FEvents->ExpansionEnded(id, std::move(result));
}

std::uint64_t TWinBatchSystem::Now() { return ::GetTickCount64(); }

TLocalTime TWinBatchSystem::LocalTime()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// One WriteFile a line on a handle opened for appending: the system puts each
// write at the end whole, so that copies sharing the log never interleave.
bool TWinBatchSystem::AppendLine(const std::string& path, const std::string& line)
{
    if (!FLog || path != FLogPath) {
        FLogPath = path;
        FLog.Reset(::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (FLog.Get() == INVALID_HANDLE_VALUE)
            FLog.Reset();
    }
    DWORD written = 0;
    return FLog && ::WriteFile(FLog.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

void TWinBatchSystem::RotateLog(const std::string& path)
{
    const std::wstring wide = Widen(path);
    // Opened anew for each batch: another copy may have made ours the old one.
    FLog.Reset();
    // One copy at a time: another may be rotating the same log just now.
    const std::wstring name = L"Local\\Quorvane.log." + PathHash(FullPath(wide));
    const TOwnedHandle lock(::CreateMutexW(nullptr, FALSE, name.c_str()));
    const bool held = lock && ::WaitForSingleObject(lock.Get(), 2000) != WAIT_TIMEOUT;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
        LogNeedsRotation((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow)) {
        const std::wstring old = wide.substr(0, wide.find_last_of(L"\\/") + 1) + Widen(kOldLogFileName);
        ::MoveFileExW(wide.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    if (held)
        ::ReleaseMutex(lock.Get());
}

void TWinBatchSystem::WakeAt(std::uint64_t time)
{
    // The batch asks again at every turn; setting a timer is a round trip to
    // Wine's server, beside the next tool's start.
    if (time == FWakeTimerDue)
        return;
    FWakeTimerDue = time;
    const std::uint64_t now = Now();
    const UINT delay = time > now ? static_cast<UINT>(std::min<std::uint64_t>(time - now, 0x7FFFFFFF)) : 0;
    ::SetTimer(Window(), kWakeTimer, std::max<UINT>(delay, USER_TIMER_MINIMUM), nullptr);
}

void TWinBatchSystem::WakeSoon() { ::PostMessageW(Window(), kWakeSoon, 0, 0); }

TWinBatchSystem::TProcessors TWinBatchSystem::Processors()
{
    DWORD size = 0;
    ::GetLogicalProcessorInformation(nullptr, &size);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    size = static_cast<DWORD>(info.size() * sizeof info[0]);
    TProcessors counted;
    if (::GetLogicalProcessorInformation(info.data(), &size)) {
        info.resize(size / sizeof info[0]);
        for (const auto& entry : info)
            if (entry.Relationship == RelationProcessorCore) {
                ++counted.Cores;
                for (ULONG_PTR mask = entry.ProcessorMask; mask; mask &= mask - 1)
                    ++counted.Logical;
            }
    }
    return counted;
}

int TWinBatchSystem::ParallelRuns()
{
    const TProcessors counted = Processors();
    return RunsAtOnce(counted.Cores, counted.Logical);
}

// ---- TDispatcherWindow

TDispatcherWindow::TDispatcherWindow(std::function<void(TProcessId, const std::string&)> onMessage)
    : FOnMessage(std::move(onMessage))
{
    // Top-level: the encoder finds it by title (FindWindow).
    FWindow.Reset(
        CreateHiddenWindow(L"Quorvane.Dispatcher", &TDispatcherWindow::WndProc, L"", WS_EX_TOOLWINDOW, nullptr, this));
}

TDispatcherWindow::~TDispatcherWindow()
{
    if (FWindow)
        ::SetWindowLongPtrW(FWindow.Get(), GWLP_USERDATA, 0);
}

bool TDispatcherWindow::Listen(TProcessId process)
{
    FProcess = process;
    FTexts.clear();
    FTitled = FWindow && ::SetWindowTextW(FWindow.Get(), L"mpcdispatcher");
    return FTitled;
}

void TDispatcherWindow::CloseDoor()
{
    if (FTitled)
        FTitled = !::SetWindowTextW(FWindow.Get(), L"");
}

void TDispatcherWindow::Stop()
{
    CloseDoor();
    FProcess = 0;
    FTexts.clear();
}

LRESULT TDispatcherWindow::CopyData(const COPYDATASTRUCT* data)
{
    if (!FProcess || !data || data->dwData != kEncoderText || !data->lpData || data->cbData == 0 ||
        data->cbData > kMaxMessage)
        return FALSE;
    const char* bytes = static_cast<const char*>(data->lpData);
    const void* end = std::memchr(bytes, '\0', data->cbData);
    if (!end)
        return FALSE;
    FTexts.emplace_back(bytes, static_cast<const char*>(end));
    ::PostMessageW(FWindow.Get(), kReport, static_cast<WPARAM>(FProcess), 0);
    return TRUE;
}

LRESULT CALLBACK TDispatcherWindow::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TDispatcherWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    try {
        if (message == WM_COPYDATA)
            return self->CopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        if (message == kReport) {
            // Texts of a run that has ended since, or of an earlier one, are dropped.
            if (self->FTexts.empty() || static_cast<TProcessId>(wParam) != self->FProcess)
                return 0;
            const std::string text = std::move(self->FTexts.front());
            self->FTexts.pop_front();
            self->FOnMessage(self->FProcess, text);
            return 0;
        }
    } catch (...) {
        // Not into the sender's SendMessage, nor into Windows.
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
