// The least a batch needs: start the tool once per file and wait for it to
// end, nothing else. The benchmark sets Quorvane's per-file gap beside this.
// Usage: bench_launch_loop TOOL FILE...
// Each run is started as Quorvane starts its tools (CreateProcessW, a new
// console shown without taking the focus) with the parameters Quorvane gives
// the encoder:  "TOOL"  --standard "FILE" "FILE with .mpc for its extension"
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 2;
    wchar_t tool[MAX_PATH];
    if (!::GetFullPathNameW(argv[1], MAX_PATH, tool, nullptr))
        return 2;
    for (int i = 2; i < argc; ++i) {
        const std::wstring input = argv[i];
        const auto dot = input.rfind(L'.');
        const std::wstring output = (dot == std::wstring::npos ? input : input.substr(0, dot)) + L".mpc";
        std::wstring commandLine = L"\"" + std::wstring(tool) + L"\"  --standard \"" + input + L"\" \"" + output + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNOACTIVATE;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(tool, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                              &startup, &info))
            return 1;
        ::CloseHandle(info.hThread);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hProcess);
    }
    return 0;
}
