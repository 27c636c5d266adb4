#include "WinBatchSystem.h"
#include "ui/Handles.h"

#include <shellapi.h>

#include <vector>

TWinBatchSystem::TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<bool()> processMessages)
    : FOwnerWindow(std::move(ownerWindow)), FProcessMessages(std::move(processMessages))
{
}

bool TWinBatchSystem::FileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinBatchSystem::DirectoryExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinBatchSystem::CreateDir(const std::string& path)
{
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

namespace {
std::string FullPath(const std::string& path)
{
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0)
            return path;
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
}
} // namespace

bool TWinBatchSystem::SamePath(const std::string& a, const std::string& b)
{
    return ::lstrcmpiA(FullPath(a).c_str(), FullPath(b).c_str()) == 0;
}

TFileStamp TWinBatchSystem::Stamp(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return {true, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
            (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime};
}

std::string TWinBatchSystem::ReadHead(const std::string& path, std::size_t count)
{
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    const TOwnedHandle owned(file);
    std::string head(count, '\0');
    DWORD read = 0;
    if (!::ReadFile(file, head.data(), static_cast<DWORD>(count), &read, nullptr))
        read = 0;
    head.resize(read);
    return head;
}

TExecResult TWinBatchSystem::ExecAppWait(const std::string& program, const std::string& parameters,
                                         bool minimized)
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = FOwnerWindow();
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    if (!::ShellExecuteExA(&info))
        return {};

    TExecResult result;
    result.Launched = true;
    const TOwnedHandle process(info.hProcess);
    if (!process)
        return result; // started in a way that gives nothing to wait for
    HANDLE handles[] = {process.Get()};
    for (;;) {
        // Wakes for input at once, so the window stays smooth while waiting.
        const DWORD wait = ::MsgWaitForMultipleObjectsEx(1, handles, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (wait == WAIT_OBJECT_0)
            break;
        if (wait != WAIT_TIMEOUT && wait != WAIT_OBJECT_0 + 1)
            return result; // the wait itself failed
        if (!FProcessMessages()) {
            result.Abandoned = true; // the tool runs on by itself
            return result;
        }
    }
    DWORD exitCode = 0;
    result.Exited = ::GetExitCodeProcess(process.Get(), &exitCode) != 0;
    result.ExitCode = exitCode;
    return result;
}

bool TWinBatchSystem::RecycleFile(const std::string& path)
{
    std::string from = path;
    from.append(2, '\0'); // a list of one name, ended by an empty name
    SHFILEOPSTRUCTA op{};
    op.hwnd = FOwnerWindow();
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.pTo = "";
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
    return ::SHFileOperationA(&op) == 0 && !op.fAnyOperationsAborted;
}
