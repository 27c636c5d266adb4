// Proves delay-loaded imports: shell32 and comdlg32 are linked through
// cmake/DelayLoad.cmake, so they must load only on the first call, not at
// start. The window takes drops (WS_EX_ACCEPTFILES, set without shell32's
// DragAcceptFiles) and has two buttons; each step reports itself with
// OutputDebugString, which WINEDEBUG=+debugstr puts in order with +loaddll.
// Usage: bench_delay_probe TOOL   (the program the "Run" button starts)
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <string>

namespace {

enum { kRun = 1, kOpen = 2 };
// Points into __argv, which lasts as long as the process, so no copy is made.
const char* Tool = "";

void Report(const std::string& text) { ::OutputDebugStringA(("probe: " + text + "\n").c_str()); }

void Dropped(HDROP drop)
{
    // Sent before the first shell32 call of this path, so that a load caused by the drop shows up
    // between this report and the next one.
    Report("WM_DROPFILES");
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::string names;
    for (UINT i = 0; i < count; ++i) {
        wchar_t name[MAX_PATH];
        ::DragQueryFileW(drop, i, name, MAX_PATH);
        // One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair four for its
        // two units, so this holds the longest name that fits above, with its NUL.
        char narrow[MAX_PATH * 3];
        ::WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
        names += std::string(" ") + narrow;
    }
    ::DragFinish(drop);
    Report("DragQueryFileW gave " + std::to_string(count) + ":" + names);
}

void Run(HWND owner)
{
    Report("Run pressed");
    std::wstring file(Tool, Tool + std::char_traits<char>::length(Tool)); // ASCII in the benchmark
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Without this flag hProcess stays null, and there would be nothing to wait for or to read an
    // exit code from.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpFile = file.c_str();
    info.lpParameters = L" --standard \"probe.wav\" \"probe.mpc\"";
    info.nShow = SW_SHOWMINNOACTIVE;
    // The call can succeed without giving a process handle, for instance when a running program
    // takes the request, so the handle is tested too.
    if (!::ShellExecuteExW(&info) || !info.hProcess) {
        Report("ShellExecuteExW failed, error " + std::to_string(::GetLastError()));
        return;
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    // The wait has ended by the time this is filled in, so the code read is the tool's final one
    // and not STILL_ACTIVE.
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    Report("ShellExecuteExW ran it, exit code " + std::to_string(code));
}

void Open(HWND owner)
{
    Report("Open pressed");
    wchar_t name[MAX_PATH] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // The filter is a list of string pairs ended by an empty string; the literal's own NUL
    // supplies that last end.
    ofn.lpstrFilter = L"All files\0*.*\0";
    ofn.lpstrFile = name;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_EXPLORER;
    // Kept in a variable so that the dialog has closed before CommDlgExtendedError is asked. A
    // return of 0 with error 0 means the user cancelled; any other error means the dialog failed.
    const BOOL chosen = ::GetOpenFileNameW(&ofn);
    Report("GetOpenFileNameW returned " + std::to_string(chosen) + ", CommDlgExtendedError " +
           std::to_string(::CommDlgExtendedError()));
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DROPFILES:
        Dropped(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kRun) Run(window);
        if (LOWORD(wParam) == kOpen) Open(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (__argc > 1)
        Tool = __argv[1];
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "DelayProbe";
    if (!::RegisterClassA(&wc))
        return 1;
    HWND window = ::CreateWindowExA(WS_EX_ACCEPTFILES, wc.lpszClassName, "delay probe", WS_POPUP | WS_BORDER,
                                    100, 100, 200, 120, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    // A child window has no menu, so that parameter carries the control's id, which comes back in
    // the low word of WM_COMMAND's wParam.
    const auto button = [&](const char* text, int id, int top) {
        ::CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, top, 160, 30, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    button("Run", kRun, 15);
    button("Open", kOpen, 70);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    // Marks the end of start-up in the trace: a library loaded before this line was not loaded by
    // a button or a drop.
    Report("window shown");
    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error, so the comparison ends the loop on
    // both.
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 0;
}
