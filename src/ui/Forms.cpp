#include "Forms.h"
#include "Dpi.h"
#include "StdCtrls.h"
#include "batch/Trace.h"
#include "WideString.h"

#include <algorithm>
#include <utility>

// ---- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    SetVisible(false); // shown by Show(), or by Run() for the main form
    if (auto* app = dynamic_cast<TApplication*>(owner); app && !app->MainForm())
        app->SetMainForm(this);
}

TForm::~TForm()
{
    TApplication* app = Application();
    if (Modal() && app)
        app->EndModal(true, this);
    DestroyComponents(); // while this window still exists
    if (app && app->MainForm() == this)
        app->SetMainForm(nullptr);
}

void TForm::ReadLayout(const char* resource, const TEventTable& events,
                       std::span<const TComponentClass> moreClasses)
{
    const HMODULE module = ::GetModuleHandleA(nullptr);
    const HRSRC found = ::FindResourceA(module, resource, MAKEINTRESOURCEA(10)); // RT_RCDATA
    if (!found)
        throw std::runtime_error(std::string("no layout resource ") + resource);
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    ReadLayoutText(std::string_view(text, ::SizeofResource(module, found)), events, moreClasses);
}

void TForm::ReadLayoutText(std::string_view text, const TEventTable& events,
                           std::span<const TComponentClass> moreClasses)
{
    const auto parsed = ParseLayout(text);
    QV_TRACE("layout-parsed %s", Name().c_str());
    TLayoutReader(*this, events, moreClasses).Read(parsed);
}

void TForm::CreateHandle(TIcon icon)
{
    // The monitor's DPI before the window exists: a new hidden window would
    // tell the main monitor's.
    RECT opening{Left(), Top(), Left() + Width(), Top() + Height()};
    if (FScreenCenter) {
        const POINT middle{::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2};
        opening = {middle.x, middle.y, middle.x + 1, middle.y + 1};
    }
    ScaleTo(MonitorDpi(opening));
    QV_TRACE("dpi %s", Name().c_str());
    TWinControl::CreateHandle();
    if (icon == TIcon::Now)
        ShowIcon();
    for (const auto& component : Components())
        component->WindowsCreated();
}

void TForm::ShowIcon()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
        const int size = ::GetSystemMetrics(metric);
        // Shared: the system keeps it for the process, for every window that shows it.
        const HANDLE image = ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_SHARED);
        ::SendMessageW(Handle(), WM_SETICON, which, reinterpret_cast<LPARAM>(image));
    }
}

void TForm::ScaleTo(int dpi)
{
    if (dpi == Dpi())
        return;
    if (FClientWidth >= 0 && FClientHeight >= 0) { // first: the controls align to the client area
        const SIZE frame = FrameSize(dpi);
        SetBounds(Left(), Top(), frame.cx, frame.cy);
    }
    TWinControl::ScaleTo(dpi);
}

void TForm::DoCreate()
{
    if (OnCreate)
        Guarded(this, [this] { OnCreate(this); });
}

void TForm::CreateParams(TCreateParams& params)
{
    params.ClassName = L"Quorvane.TForm";
    params.ClassStyle = CS_DBLCLKS;
    params.Style = WS_POPUP | WS_CLIPCHILDREN;
    if (FBorderStyle == TBorderStyle::Dialog) {
        params.Style |= WS_CAPTION | WS_SYSMENU;
        params.ExStyle = WS_EX_DLGMODALFRAME;
    }
}

SIZE TForm::FrameSize(int dpi)
{
    TCreateParams params;
    CreateParams(params);
    RECT r{0, 0, ScaleToDpi(FClientWidth, dpi), ScaleToDpi(FClientHeight, dpi)};
    AdjustWindowRectForDpi(r, params.Style, params.ExStyle, dpi);
    return {r.right - r.left, r.bottom - r.top};
}

void TForm::Loaded()
{
    TWinControl::Loaded();
    if (FClientWidth >= 0 && FClientHeight >= 0) {
        const SIZE frame = FrameSize(Dpi());
        SetBounds(Left(), Top(), frame.cx, frame.cy);
    }
}

void TForm::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "BorderStyle") FBorderStyle = static_cast<TBorderStyle>(reader.Choice(value, {"bsNone", "bsDialog"}));
    else if (name == "Position") FScreenCenter = reader.Choice(value, {"poDesigned", "poScreenCenter"}) == 1;
    else if (name == "ClientWidth") FClientWidth = reader.Integer(value);
    else if (name == "ClientHeight") FClientHeight = reader.Integer(value);
    else if (name == "OnCreate") OnCreate = reader.Handler(value);
    else if (name == "OnDestroy") OnDestroy = reader.Handler(value);
    else if (name == "OnCloseQuery") OnCloseQuery = reader.Handler<TCloseQueryEvent>(value, "close-query");
    else TWinControl::SetProperty(name, value, reader);
}

void TForm::BeforeDestruction()
{
    if (OnDestroy)
        Guarded(this, [this] { OnDestroy(this); });
}

void TForm::Show()
{
    if (FScreenCenter)
        SetBounds((::GetSystemMetrics(SM_CXSCREEN) - Width()) / 2, (::GetSystemMetrics(SM_CYSCREEN) - Height()) / 2,
                  Width(), Height());
    SetVisible(true);
    ::ShowWindow(Handle(), SW_SHOWNORMAL); // the window may be new, or the flag may come from the layout
}

void TForm::ShowModal(TModalDoneEvent done)
{
    TApplication* app = Application();
    TForm* owner = app ? app->MainForm() : nullptr;
    HWND ownerWindow = owner && owner != this ? owner->Handle() : nullptr;
    // Owned by the main form: it stays above it, also when that one is topmost.
    ::SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWindow));
    FModalDone = std::move(done);
    if (app)
        app->BeginModal(true, this);
    Show();
    ::SetForegroundWindow(Handle());
    FocusFirstControl();
}

void TForm::FocusFirstControl() { if (HWND first = ::GetNextDlgTabItem(Handle(), nullptr, FALSE)) ::SetFocus(first); }

void TForm::SetModalResult(TModalResult result)
{
    if (!FModalDone)
        return;
    TModalDoneEvent done = std::move(FModalDone);
    FModalDone = nullptr;
    // The owner comes back first (unless another box still holds it), so
    // that it, not another program, is activated.
    if (TApplication* app = Application())
        app->EndModal(true, this);
    Hide();
    done(result);
}

TButton* TForm::DefaultButton() const
{
    for (TControl* control : Controls())
        if (auto* button = dynamic_cast<TButton*>(control); button && button->Default())
            return button;
    return nullptr;
}

// Enter and Esc, from the dialog keys, and the buttons without a control of their own.
void TForm::Command(WORD id)
{
    if (id == IDOK) {
        if (TButton* button = DefaultButton())
            button->Click();
    } else if (id == IDCANCEL) {
        SetModalResult(mrCancel);
    }
}

void TForm::Hide() { SetVisible(false); }

void TForm::Close()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    if (!canClose)
        return;
    Hide();
    TApplication* app = Application();
    if (app && app->MainForm() == this)
        app->Terminate(); // the window itself goes only after the message loop has ended
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        if (Modal())
            SetModalResult(mrCancel);
        else
            Close();
        return 0;
    case WM_NCPAINT: // a borderless form has nothing around its client area
        if (FBorderStyle == TBorderStyle::None)
            return 0;
        break;
    case DM_GETDEFID:
        if (DefaultButton())
            return MAKELONG(IDOK, DC_HASDEFID);
        break;
    case WM_GETDPISCALEDSIZE: // asked before WM_DPICHANGED: the size it suggests is ours
        if (FClientWidth >= 0 && FClientHeight >= 0) {
            *reinterpret_cast<SIZE*>(lParam) = FrameSize(static_cast<int>(wParam));
            return TRUE;
        }
        break;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the DPI is the message's (the
        // window's own may not have changed yet), the place the suggested one.
        ScaleTo(LOWORD(wParam));
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    DestroyComponents(); // runs each form's OnDestroy, last made first
    if (FComInitialized)
        ::CoUninitialize();
}

void TApplication::InitializeCom()
{
    if (!FComInitialized)
        FComInitialized = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

HWND TApplication::Handle() const
{
    return FMainForm && FMainForm->HandleAllocated() ? FMainForm->Handle() : nullptr;
}

void TApplication::Run()
{
    if (FMainForm && FMainForm->Visible())
        FMainForm->Show();
    QV_TRACE("shown");
    bool started = false;
    for (MSG msg;;) {
        // Work the window does not need in order to appear waits until it has.
        if (!started && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            started = true;
            if (OnStarted)
                Guarded(this, OnStarted);
            continue;
        }
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0)
            return;
#ifdef QUORVANE_TRACE
        const ULONGLONG began = ::GetTickCount64();
        Dispatch(msg);
        if (const ULONGLONG took = ::GetTickCount64() - began; took >= 50)
            QV_TRACE("message %#x took %llu ms", msg.message, took);
#else
        Dispatch(msg);
#endif
    }
}

void TApplication::Dispatch(MSG& msg)
{
    if (OnMessage)
        OnMessage(msg);
    for (auto it = FModalForms.rbegin(); it != FModalForms.rend(); ++it)
        if ((*it)->HandleAllocated() && ::IsDialogMessageW((*it)->Handle(), &msg))
            return;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

void TApplication::BeginModal(bool disablesMainForm, TForm* form)
{
    if (form)
        FModalForms.push_back(form);
    ++FModal;
    if (disablesMainForm && ++FDisabling == 1 && Handle())
        ::EnableWindow(Handle(), FALSE);
}

void TApplication::EndModal(bool disablesMainForm, TForm* form)
{
    FModalForms.erase(std::remove(FModalForms.begin(), FModalForms.end(), form), FModalForms.end());
    --FModal;
    if (disablesMainForm && Handle())
        ::EnableWindow(Handle(), --FDisabling == 0);
    if (FModal == 0 && OnModalEnded)
        OnModalEnded();
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

void TApplication::ShowException(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && text.back() != '.')
        text += '.';
    MessageBox(text, FTitle, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags)
{
    const TModalScope modal(this, true);
    return ::MessageBoxW(Handle(), Widen(text).c_str(), Widen(caption).c_str(), flags);
}

void TApplication::ShowMessage(const std::string& text) { MessageBox(text, FTitle, MB_OK); }

// ---- errors at the edge of window procedures and events

void HandleException(TComponent* source) noexcept
{
    try {
        std::string message;
        try {
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "Unexpected error";
        }
        if (TApplication* app = source ? source->Application() : nullptr)
            app->ShowException(message);
        else
            ::MessageBoxW(nullptr, Widen(message).c_str(), L"Error", MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing more can be done: the error box itself failed.
    }
}
