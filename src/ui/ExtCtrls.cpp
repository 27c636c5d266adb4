/*
 * Draws panels, pictures, etched lines and progress bars, and runs timers. A panel is a real
 * window that reserves and paints its own border; the other three draw into a device context
 * handed to them, and the picture and bar ask for a repaint when what they show changes. A timer
 * gets its ticks through a message-only window that holds a pointer back to its object. Each
 * SetProperty takes the layout names it knows and passes the rest to its base class.
 */
#include "ExtCtrls.h"
#include "LayoutReader.h"
#include "Scaling.h"

// ---- TPanel

void TPanel::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.ClassName = L"Quorvane.TPanel";
}

LRESULT TPanel::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const int border = FBorderSingle ? ScaleToDpi(1, Dpi()) : 0;
    // Shrinking the proposed rectangle keeps the client area, and so the child controls, off the
    // strip that WM_NCPAINT fills below; both cases must use the same width.
    if (message == WM_NCCALCSIZE && border) {
        // The client rectangle is the first member of what either form of the message points to.
        auto* client = reinterpret_cast<RECT*>(lParam);
        ::InflateRect(client, -border, -border);
        return 0;
    }
    if (message == WM_NCPAINT && border) {
        // The colour the system draws a window's thin border in.
        const TWindowDC dc(Handle(), true);
        RECT frame{0, 0, Width(), Height()};
        // FrameRect draws one pixel thick, so a border of 2 takes two passes, the second one pixel
        // further in.
        for (int i = 0; i < border; ++i, ::InflateRect(&frame, -1, -1))
            ::FrameRect(dc.Get(), &frame, ::GetSysColorBrush(COLOR_WINDOWFRAME));
        return 0;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

void TPanel::PaintWindow(HDC dc)
{
    UINT edge = 0;
    if (FBevelOuter == TBevelCut::Lowered) edge |= BDR_SUNKENOUTER;
    if (FBevelOuter == TBevelCut::Raised) edge |= BDR_RAISEDOUTER;
    if (FBevelInner == TBevelCut::Lowered) edge |= BDR_SUNKENINNER;
    if (FBevelInner == TBevelCut::Raised) edge |= BDR_RAISEDINNER;
    // With the default cuts only BDR_RAISEDOUTER is set, a thin raised edge; with both cuts None
    // nothing is drawn.
    if (edge) {
        RECT client = ClientRect();
        ::DrawEdge(dc, &client, edge, BF_RECT);
    }
}

void TPanel::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    // The choice's index is cast straight to TBevelCut, so the names must stay in the enum's
    // order: bvLowered is 1, as is Lowered.
    const auto cut = [&] { return static_cast<TBevelCut>(reader.Choice(value, {"bvNone", "bvLowered", "bvRaised"})); };
    if (name == "BevelInner") FBevelInner = cut();
    else if (name == "BevelOuter") FBevelOuter = cut();
    else if (name == "BorderStyle") FBorderSingle = reader.Choice(value, {"bsNone", "bsSingle"}) == 1;
    else TWinControl::SetProperty(name, value, reader);
}

// ---- TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner) { FPicture.OnChange = [this] { Invalidate(); }; }

void TImage::Paint(HDC dc) { FPicture.Draw(dc, {0, 0, Width(), Height()}, FCenter, FTransparent, Dpi()); }

void TImage::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Center") FCenter = value.IsTrue();
    else if (name == "Transparent") FTransparent = value.IsTrue();
    else if (name == "Picture.Icon") FPicture.LoadIconResource(reader.String(value).c_str());
    else TGraphicControl::SetProperty(name, value, reader);
}

// ---- TBevel

void TBevel::Paint(HDC dc)
{
    RECT r{0, 0, Width(), Height()};
    ::DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
}

void TBevel::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Shape") reader.Choice(value, {"bsTopLine"});
    else TGraphicControl::SetProperty(name, value, reader);
}

// ---- TGauge

int TGauge::FilledWidth() const { return static_cast<int>(Width() * FPosition + 0.5); }

void TGauge::SetPosition(double value)
{
    value = value < 0 ? 0 : value > 1 ? 1 : value;
    // At width 200, going from 0.5 to 0.502 leaves 100 pixels filled and repaints nothing; 0.503
    // gives 101 and does.
    const int before = FilledWidth();
    FPosition = value;
    if (FilledWidth() != before)
        Invalidate(); // repaints only when a pixel changes
}

void TGauge::Paint(HDC dc)
{
    // The part right of the filled width is not painted here, so what lies beneath shows through.
    const RECT filled{0, 0, FilledWidth(), Height()};
    const TOwnedBrush brush(::CreateSolidBrush(ColorToRGB(Font().Color())));
    ::FillRect(dc, &filled, brush.Get());
}

// ---- hidden windows

HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, const wchar_t* title, DWORD exStyle, HWND parent,
                        void* self)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    // A class is registered once per name: a later call with the same name gets the first call's
    // window procedure, whatever `proc` it passes.
    if (!::GetClassInfoExW(instance, className, &wc)) {
        wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = instance;
        wc.lpszClassName = className;
        ::RegisterClassExW(&wc);
    }
    HWND window = ::CreateWindowExW(exStyle, className, title, WS_POPUP, 0, 0, 0, 0, parent, nullptr, instance, nullptr);
    // Set only after creation, so messages sent while the window is being made find a null
    // pointer, which a window procedure must allow for.
    if (window)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return window;
}

// ---- TTimer

TTimer::~TTimer() { if (FWindow) ::KillTimer(FWindow.Get(), 1); }

// Enabled again while it runs, it keeps its rhythm: what blinks while busy
// is told so at every file, which may come closer than its interval.
void TTimer::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    Update();
}

// The window is made when the timer first runs (a timer that starts off
// costs the program's start nothing), once its form's windows exist.
void TTimer::Update()
{
    // An interval of 0 or a missing handler counts as off. A handler assigned later takes effect
    // only when Update() runs again.
    const bool running = FEnabled && FInterval > 0 && OnTimer;
    if (!FWindow && running)
        FWindow.Reset(CreateHiddenWindow(L"Quorvane.TTimer", &TTimer::WndProc, L"", 0, HWND_MESSAGE, this));
    if (!FWindow)
        return;
    ::KillTimer(FWindow.Get(), 1);
    if (running)
        ::SetTimer(FWindow.Get(), 1, FInterval, nullptr);
}

LRESULT CALLBACK TTimer::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TTimer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_TIMER && self) {
        if (self->OnTimer)
            Guarded(self, [self] { self->OnTimer(self); });
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void TTimer::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    // Set directly, not through SetEnabled(): Interval and OnTimer may still be unread, and
    // WindowsCreated() calls Update() once all are known.
    if (name == "Enabled") FEnabled = value.IsTrue();
    else if (name == "Interval") FInterval = static_cast<unsigned>(reader.Integer(value));
    else if (name == "OnTimer") OnTimer = reader.Handler(value);
    else TComponent::SetProperty(name, value, reader);
}
