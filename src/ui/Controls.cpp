/*
 * Gives a tree of controls its windows, painting and mouse handling. A TWinControl has a window of
 * its own and lists its children in FControls without owning them; graphic controls have no
 * window, so their parent paints them, finds them under the mouse and hands them events in their
 * own coordinates. Messages enter at StaticWndProc, which finds the object and passes them to
 * WndProc, and from there to Paint, MouseMessage, ContextMenu or the default handling. Loaded must
 * record the layout's edges before ScaleTo computes from them, and CreateHandle makes a parent's
 * window before its children's.
 */
#include "Controls.h"
#include "LayoutReader.h"
#include "Menus.h"
#include "batch/Trace.h"
#include "WideString.h"

#include <windowsx.h>

#include <algorithm>

namespace {

// From a mouse message's key flags, plus Alt.
TShiftState ShiftFromKeys(WPARAM keys)
{
    TShiftState shift = 0;
    if (keys & MK_SHIFT) shift |= ssShift;
    if (keys & MK_CONTROL) shift |= ssCtrl;
    if (keys & MK_LBUTTON) shift |= ssLeft;
    if (keys & MK_RBUTTON) shift |= ssRight;
    if (keys & MK_MBUTTON) shift |= ssMiddle;
    // Mouse messages carry no flag for Alt; GetKeyState sets the high bit of its SHORT while a key
    // is down, which makes it negative.
    if (::GetKeyState(VK_MENU) < 0) shift |= ssAlt;
    return shift;
}

} // namespace

// ---- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) { FFont.OnChange = [this] { FontChanged(); }; }

// The parent holds plain pointers to its children, in FControls and as hover, press and capture
// targets; RemoveControl clears them all before they can dangle.
TControl::~TControl() { if (FParent) FParent->RemoveControl(this); }

// Keeps FParent and the parent's FControls in step: out of the old list first, then into the new
// one. Null leaves the control without a parent.
void TControl::SetParent(TWinControl* parent)
{
    if (FParent == parent)
        return;
    if (FParent)
        FParent->RemoveControl(this);
    FParent = parent;
    if (FParent)
        FParent->InsertControl(this);
}

// A layout parent that is not a window control casts to null, which leaves this control without a
// parent.
void TControl::SetParentComponent(TComponent* parent) { SetParent(dynamic_cast<TWinControl*>(parent)); }

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Once for the old place and once more after the change for the new one; otherwise the old
    // image would stay on the parent.
    Invalidate();
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    Invalidate();
}

void TControl::SetVisible(bool value)
{
    if (FVisible == value)
        return;
    FVisible = value;
    // Not Invalidate(), which does nothing for a hidden control: when hiding, FVisible is already
    // false here and the old image would never be erased.
    if (FParent)
        FParent->InvalidateRect(BoundsRect());
}

void TControl::SetCaption(const std::string& value)
{
    if (value == FCaption)
        return; // the batch sets its captions at every file: no repaint for the same text
    FCaption = value;
    Invalidate();
}

// Asks up the parent chain until a control has its own colour or there is no parent left.
TColor TControl::Color() const { return FParentColor && FParent ? FParent->Color() : FColor; }

void TControl::SetColor(TColor value)
{
    FColor = value;
    // An own colour ends the following of the parent's. A layout that sets ParentColor to true
    // after Color turns it on again.
    FParentColor = false;
    Invalidate();
}

// On a non-const control this gives the control a font of its own: while FParentFont is set, the
// parent's is copied in and the link is cut. A layout that sets only Font.Height so starts from
// the parent's font, but later changes to that one no longer arrive. Even a call that only reads
// has this effect.
TFont& TControl::Font()
{
    if (FParentFont) {
        FParentFont = false; // first: Assign tells the control, which asks for its font
        if (FParent)
            FFont.Assign(FParent->Font());
    }
    return FFont;
}

// The reference may be to the parent's font itself, not to a copy.
const TFont& TControl::Font() const { return FParentFont && FParent ? FParent->Font() : FFont; }

// Adds its own offset and lets the parent go on; the chain ends at the nearest window, which asks
// the system.
POINT TControl::ClientToScreen(POINT point) const
{
    if (!FParent)
        return point;
    return FParent->ClientToScreen({point.x + FLeft, point.y + FTop});
}

void TControl::Invalidate() { if (FParent && FVisible) FParent->InvalidateRect(BoundsRect()); }

void TControl::Click() { if (OnClick) OnClick(this); }

void TControl::DblClick() { if (OnDblClick) OnDblClick(this); }

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) { if (OnMouseMove) OnMouseMove(this, shift, x, y); }

// Positions, visibility and caption go straight into the fields, without the setters' repaints;
// Loaded then takes the bounds as the design. The results of Choice are cast to the enums, so
// those name lists must stay in step with TCursor and TAlign. A name not known here goes to the
// base class, which throws.
void TControl::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Left") FLeft = reader.Integer(value);
    else if (name == "Top") FTop = reader.Integer(value);
    else if (name == "Width") FWidth = reader.Integer(value);
    else if (name == "Height") FHeight = reader.Integer(value);
    else if (name == "Visible") FVisible = value.IsTrue();
    else if (name == "Caption") FCaption = reader.String(value);
    else if (name == "Color") SetColor(ColorFromName(reader.Identifier(value)));
    else if (name == "ParentColor") FParentColor = value.IsTrue();
    else if (name == "Font.Name") Font().SetName(reader.String(value));
    else if (name == "Font.Height") Font().SetHeight(reader.Integer(value));
    else if (name == "Font.Color") Font().SetColor(ColorFromName(reader.Identifier(value)));
    else if (name == "Font.Style") {
        unsigned style = 0;
        // The set is gathered whole before the font is touched, so an unknown item such as
        // fsItalic throws, naming "Font.Style fsItalic", with the style unchanged.
        for (const auto& item : reader.Set(value)) {
            if (item == "fsBold") style |= fsBold;
            else if (item == "fsUnderline") style |= fsUnderline;
            else UnknownProperty(name + " " + item);
        }
        Font().SetStyle(style);
    } else if (name == "Cursor") FCursor = static_cast<TCursor>(reader.Choice(value, {"crDefault", "crHandPoint"}));
    else if (name == "Align") FAlign = static_cast<TAlign>(reader.Choice(value, {"alNone", "alClient"}));
    else if (name == "PopupMenu") FPopupMenu = reader.Reference<TPopupMenu>(value);
    else if (name == "OnClick") OnClick = reader.Handler(value);
    else if (name == "OnDblClick") OnDblClick = reader.Handler(value);
    else if (name == "OnMouseDown") OnMouseDown = reader.Handler<TMouseEvent>(value, "mouse");
    else if (name == "OnMouseMove") OnMouseMove = reader.Handler<TMouseMoveEvent>(value, "mouse-move");
    else TComponent::SetProperty(name, value, reader);
}

// Keeps the edges as the layout gave them. Each ScaleTo starts from these and not from the current
// bounds, so rounding does not add up over several DPI changes.
void TControl::Loaded() { FDesign = {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }

void TControl::ScaleTo(int dpi)
{
    FDpi = dpi;
    FFont.SetDpi(dpi);
    // Edges rather than sizes: controls that meet at 96 dpi still meet.
    if (FParent && FAlign == TAlign::None) {
        // With Left 10 and Width 15 the right edge is 25, and a neighbour with Left 25 scales that
        // same number, so rounding opens no gap between them. The width is what remains between
        // the two scaled edges.
        const int left = ScaleToDpi(FDesign.Left, dpi), top = ScaleToDpi(FDesign.Top, dpi);
        SetBounds(left, top, ScaleToDpi(FDesign.Right, dpi) - left, ScaleToDpi(FDesign.Bottom, dpi) - top);
    }
}

// ---- TWinControl

TWinControl::~TWinControl()
{
    // Windows destroys child windows along with their parent. A system control's messages do not
    // pass through StaticWndProc, so it would not learn of that and would keep a dead handle.
    for (TControl* control : FControls)
        if (auto* child = dynamic_cast<TWinControl*>(control); child && child->Parent() == this)
            child->DestroyHandle(); // before this window takes the child windows with it
    DestroyHandle();
}

void TWinControl::DestroyHandle()
{
    if (!FHandle)
        return;
    // The handle and the window's pointer to this object are cleared first, so that messages sent
    // during DestroyWindow go to DefWindowProc and not into an object that may be half destroyed.
    HWND window = FHandle.Release();
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

void TWinControl::InsertControl(TControl* control) { FControls.push_back(control); }

void TWinControl::RemoveControl(TControl* control)
{
    // Erases the control and drops it as the target of a drag, hover or click, so the next mouse
    // message cannot reach it.
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
    if (FCaptured == control) FCaptured = nullptr;
    if (FMouseOver == control) FMouseOver = nullptr;
    if (FPressed == control) FPressed = nullptr;
}

void TWinControl::CreateParams(TCreateParams& params)
{
    params.ClassStyle = CS_DBLCLKS;
    params.Style = WS_CHILD | WS_CLIPSIBLINGS | (Visible() ? WS_VISIBLE : 0);
    // The parent's window has to exist by now, which is why CreateHandle makes its own window
    // before it turns to the children.
    if (Parent())
        params.Parent = Parent()->Handle();
}

void TWinControl::CreateHandle()
{
    TCreateParams params;
    CreateParams(params);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A system control (a button, an edit field) keeps its own window procedure.
    FSystemControl = ::GetClassInfoExW(nullptr, params.ClassName, &wc);
    // The class is registered once, by the first window that uses its name; later windows find it,
    // and their ClassStyle then has no effect.
    if (!FSystemControl && !::GetClassInfoExW(instance, params.ClassName, &wc)) {
        // The lookups above were given the same structure, so its size is set again before
        // registering.
        wc.cbSize = sizeof wc;
        wc.style = params.ClassStyle;
        wc.lpfnWndProc = &TWinControl::StaticWndProc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // No icon: a form gives its window one (TForm::ShowIcon).
        wc.lpszClassName = params.ClassName;
        if (!::RegisterClassExW(&wc))
            throw std::runtime_error("cannot register window class " + Narrow(params.ClassName));
        QV_TRACE("class %s", Name().c_str());
    }
    // The last argument comes back in WM_NCCREATE, where StaticWndProc ties the window to this
    // object before CreateWindowExW returns.
    const HWND window = ::CreateWindowExW(params.ExStyle, params.ClassName, Widen(Caption()).c_str(), params.Style,
                                          FLeft, FTop, FWidth, FHeight, params.Parent,
                                          reinterpret_cast<HMENU>(params.Id), instance, this);
    if (!window)
        throw std::runtime_error("cannot create the window of " + Name());
    QV_TRACE("window %s", Name().c_str());
    // A system control never runs StaticWndProc, so its handle is stored here, and it has to be
    // told which font to draw with.
    if (FSystemControl) {
        FHandle.Reset(window);
        SetSystemFont();
    }
    // Before the children have windows: their new bounds are only stored, and each window is then
    // created at its final size.
    AlignControls();
    for (TControl* control : FControls)
        if (auto* child = dynamic_cast<TWinControl*>(control))
            child->CreateHandle();
}

// A system control's window gets the control's font.
void TWinControl::SetSystemFont()
{
    // WM_SETFONT passes a handle that the control goes on using without owning it, so ScaleTo
    // sends it again after a DPI change.
    if (FSystemControl && FHandle)
        ::SendMessageW(FHandle.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), TRUE);
}

void TWinControl::AlignControls()
{
    if (!FHandle)
        return;
    // Client-aligned children fill the whole client area, each over the others; ScaleTo leaves
    // their bounds to this method.
    const RECT client = ClientRect();
    for (TControl* control : FControls)
        if (control->Align() == TAlign::Client)
            control->SetBounds(0, 0, client.right, client.bottom);
}

void TWinControl::ScaleTo(int dpi)
{
    TControl::ScaleTo(dpi);
    // Has the system work out the frame again before AlignControls below reads the client area.
    if (FHandle) // the frame may follow the DPI
        ::SetWindowPos(FHandle.Get(), nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    for (TControl* control : FControls)
        control->ScaleTo(dpi);
    AlignControls();
    SetSystemFont();
    Invalidate();
}

LRESULT CALLBACK TWinControl::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_NCCREATE has stored the pointer, and again once DestroyHandle has cleared it.
    // A top-level window gets WM_GETMINMAXINFO even before WM_NCCREATE; such messages take the
    // default path below.
    auto* self = reinterpret_cast<TWinControl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->FHandle.Reset(window);
    }
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Release rather than Reset, so the handle is given up without destroying the window a
        // second time. This is the last message a window gets.
        self->FHandle.Release(); // the system has destroyed it
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        return self->WndProc(message, wParam, lParam);
    } catch (...) {
        HandleException(self);
        return 0;
    }
}

LRESULT TWinControl::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW(FHandle.Get(), message, wParam, lParam);
}

LRESULT TWinControl::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        ::GetClientRect(FHandle.Get(), &client);
        const TOwnedBrush brush(::CreateSolidBrush(ColorToRGB(Color())));
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush.Get());
        // Nonzero says the background is done; the window class has no brush of its own.
        return 1;
    }
    case WM_PAINT:
        Paint();
        return 0;
    case WM_SETCURSOR:
        // A child window passes this message up to its parent, so wParam is compared to be sure
        // the mouse is over this window itself.
        if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == FHandle.Get()) {
            POINT point;
            ::GetCursorPos(&point);
            ::ScreenToClient(FHandle.Get(), &point);
            if (ControlAt(point)->Cursor() == TCursor::HandPoint) {
                ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
                return TRUE;
            }
        }
        // On to DefWindowProc, which sets the class's arrow.
        break;
    case WM_MOUSELEAVE:
        TrackMouse(nullptr);
        return 0;
    case WM_COMMAND:
        // lParam is the window of the control that sent a notification, with the code in the high
        // word of wParam; it is zero for menus and accelerators, which go to Command.
        if (lParam) {
            for (TControl* control : FControls)
                if (auto* child = dynamic_cast<TWinControl*>(control);
                    child && child->FHandle.Get() == reinterpret_cast<HWND>(lParam)) {
                    child->Notify(HIWORD(wParam));
                    return 0;
                }
        }
        Command(LOWORD(wParam));
        return 0;
    case WM_WINDOWPOSCHANGED: {
        // Moved or sized by anyone (the system too): the bounds follow the window.
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // Windows parks a minimised window far off the screen, and those coordinates must not
        // replace the real ones.
        if (::IsIconic(FHandle.Get()))
            break; // a minimised window's place is not its own
        if (!(pos->flags & SWP_NOMOVE)) {
            FLeft = pos->x;
            FTop = pos->y;
        }
        if (!(pos->flags & SWP_NOSIZE)) {
            FWidth = pos->cx;
            FHeight = pos->cy;
        }
        // DefWindowProc must still see the message: it makes WM_MOVE and WM_SIZE from it.
        break;
    }
    case WM_CONTEXTMENU:
        if (ContextMenu(lParam))
            return 0;
        break;
    default:
        // The range ends at the right button's double click, so middle-button and wheel messages
        // take the default path.
        if (message >= WM_MOUSEFIRST && message <= WM_RBUTTONDBLCLK && MouseMessage(message, wParam, lParam))
            return 0;
    }
    return DefaultHandler(message, wParam, lParam);
}

// Searches from the last child to the first, the reverse of the painting order, so the control
// drawn on top is found first. Child windows are skipped since they get their own messages; with
// no hit the window itself is the answer, never null.
TControl* TWinControl::ControlAt(POINT point)
{
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* control = *it;
        const RECT bounds = control->BoundsRect();
        if (dynamic_cast<TGraphicControl*>(control) && control->Visible() && ::PtInRect(&bounds, point))
            return control;
    }
    return this;
}

void TWinControl::TrackMouse(TControl* over)
{
    if (over == FMouseOver)
        return;
    if (FMouseOver)
        FMouseOver->MouseLeave();
    FMouseOver = over;
    if (over) {
        // Windows reports a leave only when asked, and one request serves for one WM_MOUSELEAVE,
        // so it is made anew for each control entered.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, FHandle.Get(), 0};
        ::TrackMouseEvent(&track);
        over->MouseEnter();
    }
}

bool TWinControl::MouseMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The coordinates are signed: while the mouse is captured, 5 pixels left of the window arrives
    // as 0xFFFB, which must read as -5 and not 65531.
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (message == WM_MOUSEMOVE)
        TrackMouse(ControlAt(point));
    // The pressed control keeps the mouse until every button is up, even when
    // the capture is taken away (a new console window can do that): a drag's
    // coordinates must not jump from one control to another.
    if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && message == WM_MOUSEMOVE)
        FCaptured = nullptr;
    // The hover above follows the pointer even during a drag, but the events go to the control
    // that was pressed.
    TControl* target = FCaptured ? FCaptured : ControlAt(point);
    // Into the target's own coordinates: the point (50, 30) on a label at (40, 20) becomes (10,
    // 10). The window's own Left and Top are relative to its parent, so they do not count here.
    const int x = point.x - (target == this ? 0 : target->Left());
    const int y = point.y - (target == this ? 0 : target->Top());
    TShiftState shift = ShiftFromKeys(wParam);
    // Buttons pressed somewhere else (outside the window, or to close a menu)
    // are not this window's: only a press here starts a drag.
    if (message == WM_MOUSEMOVE && !FCaptured)
        shift &= ~(ssLeft | ssRight | ssMiddle);

    const bool right = message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_RBUTTONDBLCLK;
    const TMouseButton button = right ? TMouseButton::Right : TMouseButton::Left;
    switch (message) {
    case WM_MOUSEMOVE:
        target->MouseMove(shift, x, y);
        return true;
    case WM_LBUTTONDBLCLK:
        // Windows sends a double click in place of the second press, so it also counts as one: the
        // order is Click, DblClick, MouseDown and, at the release, Click again.
        target->DblClick();
        [[fallthrough]];
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
        FCaptured = target;
        if (!right)
            FPressed = target;
        ::SetCapture(FHandle.Get());
        target->MouseDown(button, shift, x, y);
        return true;
    case WM_LBUTTONUP: case WM_RBUTTONUP: {
        // wParam holds the buttons still down. With left and right both pressed, letting go of one
        // keeps the capture until the other is up as well.
        if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) {
            FCaptured = nullptr;
            ::ReleaseCapture();
        }
        const bool inside = x >= 0 && y >= 0 && x < target->Width() && y < target->Height();
        // A click needs the left press and the release on the same control, with the pointer still
        // inside it; a drag that ends outside makes none.
        if (!right && FPressed == target && inside) {
            // Cleared before the handler runs, since that may open a dialog and process further
            // mouse messages.
            FPressed = nullptr;
            target->Click();
        }
        return !right; // a right-button release goes on to DefWindowProc, which makes WM_CONTEXTMENU
    }
    default:
        return false;
    }
}

bool TWinControl::ContextMenu(LPARAM lParam)
{
    POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    TControl* over = this;
    // Tested on the whole lParam, before the coordinates are used: the keyboard's -1 would read as
    // the point (-1, -1).
    if (lParam == -1) {
        screen = ClientToScreen({0, 0}); // from the keyboard: at the window's corner
    } else {
        POINT client = screen;
        ::ScreenToClient(FHandle.Get(), &client);
        over = ControlAt(client);
    }
    // The control under the mouse comes first; without a menu of its own it gets the window's.
    TPopupMenu* menu = over->PopupMenu() ? over->PopupMenu() : PopupMenu();
    if (!menu)
        return false; // DefWindowProc hands it to the parent
    menu->Popup(screen.x, screen.y, FHandle.Get());
    return true;
}

void TWinControl::Paint()
{
    QV_TRACE("paint %s", Name().c_str());
    PAINTSTRUCT ps;
    // BeginPaint sends WM_ERASEBKGND when the background needs it, so the drawing below goes over
    // a filled background.
    HDC dc = ::BeginPaint(FHandle.Get(), &ps);
    PaintWindow(dc);
    for (TControl* control : FControls) {
        auto* graphic = dynamic_cast<TGraphicControl*>(control);
        const RECT bounds = control->BoundsRect();
        // The update region, not its bounding box: a label at the top and one at
        // the bottom do not repaint the picture between them.
        if (!graphic || !control->Visible() || !::RectVisible(dc, &bounds))
            continue;
        // Clipping comes before the shift because both use the current origin: once moved to (40,
        // 20), the same bounds would clip 40 and 20 pixels too far on. Restoring undoes both,
        // along with whatever fonts or colours the control selected, before the next one is
        // painted.
        const int saved = ::SaveDC(dc);
        ::IntersectClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
        ::OffsetViewportOrgEx(dc, bounds.left, bounds.top, nullptr);
        graphic->Paint(dc);
        ::RestoreDC(dc, saved);
    }
    ::EndPaint(FHandle.Get(), &ps);
    QV_TRACE("painted %s", Name().c_str());
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    // Stored even without a window; CreateHandle uses these values later.
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    if (!FHandle)
        return;
    // Moving a window to where it is already is a round trip to Wine's server for nothing.
    RECT now;
    ::GetWindowRect(FHandle.Get(), &now);
    // GetWindowRect answers in screen coordinates, but a child's left and top count from its
    // parent's client area. The rectangle is mapped as two points.
    if (::GetWindowLongW(FHandle.Get(), GWL_STYLE) & WS_CHILD)
        ::MapWindowPoints(HWND_DESKTOP, ::GetParent(FHandle.Get()), reinterpret_cast<POINT*>(&now), 2);
    if (now.left != left || now.top != top || now.right - now.left != width || now.bottom - now.top != height)
        ::SetWindowPos(FHandle.Get(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::SetVisible(bool value)
{
    if (Visible() == value)
        return;
    TControl::SetVisible(value);
    // A top-level window is shown with SW_SHOWNORMAL, which also restores it when minimised or
    // maximised; a child is just shown.
    if (FHandle)
        ::ShowWindow(FHandle.Get(), !value ? SW_HIDE : Parent() ? SW_SHOW : SW_SHOWNORMAL);
}

void TWinControl::SetCaption(const std::string& value)
{
    TControl::SetCaption(value);
    if (FHandle)
        ::SetWindowTextW(FHandle.Get(), Widen(value).c_str());
}

POINT TWinControl::ClientToScreen(POINT point) const
{
    ::ClientToScreen(FHandle.Get(), &point);
    return point;
}

void TWinControl::Invalidate() { if (FHandle) ::InvalidateRect(FHandle.Get(), nullptr, TRUE); }

// The rectangle is in client coordinates, as BoundsRect of a child gives it. TRUE has the
// background erased first, so old text does not show through the new.
void TWinControl::InvalidateRect(const RECT& rect) { if (FHandle) ::InvalidateRect(FHandle.Get(), &rect, TRUE); }

RECT TWinControl::ClientRect() const
{
    // Starts as zeros, so a failing call gives an empty rectangle and not stray numbers.
    RECT client{};
    ::GetClientRect(FHandle.Get(), &client);
    return client;
}
