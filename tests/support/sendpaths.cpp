// sendpaths: plays another program to the running drop window (found by
// its class, "Quorvane." and sixteen hex digits), for the desktop tests.
//   sendpaths CASE [PATH...]   sends WM_COPYDATA as CASE says and prints what
//                              the window answered (1 or 0):
//     good        the paths as a later start of the program sends them
//     kind        the same with another dwData
//     odd         one byte more than the list
//     open        the last path without its NUL, and no end of the list
//     unended     the paths, but not the second NUL that ends the list
//     oversized   a well-made list of more than 1 MiB
//   sendpaths --ping MS        sends WM_NULL (200 ms time-out) for MS ms and
//                              prints the longest wait in ms, or -1 when one
//                              timed out
// Exit: 0 done, 4 no such window.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

BOOL CALLBACK FindDropWindow(HWND window, LPARAM param)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    const std::wstring cls = name;
    if (cls.size() == 9 + 16 && cls.rfind(L"Quorvane.", 0) == 0 &&
        cls.find_first_not_of(L"0123456789ABCDEF", 9) == std::wstring::npos) {
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    HWND window = nullptr;
    ::EnumWindows(FindDropWindow, reinterpret_cast<LPARAM>(&window));
    if (!window)
        return 4;
    const std::wstring kind = argv[1];
    if (kind == L"--ping" && argc == 3) {
        const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[2]));
        long longest = 0;
        while (::GetTickCount64() < end) {
            const ULONGLONG before = ::GetTickCount64();
            DWORD_PTR result = 0;
            if (!::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result)) {
                longest = -1;
                break;
            }
            longest = std::max<long>(longest, static_cast<long>(::GetTickCount64() - before));
            ::Sleep(20);
        }
        std::printf("%ld\n", longest);
        return 0;
    }
    std::wstring list;
    for (int i = 2; i < argc; ++i)
        list += std::wstring(argv[i]) + L'\0';
    if (kind == L"oversized")
        list = std::wstring(600 * 1024, L'a') + L'\0';
    if (kind != L"unended" && kind != L"open")
        list += L'\0';
    if (kind == L"open" && !list.empty())
        list.pop_back();
    DWORD bytes = static_cast<DWORD>(list.size() * sizeof(wchar_t));
    std::string data(reinterpret_cast<const char*>(list.data()), bytes);
    if (kind == L"odd")
        data += 'x';
    COPYDATASTRUCT copy{kind == L"kind" ? ULONG_PTR{0x12345678} : ULONG_PTR{0x51565031},
                        static_cast<DWORD>(data.size()), data.data()};
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, 5000,
                               &answer))
        answer = 0;
    std::printf("%d\n", static_cast<int>(answer));
    return 0;
}
