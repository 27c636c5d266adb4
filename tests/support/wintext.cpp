// wintext: prints the texts of a window's controls, for tests that read what
// a message box or dialog of another program says, exactly (under Wine, in
// the same prefix). Usage: wintext TITLE
// For the first visible top-level window titled TITLE (a dialog before any
// other: the drop window shares its title with the program's message boxes,
// and the order the system lists the two in is not fixed), one line per child
// window, in the order the system lists them: CLASS, a tab, TEXT (in UTF-8;
// "\" "\r" "\n" "\t" written as \\ \r \n \t). Exit: 0 found, 4 no such window.
// Usage: wintext --foreground   prints the foreground window's title.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// WM_GETTEXT is marshalled between processes, and asks the control itself
// (an edit field's stored caption is not what the user typed).
std::wstring Text(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                          SMTO_ABORTIFHUNG, 5000, &copied);
    return std::wstring(buffer.data(), copied);
}

struct Search {
    std::wstring Title;
    HWND Found = nullptr;
    bool FoundDialog = false;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    if (!::IsWindowVisible(window) || Text(window) != search->Title)
        return TRUE;
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    const bool dialog = std::wstring(name) == L"#32770";
    if (!search->Found || dialog) {
        search->Found = window;
        search->FoundDialog = dialog;
    }
    return !search->FoundDialog;
}

BOOL CALLBACK PrintChild(HWND window, LPARAM param)
{
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    *reinterpret_cast<std::string*>(param) += Escaped(Utf8(name)) + "\t" + Escaped(Utf8(Text(window))) + "\n";
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    std::string out;
    DWORD written = 0;
    if (std::wstring(argv[1]) == L"--foreground") {
        out = Escaped(Utf8(Text(::GetForegroundWindow()))) + "\n";
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        return 0;
    }
    Search search{argv[1]};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    if (!search.Found)
        return 4;
    ::EnumChildWindows(search.Found, PrintChild, reinterpret_cast<LPARAM>(&out));
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}
