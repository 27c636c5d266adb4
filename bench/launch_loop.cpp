// The least a batch needs: start the tool once per file and wait for it to
// end, nothing else. The benchmark sets Quorvane's per-file gap beside this.
// Usage: bench_launch_loop TOOL FILE...
// Each run gets the parameters Quorvane gives the encoder:
//   --standard "FILE" "FILE with .mpc for its extension"
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (__argc < 3)
        return 2;
    const char* tool = __argv[1];
    for (int i = 2; i < __argc; ++i) {
        const std::string input = __argv[i];
        const auto dot = input.rfind('.');
        const std::string output = (dot == std::string::npos ? input : input.substr(0, dot)) + ".mpc";
        const std::string parameters = " --standard \"" + input + "\" \"" + output + "\"";
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpFile = tool;
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExA(&info) || !info.hProcess)
            return 1;
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hProcess);
    }
    return 0;
}
