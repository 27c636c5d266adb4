#include "SingleInstance.h"
#include "CommandLine.h"
#include "batch/WinBatchSystem.h"
#include "ui/WideString.h"

#include <shellapi.h>

namespace {

// The exe's own path, the same whichever name it was started by. The short
// names Windows makes all have a '~'; the long form costs a look at each folder.
std::wstring ExePath()
{
    const std::wstring path = ModulePath();
    if (path.find(L'~') == std::wstring::npos)
        return path;
    const std::wstring longPath =
        Filled([&](wchar_t* buffer, DWORD size) { return ::GetLongPathNameW(path.c_str(), buffer, size); });
    return longPath.empty() ? path : longPath;
}

// What a drop would give: a drive or share path, without control characters.
bool IsFullPath(const std::wstring& path)
{
    const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') &&
                       path[1] == L':' && path[2] == L'\\';
    const bool share = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    for (const wchar_t c : path)
        if (c < 0x20)
            return false;
    return drive || share;
}

// The exe's path as a name: the mutex's and the window class's. Worked out
// once, as the long form of the path costs a look at each of its folders.
const std::wstring& ExeHash()
{
    static const std::wstring hash = TWinBatchSystem::PathHash(ExePath());
    return hash;
}

constexpr DWORD kAnswerMs = 5000;

void FreeArguments(LPWSTR* arguments) { ::LocalFree(arguments); }

} // namespace

const std::wstring& TSingleInstance::WindowClass()
{
    static const std::wstring name = L"Quorvane." + ExeHash();
    return name;
}

TSingleInstance::TSingleInstance()
{
    FMutex.Reset(::CreateMutexW(nullptr, FALSE, (L"Local\\Quorvane." + ExeHash()).c_str()));
    FFirst = !FMutex || ::GetLastError() != ERROR_ALREADY_EXISTS;
}

bool TSingleInstance::HandOver(const std::vector<std::string>& paths)
{
    if (FFirst)
        return false;
    // The first copy may still be making its window.
    HWND window = nullptr;
    for (int i = 0; i < 50 && !(window = ::FindWindowW(WindowClass().c_str(), nullptr)); ++i)
        ::Sleep(100);
    if (!window)
        return false;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    ::AllowSetForegroundWindow(process); // it comes to the front itself
    std::vector<std::u16string> list;
    for (const std::string& path : paths) {
        const std::wstring wide = Widen(path);
        list.emplace_back(wide.begin(), wide.end());
    }
    const std::u16string data = BuildPathList(list);
    if (data.size() * 2 > kMaxPathList)
        return false;
    COPYDATASTRUCT copy{kPathsData, static_cast<DWORD>(data.size() * 2), const_cast<char16_t*>(data.data())};
    DWORD_PTR taken = FALSE;
    return ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                                 kAnswerMs, &taken) &&
           taken == TRUE;
}

// Whether anything follows the program's name, which the system's own
// splitting rules put first: quoted, or up to the first blank.
bool HasArguments(const wchar_t* commandLine)
{
    const wchar_t* c = commandLine;
    if (*c == L'"') {
        for (++c; *c && *c != L'"'; ++c) {
        }
        if (*c)
            ++c;
    }
    for (; *c && *c != L' ' && *c != L'\t'; ++c) {
    }
    for (; *c == L' ' || *c == L'\t'; ++c) {
    }
    return *c != L'\0';
}

std::vector<std::string> CommandLinePaths()
{
    std::vector<std::string> paths;
    // Most starts have none: the shell, which splits them, then never loads at start.
    if (!HasArguments(::GetCommandLineW()))
        return paths;
    int count = 0;
    const TOwned<LPWSTR*, &FreeArguments> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
    for (int i = 1; arguments && i < count; ++i) {
        const std::wstring full = FullPath(Widen(RepairArgument(Narrow(arguments.Get()[i]))));
        if (IsFullPath(full))
            paths.push_back(Narrow(full));
    }
    return paths;
}

std::optional<std::vector<std::string>> HandedPaths(const COPYDATASTRUCT* data)
{
    if (!data || data->dwData != TSingleInstance::kPathsData)
        return std::nullopt;
    const auto list = ParsePathList(data->lpData, data->cbData);
    if (!list)
        return std::nullopt;
    std::vector<std::string> paths;
    for (const std::u16string& path : *list) {
        const std::wstring wide(path.begin(), path.end());
        if (IsFullPath(wide))
            paths.push_back(Narrow(wide));
    }
    return paths;
}
