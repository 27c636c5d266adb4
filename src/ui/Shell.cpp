/*
 * Wraps four services of the Windows shell: picking a folder, opening an address, taskbar progress
 * and a tooltip. The folder picker tries the COM file dialog and falls back to the older browser,
 * and both paths hand back UTF-8 or nothing. The taskbar and tooltip objects are created on first
 * use and kept in owning members, so later calls reuse them. COM has to be initialised on the
 * calling thread for the dialog and the taskbar object; without it their creation fails and the
 * fallbacks apply.
 */
#include "Shell.h"
#include "Dialogs.h"
#include "WideString.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

// The browser of older systems. Its path is read into a buffer that grows.
std::optional<std::string> BrowseOld(HWND owner, const std::wstring& title)
{
    // The call writes the picked item's display name here and requires room for MAX_PATH
    // characters, though the result is taken from the item list.
    std::wstring displayName(MAX_PATH, L'\0');
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pidlRoot = nullptr; // the desktop
    info.pszDisplayName = displayName.data();
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    const TOwned<PIDLIST_ABSOLUTE, &FreeCoTaskMemory> list(::SHBrowseForFolderW(&info));
    if (!list)
        return std::nullopt;
    // Tries buffers of 260, 1040, 4160 and 16640 characters; the next size, 66560, is over the
    // limit and ends the loop with no result.
    for (std::wstring path(MAX_PATH, L'\0'); path.size() <= 32768; path.resize(path.size() * 4))
        if (::SHGetPathFromIDListEx(list.Get(), path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT))
            return Narrow(path.c_str()); // up to the first NUL
    return std::nullopt;
}

// Here rather than from libuuid, which would bring in every id it knows.
constexpr CLSID kFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};

} // namespace

std::optional<std::string> BrowseForFolder(HWND owner, const std::string& title, bool browser)
{
    const std::wstring wideTitle = Widen(title);
    // Declared ahead of both browsers, so it lives until either has finished and its objects are
    // released.
    const TKeepCurrentDirectory keep;
    IFileOpenDialog* created = nullptr;
    // With `browser` set, the test stops before the COM call, so no dialog is created that would
    // need releasing.
    if (browser || FAILED(::CoCreateInstance(kFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                             __uuidof(IFileOpenDialog), reinterpret_cast<void**>(&created))))
        return BrowseOld(owner, wideTitle);
    const TOwned<IFileOpenDialog*, &ReleaseComObject<IFileOpenDialog>> dialog(created);
    // The existing options are read first so that the dialog's defaults stay on.
    // FOS_FORCEFILESYSTEM keeps out virtual folders, which have no path for SIGDN_FILESYSPATH to
    // return below.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.Get()->GetOptions(&options);
    dialog.Get()->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog.Get()->SetTitle(wideTitle.c_str());
    if (FAILED(dialog.Get()->Show(owner)))
        return std::nullopt; // cancelled
    IShellItem* picked = nullptr;
    if (FAILED(dialog.Get()->GetResult(&picked)) || !picked)
        return std::nullopt;
    const TOwned<IShellItem*, &ReleaseComObject<IShellItem>> item(picked);
    PWSTR path = nullptr;
    if (FAILED(item.Get()->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return std::nullopt;
    // The string was allocated by the shell for the caller to free; owning it before the
    // conversion frees it even if Narrow throws.
    const TOwned<PWSTR, &FreeCoTaskMemory> owned(path);
    return Narrow(path);
}

void OpenAddress(const std::string& address)
{
    ::ShellExecuteW(::GetDesktopWindow(), L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

namespace {
constexpr CLSID kTaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
} // namespace

// Creates the taskbar object at the first call and returns null if that failed. FTried records the
// attempt whatever its outcome, so a system without the object isn't asked again at each progress
// step.
ITaskbarList3* TTaskbarProgress::List()
{
    if (!FTried) {
        FTried = true;
        ITaskbarList3* list = nullptr;
        if (SUCCEEDED(::CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                                         reinterpret_cast<void**>(&list)))) {
            FList.Reset(list);
            // The other methods may not be used until HrInit succeeds, so a list that fails it is
            // dropped and counts as absent.
            if (FAILED(list->HrInit()))
                FList.Reset();
        }
    }
    return FList.Get();
}

// Expects a fraction from 0 to 1 and sends it in thousandths, rounded: 0.3337 becomes 334 of 1000.
// The state is sent each time too, so a button that showed an error returns to normal with the
// next ordinary step.
void TTaskbarProgress::Show(HWND window, double fraction, bool error)
{
    if (ITaskbarList3* list = List()) {
        list->SetProgressState(window, error ? TBPF_ERROR : TBPF_NORMAL);
        list->SetProgressValue(window, static_cast<ULONGLONG>(fraction * 1000 + 0.5), 1000);
    }
}

void TTaskbarProgress::Clear(HWND window)
{
    // Reads FList directly rather than through List(): if no object was made, there is no progress
    // to clear.
    if (ITaskbarList3* list = FList.Get())
        list->SetProgressState(window, TBPF_NOPROGRESS);
}

// Sets the tip's text and switches the tip on, creating its window and registering the tool as
// needed.
void TToolTip::Show(HWND window, const std::string& text)
{
    std::wstring wide = Widen(text);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // With this flag uId is a window handle. The pair of hwnd and uId identifies the tool, so
    // adding it and updating its text must use the same values.
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(window);
    tool.lpszText = wide.data();
    if (!FWindow) {
        INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&init);
        FWindow.Reset(::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr));
        // FTarget is still unchanged here, so the next Show tries the creation again and then adds
        // the tool.
        if (!FWindow)
            return;
    }
    // The same window as last time is already registered, and just its text is replaced.
    if (FTarget != window) {
        ::SendMessageW(FWindow.Get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        FTarget = window;
    } else {
        ::SendMessageW(FWindow.Get(), TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SendMessageW(FWindow.Get(), TTM_ACTIVATE, TRUE, 0);
}

void TToolTip::Relay(const MSG& msg)
{
    // The tip times its appearance from these mouse messages. Those sent to a child of the target
    // have another hwnd and are not passed on.
    if (FWindow && msg.hwnd == FTarget && msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
        ::SendMessageW(FWindow.Get(), TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

// Deactivates the tip but keeps its window and tool, so the next Show can simply switch it on
// again.
void TToolTip::Hide() { if (FWindow) ::SendMessageW(FWindow.Get(), TTM_ACTIVATE, FALSE, 0); }
