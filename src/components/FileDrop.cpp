#include "FileDrop.h"
#include "ui/Handles.h"
#include "ui/LayoutReader.h"
#include "ui/WideString.h"

#include <shellapi.h>

namespace {
// The window property through which the replacement procedure finds its component.
constexpr const wchar_t* kProperty = L"Quorvane.TFileDrop";

// What DragAcceptFiles does, without loading the shell at start for it: the
// shell is needed only once something is dropped.
void AcceptDroppedFiles(HWND window, bool accept)
{
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, accept ? style | WS_EX_ACCEPTFILES : style & ~WS_EX_ACCEPTFILES);
}

// The shell drops full paths. Wine fills a drop that has no usable entry
// from memory it never wrote, and what is read there is no file's name.
bool IsDroppedPath(std::wstring_view name)
{
    const auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    const bool drive = name.size() >= 3 && letter(name[0]) && name[1] == L':' && name[2] == L'\\';
    const bool share = name.size() >= 3 && name[0] == L'\\' && name[1] == L'\\';
    if (!drive && !share)
        return false;
    for (const wchar_t c : name)
        if (c < 0x20)
            return false;
    return true;
}
} // namespace

TFileDrop::TFileDrop(TComponent* owner) : TComponent(owner) {}

TFileDrop::~TFileDrop()
{
    if (FHandle) {
        ::SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FOldWndProc));
        ::RemovePropW(FHandle, kProperty);
    }
    if (FDropControl && FHandle)
        AcceptDroppedFiles(FHandle, false);
}

void TFileDrop::SetDropControl(TWinControl* control)
{
    if (control == FDropControl)
        return;
    if (FDropControl)
        DetachFromControl();
    FDropControl = control;
    if (control && control->HandleAllocated())
        WindowsCreated();
}

void TFileDrop::WindowsCreated()
{
    if (FHandle || !FDropControl)
        return;
    AttachToControl();
    SetEnableDrop(true);
}

void TFileDrop::AttachToControl()
{
    FHandle = FDropControl->Handle();
    ::SetPropW(FHandle, kProperty, this);
    FOldWndProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(FHandle, GWLP_WNDPROC));
    ::SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFileDrop::WndProc));
}

void TFileDrop::DetachFromControl()
{
    if (!FHandle) { // never attached: its window was not made
        FDropControl = nullptr;
        return;
    }
    ::SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FOldWndProc));
    ::RemovePropW(FHandle, kProperty);
    SetEnableDrop(false); // still reaches the window: the control is cleared only below
    FHandle = nullptr;
    FOldWndProc = nullptr;
    FDropControl = nullptr;
}

void TFileDrop::SetEnableDrop(bool value)
{
    if (!FHandle)
        return;
    FEnableDrop = value;
    AcceptDroppedFiles(FHandle, value);
}

LRESULT CALLBACK TFileDrop::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<TFileDrop*>(::GetPropW(window, kProperty));
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->ControlWndProc(message, wParam, lParam);
}

LRESULT TFileDrop::ControlWndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DROPFILES)
        return ::CallWindowProcW(FOldWndProc, FHandle, message, wParam, lParam);
    Guarded(this, [&] { ReadDroppedFiles(reinterpret_cast<HDROP>(wParam)); });
    return 0;
}

void TFileDrop::ReadDroppedFiles(HDROP drop)
{
    {
        // The drop is released before OnDrop runs, whatever happens while reading.
        const TOwned<HDROP, &::DragFinish> owned(drop);
        // The wide form: a name the ANSI code page cannot hold still arrives whole.
        std::vector<wchar_t> buffer(128);
        FFiles.clear();
        FFileCount = static_cast<int>(::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 128));
        for (int i = 0; i < FFileCount; ++i) {
            const UINT needed = ::DragQueryFileW(drop, static_cast<UINT>(i), nullptr, 0) + 1;
            if (buffer.size() < needed)
                buffer.resize(needed);
            const UINT length =
                ::DragQueryFileW(drop, static_cast<UINT>(i), buffer.data(), static_cast<UINT>(buffer.size()));
            // A name that cannot be read is left out, never taken for the one before it.
            const std::wstring_view name(buffer.data(), length);
            if (needed > 1 && length > 0 && IsDroppedPath(name))
                FFiles.push_back(Narrow(name));
        }
    }
    if (OnDrop)
        OnDrop(this);
}

void TFileDrop::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "EnableDrop") SetEnableDrop(value.IsTrue());
    else if (name == "DropControl") SetDropControl(reader.Reference<TWinControl>(value));
    else if (name == "OnDrop") OnDrop = reader.Handler(value);
    else TComponent::SetProperty(name, value, reader);
}
