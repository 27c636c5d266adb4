#pragma once
#include "Component.h"
#include "Graphics.h"
#include "Handles.h"
#include "Scaling.h"

#include <vector>

class TPopupMenu;
class TWinControl;

enum class TMouseButton { Left, Right };

// Buttons and keys held during a mouse event.
using TShiftState = unsigned;
enum : TShiftState { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };

using TMouseEvent = std::function<void(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent* sender, TShiftState shift, int x, int y)>;

enum class TCursor { Default, HandPoint };
enum class TAlign { None, Client };

// Something with a place on a parent window: windowed or drawn by its parent.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    void SetParent(TWinControl* parent);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    virtual void SetBounds(int left, int top, int width, int height);
    RECT BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    const std::string& Caption() const { return FCaption; }
    virtual void SetCaption(const std::string& value);
    TColor Color() const;
    void SetColor(TColor value);
    // Changing it stops the control from following its parent's font.
    TFont& Font();
    const TFont& Font() const;
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value) { FCursor = value; }
    TAlign Align() const { return FAlign; }
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    virtual POINT ClientToScreen(POINT point) const;

    // Repaints the control's area.
    virtual void Invalidate();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;

    // Mouse input, in the control's own coordinates; parents route it here.
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}

    // The DPI the control is laid out at, and laying it out at another: its
    // place and font follow from the ones its layout gives at 96 dpi. A
    // window without a parent keeps its place, in physical pixels.
    int Dpi() const { return FDpi; }
    virtual void ScaleTo(int dpi);

    void SetParentComponent(TComponent* parent) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void Loaded() override;

protected:
    virtual void FontChanged() { Invalidate(); }

    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = TAlign::None;

private:
    TWinControl* FParent = nullptr;
    bool FVisible = true;
    std::string FCaption;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    bool FParentFont = true;
    TFont FFont;
    TCursor FCursor = TCursor::Default;
    TPopupMenu* FPopupMenu = nullptr;
    TRect FDesign; // the place the layout gives, at 96 dpi
    int FDpi = kDesignDpi;
};

// A control without a window of its own: its parent paints it and hands it
// the mouse input that falls on it.
class TGraphicControl : public TControl {
public:
    using TControl::TControl;
    virtual void Paint(HDC dc) = 0;
};

// A control with a window, made with its parent's by CreateHandle().
class TWinControl : public TControl {
public:
    using TControl::TControl;
    ~TWinControl() override;

    HWND Handle() const { return FHandle.Get(); }
    bool HandleAllocated() const { return static_cast<bool>(FHandle); }
    const std::vector<TControl*>& Controls() const { return FControls; }

    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool value) override;
    void SetCaption(const std::string& value) override;
    void ScaleTo(int dpi) override;
    POINT ClientToScreen(POINT point) const override;
    void Invalidate() override;
    // Repaints one rectangle of the client area (a drawn child's place).
    void InvalidateRect(const RECT& rect);
    RECT ClientRect() const;

    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);

protected:
    struct TCreateParams {
        const wchar_t* ClassName = L"";
        UINT ClassStyle = 0;
        DWORD Style = 0;
        DWORD ExStyle = 0;
        HWND Parent = nullptr;
        UINT_PTR Id = 0; // a child's control id
    };
    // Makes the window, then its children's.
    void CreateHandle();
    virtual void CreateParams(TCreateParams& params);
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam);
    // Paints what is the window's own (after the background, before drawn children).
    virtual void PaintWindow(HDC) {}
    void DestroyHandle();
    // A notification from this system control (WM_COMMAND's code), or a
    // command with no control (`id`) for this window.
    virtual void Notify(WORD /*code*/) {}
    virtual void Command(WORD /*id*/) {}

private:
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void AlignControls();
    void SetSystemFont();
    void Paint();
    bool MouseMessage(UINT message, WPARAM wParam, LPARAM lParam);
    TControl* ControlAt(POINT point);
    void TrackMouse(TControl* over);
    bool ContextMenu(LPARAM lParam);

    TOwnedWindow FHandle;
    bool FSystemControl = false; // a button or edit field, with the system's window procedure
    std::vector<TControl*> FControls;
    TControl* FCaptured = nullptr; // the pressed control keeps the mouse until release
    TControl* FMouseOver = nullptr;
    TControl* FPressed = nullptr;
};
