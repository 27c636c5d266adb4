#include "WinBatchSystem.h"
#include "ui/Handles.h"
#include "ui/WideString.h"

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <vector>

TWinBatchSystem::TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<bool()> handleMessage)
    : FOwnerWindow(std::move(ownerWindow)), FHandleMessage(std::move(handleMessage))
{
}

namespace {

// Tells the waiting thread, through its message queue, that a process has
// ended. The wait is then the message loop's own: waiting on the process
// as well would have the system set up the thread's wake-up conditions
// anew after every message.
class TProcessEndSignal {
public:
    explicit TProcessEndSignal(HANDLE process) : FThread(::GetCurrentThreadId())
    {
        // The callback only posts: run in the wait thread, it wakes no worker.
        if (!::RegisterWaitForSingleObject(&FWait, process, &TProcessEndSignal::Ended, this, INFINITE,
                                           WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
            FWait = nullptr;
    }
    ~TProcessEndSignal()
    {
        if (FWait)
            ::UnregisterWaitEx(FWait, INVALID_HANDLE_VALUE); // returns once no callback runs
    }
    TProcessEndSignal(const TProcessEndSignal&) = delete;
    TProcessEndSignal& operator=(const TProcessEndSignal&) = delete;

    bool Watching() const { return FWait != nullptr; }
    bool Signalled() const { return FEnded.load(); }

private:
    static VOID CALLBACK Ended(PVOID context, BOOLEAN)
    {
        auto* self = static_cast<TProcessEndSignal*>(context);
        self->FEnded.store(true);
        ::PostThreadMessageW(self->FThread, WM_NULL, 0, 0); // wakes the thread's GetMessage
    }

    DWORD FThread;
    HANDLE FWait = nullptr;
    std::atomic<bool> FEnded{false};
};

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

// A wide call that fills a buffer and says how much it needed.
template <typename Call>
std::wstring Filled(Call call)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

} // namespace

bool TWinBatchSystem::FileExists(const std::string& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinBatchSystem::DirectoryExists(const std::string& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinBatchSystem::CreateDir(const std::string& path)
{
    return ::CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

bool TWinBatchSystem::SamePath(const std::string& a, const std::string& b)
{
    const auto full = [](const std::string& path) {
        const std::wstring wide = Widen(path);
        const std::wstring result =
            Filled([&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
        return result.empty() ? wide : result;
    };
    return ::CompareStringOrdinal(full(a).c_str(), -1, full(b).c_str(), -1, TRUE) == CSTR_EQUAL;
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

std::string TWinBatchSystem::ReadHead(const std::string& path, std::size_t count)
{
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

bool TWinBatchSystem::ToolCanTake(const std::string& path) { return FitsAnsiCodePage(path); }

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

TExecResult TWinBatchSystem::ExecAppWait(const std::string& program, const std::string& parameters,
                                         bool minimized, const TToolMessageEvent& onMessage)
{
    // Before the tool starts, since the encoder looks for the window only then.
    struct TListening {
        TDispatcherWindow* Dispatcher;
        ~TListening()
        {
            if (Dispatcher)
                Dispatcher->StopListening();
        }
    } listening{onMessage ? &FDispatcher : nullptr};
    if (onMessage)
        FDispatcher.Listen(onMessage);

    const std::wstring file = Widen(program), params = Widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = FOwnerWindow();
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return {};

    TExecResult result;
    result.Launched = true;
    const TOwnedHandle process(info.hProcess);
    if (!process)
        return result; // started in a way that gives nothing to wait for
    const TProcessEndSignal ended(process.Get());
    if (!ended.Watching())
        return result; // the wait itself failed
    // Sleeps until a message comes (input, the blink timer, the encoder's
    // reports, a quit, the tool's end), and handles each at once.
    while (!ended.Signalled()) {
        if (!FHandleMessage()) {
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
    std::wstring from = Widen(path);
    from.append(2, L'\0'); // a list of one name, ended by an empty name
    SHFILEOPSTRUCTW op{};
    op.hwnd = FOwnerWindow();
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.pTo = L"";
    // Where the volume has no recycle bin, the system asks before deleting for good.
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING;
    return ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

// ---- TDispatcherWindow

namespace {
constexpr ULONG_PTR kEncoderText = 3;   // what the encoder puts in dwData
constexpr UINT kDropTitle = WM_APP + 1; // posted to the window itself
} // namespace

TDispatcherWindow::~TDispatcherWindow()
{
    if (FWindow) {
        ::SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
        ::DestroyWindow(FWindow);
    }
}

void TDispatcherWindow::Listen(TToolMessageEvent onMessage)
{
    // Top-level: the encoder finds it by title (FindWindow).
    if (!FWindow)
        FWindow = CreateHiddenWindow(L"Quorvane.Dispatcher", &TDispatcherWindow::WndProc, L"", WS_EX_TOOLWINDOW,
                                     nullptr, this);
    FOnMessage = std::move(onMessage);
    if (FWindow && !FTitled)
        FTitled = ::SetWindowTextW(FWindow, L"mpcdispatcher") != 0;
}

// The title goes once the thread handles its messages again: between two
// files of a batch, which handles none, it stays, and the next run finds it.
void TDispatcherWindow::StopListening()
{
    FOnMessage = nullptr;
    if (FTitled && !::PostMessageW(FWindow, kDropTitle, 0, 0))
        DropTitle();
}

void TDispatcherWindow::DropTitle()
{
    if (FTitled && !FOnMessage)
        FTitled = !::SetWindowTextW(FWindow, L"");
}

LRESULT CALLBACK TDispatcherWindow::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TDispatcherWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kDropTitle && self) {
        self->DropTitle();
        return 0;
    }
    if (message != WM_COPYDATA || !self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    if (!self->FOnMessage)
        return FALSE; // no run is listening
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!data || data->dwData != kEncoderText || !data->lpData || data->cbData == 0 || data->cbData > kMaxMessage)
        return FALSE;
    const char* bytes = static_cast<const char*>(data->lpData);
    const void* end = std::memchr(bytes, '\0', data->cbData);
    if (!end)
        return FALSE;
    try {
        self->FOnMessage(std::string(bytes, static_cast<const char*>(end)));
    } catch (...) {
        // An error here must not cross into the sender's SendMessage.
        return FALSE;
    }
    return TRUE;
}
