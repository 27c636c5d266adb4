#include "Forms.h"
#include "StdCtrls.h"
#include "WideString.h"

#include <algorithm>

// ---- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    SetVisible(false); // shown by Show(), or by Run() for the main form
}

TForm::~TForm()
{
    if (Modal()) {
        if (TApplication* app = Application()) {
            app->ModalClosed(this);
            app->EndModal(true);
        }
    }
    DestroyComponents(); // while this window still exists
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
    std::vector<TComponentClass> classes(StandardClasses().begin(), StandardClasses().end());
    classes.insert(classes.end(), moreClasses.begin(), moreClasses.end());
    TLayoutReader(*this, events, std::move(classes)).Read(ParseLayout(text));
}

void TForm::DoCreate()
{
    if (!OnCreate)
        return;
    try {
        OnCreate(this);
    } catch (...) {
        HandleException(this);
    }
}

void TForm::CreateParams(TCreateParams& params)
{
    params.ClassName = L"Quorvane.TForm";
    params.ClassStyle = CS_DBLCLKS;
    switch (FBorderStyle) {
    case TBorderStyle::None:
        params.Style = WS_POPUP | WS_CLIPCHILDREN;
        break;
    case TBorderStyle::Dialog:
        params.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        params.ExStyle = WS_EX_DLGMODALFRAME;
        break;
    case TBorderStyle::Sizeable:
        params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        break;
    }
}

void TForm::SetClientSize(int width, int height)
{
    TCreateParams params;
    CreateParams(params);
    RECT r{0, 0, width, height};
    ::AdjustWindowRectEx(&r, params.Style, FALSE, params.ExStyle);
    SetBounds(Left(), Top(), r.right - r.left, r.bottom - r.top);
}

void TForm::Loaded()
{
    TWinControl::Loaded();
    if (FClientWidth >= 0 && FClientHeight >= 0)
        SetClientSize(FClientWidth, FClientHeight);
}

void TForm::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "BorderStyle") {
        const std::string& style = reader.Identifier(value);
        if (style == "bsNone") FBorderStyle = TBorderStyle::None;
        else if (style == "bsDialog") FBorderStyle = TBorderStyle::Dialog;
        else if (style == "bsSizeable") FBorderStyle = TBorderStyle::Sizeable;
        else UnknownProperty(name + " " + style);
    } else if (name == "Position") {
        const std::string& position = reader.Identifier(value);
        if (position != "poScreenCenter" && position != "poDesigned")
            UnknownProperty(name + " " + position);
        FScreenCenter = position == "poScreenCenter";
    } else if (name == "ClientWidth") FClientWidth = reader.Integer(value);
    else if (name == "ClientHeight") FClientHeight = reader.Integer(value);
    else if (name == "OnCreate") OnCreate = reader.Notify(value);
    else if (name == "OnDestroy") OnDestroy = reader.Notify(value);
    else if (name == "OnCloseQuery") OnCloseQuery = reader.CloseQuery(value);
    else TWinControl::SetProperty(name, value, reader);
}

void TForm::BeforeDestruction()
{
    if (!OnDestroy)
        return;
    try {
        OnDestroy(this);
    } catch (...) {
        HandleException(this);
    }
}

void TForm::Show()
{
    if (FScreenCenter)
        SetBounds((::GetSystemMetrics(SM_CXSCREEN) - Width()) / 2, (::GetSystemMetrics(SM_CYSCREEN) - Height()) / 2,
                  Width(), Height());
    SetVisible(true);
    ShowWindowState(true); // the window may be new, or the flag may come from the layout
}

void TForm::ShowModal(TModalDoneEvent done)
{
    TApplication* app = Application();
    TForm* owner = app ? app->MainForm() : nullptr;
    HWND ownerWindow = owner && owner != this ? owner->Handle() : nullptr;
    // Owned by the main form: it stays above it, also when that one is topmost.
    ::SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWindow));
    FModalDone = std::move(done);
    if (app) {
        app->ModalShown(this);
        app->BeginModal(true);
    }
    Show();
    ::SetForegroundWindow(Handle());
    FocusFirstControl();
}

void TForm::FocusFirstControl()
{
    if (HWND first = ::GetNextDlgTabItem(Handle(), nullptr, FALSE))
        ::SetFocus(first);
}

void TForm::SetModalResult(TModalResult result)
{
    if (!FModalDone)
        return;
    TModalDoneEvent done = std::move(FModalDone);
    FModalDone = nullptr;
    // The owner comes back first (unless another box still holds it), so
    // that it, not another program, is activated.
    TApplication* app = Application();
    if (app) {
        app->ModalClosed(this);
        app->EndModal(true);
    }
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

void TForm::ShowWindowState(bool visible)
{
    ::ShowWindow(Handle(), visible ? SW_SHOWNORMAL : SW_HIDE);
}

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
    case DM_GETDEFID:
        if (DefaultButton())
            return MAKELONG(IDOK, DC_HASDEFID);
        break;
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
    bool started = false;
    while (!FTerminated) {
        MSG msg;
        // Work the window does not need in order to appear waits until it has.
        if (!started && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            started = true;
            if (OnStarted) {
                try {
                    OnStarted();
                } catch (...) {
                    HandleException(this);
                }
            }
            continue;
        }
        HandleMessage();
    }
}

void TApplication::HandleMessage()
{
    MSG msg;
    if (::GetMessageW(&msg, nullptr, 0, 0) <= 0)
        FTerminated = true;
    else
        Dispatch(msg);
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

void TApplication::ModalShown(TForm* form) { FModalForms.push_back(form); }

void TApplication::BeginModal(bool disablesMainForm)
{
    ++FModal;
    if (disablesMainForm && ++FDisabling == 1 && Handle())
        ::EnableWindow(Handle(), FALSE);
}

void TApplication::EndModal(bool disablesMainForm)
{
    --FModal;
    if (disablesMainForm && Handle())
        ::EnableWindow(Handle(), --FDisabling == 0);
    if (FModal == 0 && OnModalEnded)
        OnModalEnded();
}

void TApplication::ModalClosed(TForm* form)
{
    FModalForms.erase(std::remove(FModalForms.begin(), FModalForms.end(), form), FModalForms.end());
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
