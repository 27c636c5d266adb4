#include "Forms.h"

// ---- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    SetVisible(false); // shown by Show(), or by Run() for the main form
}

TForm::~TForm()
{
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
    params.ClassName = "Quorvane.TForm";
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
    SetVisible(true);
    ShowWindowState(true); // the window may be new, or the flag may come from the layout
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
    if (message == WM_CLOSE) {
        Close();
        return 0;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication()
{
    DestroyComponents(); // runs each form's OnDestroy, last made first
}

HWND TApplication::Handle() const
{
    return FMainForm && FMainForm->HandleAllocated() ? FMainForm->Handle() : nullptr;
}

void TApplication::Run()
{
    if (FMainForm && FMainForm->Visible())
        FMainForm->Show();
    while (!FTerminated) {
        MSG msg;
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0)
            FTerminated = true;
        else
            Dispatch(msg);
    }
}

void TApplication::ProcessMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!Dispatch(msg))
            return;
}

bool TApplication::Dispatch(MSG& msg)
{
    if (msg.message == WM_QUIT) {
        FTerminated = true;
        return false;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
    return true;
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

void TApplication::ShowException(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && text.back() != '.')
        text += '.';
    ::MessageBoxA(Handle(), text.c_str(), FTitle.c_str(), MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags)
{
    return ::MessageBoxA(Handle(), text.c_str(), caption.c_str(), flags);
}

void TApplication::ShowMessage(const std::string& text)
{
    ::MessageBoxA(Handle(), text.c_str(), FTitle.c_str(), MB_OK);
}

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
            ::MessageBoxA(nullptr, message.c_str(), "Error", MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing more can be done: the error box itself failed.
    }
}
