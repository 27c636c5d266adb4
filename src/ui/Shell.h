#pragma once
#include "Handles.h"

#include <optional>
#include <string>

#include <shobjidl.h>

// The shell's folder picker, owned by `owner`: the picked folder's path, at
// any depth. Where the system has no picker (before Vista), or `browser`
// asks for it, the older folder browser.
std::optional<std::string> BrowseForFolder(HWND owner, const std::string& title, bool browser = false);

// Opens a web or mail address (or a file) as the shell would on a click.
void OpenAddress(const std::string& address);

// Progress on a window's taskbar button. Where the system offers no taskbar
// object, it does nothing.
class TTaskbarProgress {
public:
    void Show(HWND window, double fraction, bool error);
    void Clear(HWND window);

private:
    ITaskbarList3* List();

    TOwned<ITaskbarList3*, &ReleaseComObject<ITaskbarList3>> FList;
    bool FTried = false;
};

// A tooltip over one window, made when first needed. It learns of the mouse
// through Relay(), from the message loop: subclassing the window instead
// would cost every message to it (every repaint) a property lookup.
class TToolTip {
public:
    void Show(HWND window, const std::string& text);
    void Hide();
    void Relay(const MSG& msg);

private:
    TOwnedWindow FWindow;
    HWND FTarget = nullptr;
};
