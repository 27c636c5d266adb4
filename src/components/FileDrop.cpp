#include "FileDrop.h"
#include "ui/Handles.h"
#include "ui/LayoutReader.h"

#include <shellapi.h>

namespace {
// The window property through which the replacement procedure finds its component.
constexpr const char* kProperty = "Quorvane.TFileDrop";
} // namespace

TFileDrop::TFileDrop(TComponent* owner) : TComponent(owner) {}

TFileDrop::~TFileDrop()
{
    if (FHandle) {
        ::SetWindowLongPtrA(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FOldWndProc));
        ::RemovePropA(FHandle, kProperty);
    }
    if (FDropControl && FHandle)
        ::DragAcceptFiles(FHandle, FALSE);
}

void TFileDrop::SetDropControl(TWinControl* control)
{
    if (control == FDropControl)
        return;
    if (FDropControl)
        DetachFromControl();
    if (control) {
        FDropControl = control;
        AttachToControl();
        SetEnableDrop(true);
    }
}

void TFileDrop::AttachToControl()
{
    FHandle = FDropControl->Handle();
    ::SetPropA(FHandle, kProperty, this);
    FOldWndProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(FHandle, GWLP_WNDPROC));
    ::SetWindowLongPtrA(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFileDrop::WndProc));
}

void TFileDrop::DetachFromControl()
{
    ::SetWindowLongPtrA(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FOldWndProc));
    ::RemovePropA(FHandle, kProperty);
    SetEnableDrop(false); // still reaches the window: the control is cleared only below
    FHandle = nullptr;
    FOldWndProc = nullptr;
    FDropControl = nullptr;
}

void TFileDrop::SetEnableDrop(bool value)
{
    if (!FDropControl)
        return;
    FEnableDrop = value;
    ::DragAcceptFiles(FHandle, value);
}

LRESULT CALLBACK TFileDrop::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<TFileDrop*>(::GetPropA(window, kProperty));
    if (!self)
        return ::DefWindowProcA(window, message, wParam, lParam);
    return self->ControlWndProc(message, wParam, lParam);
}

LRESULT TFileDrop::ControlWndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DROPFILES)
        return ::CallWindowProcA(FOldWndProc, FHandle, message, wParam, lParam);
    try {
        ReadDroppedFiles(reinterpret_cast<HDROP>(wParam));
    } catch (...) {
        HandleException(this);
    }
    return 0;
}

void TFileDrop::ReadDroppedFiles(HDROP drop)
{
    {
        // The drop is released before OnDrop runs, whatever happens while reading.
        const TOwned<HDROP, &::DragFinish> owned(drop);
        std::vector<char> buffer(128);
        FFiles.clear();
        FFileCount = static_cast<int>(::DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 128));
        for (int i = 0; i < FFileCount; ++i) {
            const UINT needed = ::DragQueryFileA(drop, static_cast<UINT>(i), nullptr, 0) + 1;
            if (buffer.size() < needed)
                buffer.resize(needed);
            ::DragQueryFileA(drop, static_cast<UINT>(i), buffer.data(), static_cast<UINT>(buffer.size()));
            FFiles.emplace_back(buffer.data());
        }
    }
    if (OnDrop)
        OnDrop(this);
}

void TFileDrop::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "EnableDrop") SetEnableDrop(value.IsTrue());
    else if (name == "DropControl") SetDropControl(reader.Reference<TWinControl>(value));
    else if (name == "OnDrop") OnDrop = reader.Notify(value);
    else TComponent::SetProperty(name, value, reader);
}
