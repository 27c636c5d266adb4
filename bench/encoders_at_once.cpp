// The least Parallel Runs needs: K encoders running at once until the files
// are done, nothing else. The benchmark sets Quorvane's album time beside this.
// Usage: bench_encoders_at_once K TOOL FILE...
// It writes "ready" and starts once a line arrives on its input, so that its
// own start under Wine is not timed, as Quorvane's is not before a drop.
// Each run is started as Quorvane starts its encoders (CreateProcessW, a new
// console shown without taking the focus) with the parameters Quorvane gives
// them:  "TOOL"  --standard "FILE" "FILE with .mpc for its extension"
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE Start(const std::wstring& tool, const std::wstring& input)
{
    const auto dot = input.rfind(L'.');
    const std::wstring output = (dot == std::wstring::npos ? input : input.substr(0, dot)) + L".mpc";
    std::wstring commandLine = L"\"" + tool + L"\"  --standard \"" + input + L"\" \"" + output + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNOACTIVATE;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                          nullptr, &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4)
        return 2;
    const int atOnce = _wtoi(argv[1]);
    wchar_t tool[MAX_PATH];
    // One wait takes at most MAXIMUM_WAIT_OBJECTS handles.
    if (atOnce < 1 || atOnce > MAXIMUM_WAIT_OBJECTS || !::GetFullPathNameW(argv[2], MAX_PATH, tool, nullptr))
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    std::vector<HANDLE> running;
    int next = 3;
    int failed = 0;
    while (next < argc || !running.empty()) {
        while (next < argc && static_cast<int>(running.size()) < atOnce) {
            const HANDLE process = Start(tool, argv[next++]);
            if (!process)
                return 1;
            running.push_back(process);
        }
        const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, INFINITE);
        if (woke >= WAIT_OBJECT_0 + running.size())
            return 1;
        const HANDLE ended = running[woke - WAIT_OBJECT_0];
        DWORD code = 1;
        if (!::GetExitCodeProcess(ended, &code) || code != 0)
            ++failed;
        ::CloseHandle(ended);
        running.erase(running.begin() + (woke - WAIT_OBJECT_0));
    }
    return failed ? 1 : 0;
}
