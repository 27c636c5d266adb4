#pragma once
#include "Controls.h"
#include "LayoutReader.h"

#include <stdexcept>

// A top-level window built from a layout kept as a resource.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    void Show();
    void Hide();
    // Asks OnCloseQuery; the main form's close then ends the application.
    void Close();
    void SetClientSize(int width, int height);

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TCloseQueryEvent OnCloseQuery;

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void Loaded() override;
    void BeforeDestruction() override;

protected:
    // Builds the components from the layout kept as the RCDATA resource `resource`.
    void ReadLayout(const char* resource, const TEventTable& events,
                    std::span<const TComponentClass> moreClasses = {});
    void ReadLayoutText(std::string_view text, const TEventTable& events,
                        std::span<const TComponentClass> moreClasses = {});
    // Runs OnCreate; a form calls it once its component fields are bound.
    void DoCreate();
    void CreateParams(TCreateParams& params) override;
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShowWindowState(bool visible) override;

private:
    enum class TBorderStyle { Sizeable, None, Dialog };
    TBorderStyle FBorderStyle = TBorderStyle::Sizeable;
    int FClientWidth = -1, FClientHeight = -1;
};

// The program as a whole: its title, its forms (owned, freed at the end),
// the message loop and the error box.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string title) { FTitle = std::move(title); }

    // The first form made becomes the main form.
    template <typename T>
    T* CreateForm()
    {
        T* form = CreateComponent<T>(this);
        if (!FMainForm)
            FMainForm = form;
        return form;
    }
    TForm* MainForm() const { return FMainForm; }
    HWND Handle() const; // the main form's window, which owns the taskbar button

    // Shows the main form and handles messages until Terminate().
    void Run();
    // Handles the messages waiting now; notes a quit message in Terminated().
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The error box: the message with a final period, error icon, the title as caption.
    void ShowException(const std::string& message);
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);
    // A plain box with an OK button and the title as caption.
    void ShowMessage(const std::string& text);

private:
    bool Dispatch(MSG& msg);

    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};
