#pragma once
#include "Controls.h"
#include "LayoutReader.h"

#include <stdexcept>

enum TModalResult : int { mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL };
using TModalDoneEvent = std::function<void(TModalResult result)>;

class TButton;

// A top-level window built from a layout kept as a resource. The first
// form the application owns is its main form.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Makes the form's windows, laid out for the monitor it opens on; its
    // constructor calls it once its layout is read. The program's icon (the
    // taskbar's, Alt+Tab's) comes with them, or later, with ShowIcon.
    enum class TIcon { Now, Later };
    void CreateHandle(TIcon icon = TIcon::Now);
    void ShowIcon();
    void Show();
    void Hide();
    // Asks OnCloseQuery; the main form's close then ends the application.
    void Close();
    void ScaleTo(int dpi) override;

    // Shows the form above the main form, which is disabled until it closes,
    // and returns at once: the program goes on handling its messages (a
    // running batch goes on). `done` runs with the result once it closes.
    void ShowModal(TModalDoneEvent done);
    bool Modal() const { return static_cast<bool>(FModalDone); }
    // Closes a modal form with this result.
    void SetModalResult(TModalResult result);

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TCloseQueryEvent OnCloseQuery;

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void Loaded() override;
    void BeforeDestruction() override;

protected:
    // Builds the components from the layout kept as the RCDATA resource `resource`.
    // No window is made.
    void ReadLayout(const char* resource, const TEventTable& events,
                    std::span<const TComponentClass> moreClasses = {});
    void ReadLayoutText(std::string_view text, const TEventTable& events,
                        std::span<const TComponentClass> moreClasses = {});
    // Runs OnCreate; a form calls it once its component fields are bound.
    void DoCreate();
    void CreateParams(TCreateParams& params) override;
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Command(WORD id) override;
    // Where the keyboard goes when the form is shown modally.
    virtual void FocusFirstControl();

private:
    TButton* DefaultButton() const;
    SIZE FrameSize(int dpi); // the window's size for the client size at `dpi`

    enum class TBorderStyle { None, Dialog };
    TBorderStyle FBorderStyle = TBorderStyle::None;
    int FClientWidth = -1, FClientHeight = -1;
    bool FScreenCenter = false;
    TModalDoneEvent FModalDone;
};

// The program as a whole: its title, its forms (owned, freed at the end),
// the message loop and the error box.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void SetTitle(std::string title) { FTitle = std::move(title); }

    template <typename T, typename... Args>
    T* CreateForm(Args&&... args)
    {
        return CreateComponent<T>(this, std::forward<Args>(args)...);
    }
    TForm* MainForm() const { return FMainForm; }
    // A form, as it is made or freed.
    void SetMainForm(TForm* form) { FMainForm = form; }
    HWND Handle() const; // the main form's window, which owns the taskbar button

    // Shows the main form and handles messages until Terminate().
    void Run();
    // Runs once, when the first messages after the main form's showing are done.
    std::function<void()> OnStarted;
    // Sees every message the program's loops take, before it is dispatched.
    std::function<void(const MSG& msg)> OnMessage;
    // Apartment-threaded COM for this (the only) thread; once is enough.
    void InitializeCom();
    void Terminate();

    // The error box: the message with a final period, error icon, the title as caption.
    void ShowException(const std::string& message);
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);
    // A plain box with an OK button and the title as caption.
    void ShowMessage(const std::string& text);

    // Every window that holds the user (a box, a dialog, a modal form, the
    // popup menu) is counted. While one that disables the main form is
    // open, it stays disabled, whichever of them closes first: a box
    // enables its owner when it closes, whatever else is still open. Modal
    // forms get the dialog keys (Tab, Enter, Esc).
    void BeginModal(bool disablesMainForm, TForm* form = nullptr);
    void EndModal(bool disablesMainForm, TForm* form = nullptr);
    bool ModalOpen() const { return FModal > 0; }
    // Runs once the last of them has closed.
    std::function<void()> OnModalEnded;

private:
    void Dispatch(MSG& msg);

    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FComInitialized = false;
    std::vector<TForm*> FModalForms;
    int FModal = 0, FDisabling = 0;
};

// Counts one modal window for the length of a scope.
class TModalScope {
public:
    TModalScope(TApplication* app, bool disablesMainForm) : FApp(app), FDisables(disablesMainForm)
    {
        if (FApp)
            FApp->BeginModal(FDisables);
    }
    ~TModalScope()
    {
        if (FApp)
            FApp->EndModal(FDisables);
    }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

private:
    TApplication* FApp;
    bool FDisables;
};
