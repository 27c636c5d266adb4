// The least a batch needs: start the tool once per file and wait for it to
// end, nothing else. The benchmark sets Quorvane's per-file gap beside this.
// Usage: bench_launch_loop [--threads] TOOL FILE...
// Each run is started as Quorvane starts its tools (CreateProcessW, a new
// console shown without taking the focus) with the parameters Quorvane gives
// the encoder:  "TOOL"  --standard "FILE" "FILE with .mpc for its extension"
// With --threads, the loop also goes the way Quorvane's batch does, and does
// nothing else: each tool is started on a pool thread, suspended, with the
// environment given, in a job of its own, then resumed; its end is seen by
// the pool's wait thread, which posts it to this thread's message queue.
// What Quorvane takes over that is its own work between two runs.
#include <windows.h>

#include <string>

namespace {

constexpr UINT kEnded = WM_APP;

struct TLoop {
    bool Threads = false;
    std::wstring Tool, CommandLine, Environment;
    DWORD Owner = 0; // the thread that waits for the posted end
    HANDLE Process = nullptr;
    HANDLE Job = nullptr;
    HANDLE Started = nullptr;
    DWORD Error = 0;

    bool Launch()
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNOACTIVATE;
        PROCESS_INFORMATION info{};
        std::wstring commandLine = CommandLine;
        const DWORD flags =
            CREATE_NEW_CONSOLE | (Threads ? CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT : 0);
        if (!::CreateProcessW(Tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                              Threads ? Environment.data() : nullptr, nullptr, &startup, &info))
            return false;
        if (Threads) {
            Job = ::CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
            ::SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            ::AssignProcessToJobObject(Job, info.hProcess);
            ::ResumeThread(info.hThread);
        }
        ::CloseHandle(info.hThread);
        Process = info.hProcess;
        return true;
    }
    static DWORD WINAPI LaunchOnPool(LPVOID context)
    {
        auto& self = *static_cast<TLoop*>(context);
        if (!self.Launch()) {
            self.Process = nullptr;
            self.Error = ::GetLastError();
        }
        ::SetEvent(self.Started);
        return 0;
    }
    static VOID CALLBACK Ended(PVOID context, BOOLEAN)
    {
        ::PostThreadMessageW(static_cast<TLoop*>(context)->Owner, kEnded, 0, 0);
    }
    // Started on the pool; Process is null if it could not be.
    void LaunchThere()
    {
        Error = 0;
        ::QueueUserWorkItem(&TLoop::LaunchOnPool, this, WT_EXECUTELONGFUNCTION);
        ::WaitForSingleObject(Started, INFINITE);
    }
    // One tool run, from its start until its end is known here. A start that
    // fails is tried again, as Quorvane does (four tries, half a second apart).
    bool Run()
    {
        for (int tries = 1;; ++tries) {
            if (Threads) {
                LaunchThere();
            } else if (!Launch()) {
                Process = nullptr;
                Error = ::GetLastError();
            }
            if (Process)
                break;
            if (tries == 4)
                return false;
            ::Sleep(500);
        }
        if (!Threads) {
            ::WaitForSingleObject(Process, INFINITE);
        } else {
            HANDLE wait = nullptr;
            if (!::RegisterWaitForSingleObject(&wait, Process, &TLoop::Ended, this, INFINITE,
                                               WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
                return false;
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kEnded) {
            }
            ::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
        }
        ::CloseHandle(Process);
        if (Job)
            ::CloseHandle(Job);
        Job = nullptr;
        return true;
    }
};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    TLoop loop;
    int first = 1;
    if (argv && argc > 1 && std::wstring(argv[1]) == L"--threads") {
        loop.Threads = true;
        ++first;
    }
    if (!argv || argc < first + 2)
        return 2;
    wchar_t tool[MAX_PATH];
    if (!::GetFullPathNameW(argv[first], MAX_PATH, tool, nullptr))
        return 2;
    loop.Tool = tool;
    if (loop.Threads) {
        loop.Owner = ::GetCurrentThreadId();
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the queue, before any end is posted
        loop.Started = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        wchar_t* block = ::GetEnvironmentStringsW();
        wchar_t* end = block;
        while (*end)
            end += ::lstrlenW(end) + 1;
        loop.Environment.assign(block, end + 1);
        ::FreeEnvironmentStringsW(block);
    }
    for (int i = first + 1; i < argc; ++i) {
        const std::wstring input = argv[i];
        const auto dot = input.rfind(L'.');
        const std::wstring output = (dot == std::wstring::npos ? input : input.substr(0, dot)) + L".mpc";
        loop.CommandLine = L"\"" + loop.Tool + L"\"  --standard \"" + input + L"\" \"" + output + L"\"";
        if (!loop.Run())
            return loop.Error ? static_cast<int>(100 + loop.Error) : 1;
    }
    return 0;
}
