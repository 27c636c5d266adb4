#pragma once
#include "ui/Controls.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// Makes one windowed control accept files dragged from the shell, and reports
// each drop through OnDrop with the dropped paths in Files(). It catches
// WM_DROPFILES by replacing the control's window procedure; one TFileDrop per
// window, and only while that window lives.
class TFileDrop : public TComponent {
public:
    explicit TFileDrop(TComponent* owner);
    ~TFileDrop() override;

    const std::vector<std::string>& Files() const { return FFiles; }
    int FileCount() const { return FFileCount; }
    bool EnableDrop() const { return FEnableDrop; }
    // Ignored, and not kept, while no control is set.
    void SetEnableDrop(bool value);
    TWinControl* DropControl() const { return FDropControl; }
    // Attaching switches drops on; null detaches and restores the window. A
    // control whose window is not made yet is attached once it is.
    void SetDropControl(TWinControl* control);
    TNotifyEvent OnDrop;

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void WindowsCreated() override;

private:
    void AttachToControl();
    void DetachFromControl();
    LRESULT ControlWndProc(UINT message, WPARAM wParam, LPARAM lParam);
    void ReadDroppedFiles(HDROP drop);
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::vector<std::string> FFiles;
    int FFileCount = 0;
    bool FEnableDrop = false;
    TWinControl* FDropControl = nullptr;
    HWND FHandle = nullptr;
    WNDPROC FOldWndProc = nullptr;
};
