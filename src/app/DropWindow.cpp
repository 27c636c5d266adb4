#include "Unit1.h"
#include "options/Settings.h"
#include "options/WinProfile.h"

namespace {

// The user's options live from start to end of the program.
TOptions Options;
// Where the last button press on the window's surface was, in the pressed control.
int DragOriginX = 0;
int DragOriginY = 0;

const char* const kIdleCaption = "Drop Files Here";

// The settings file keeps the form's position with the options.
class TFormPlacement final : public IPlacedWindow {
public:
    explicit TFormPlacement(TControl& form) : FForm(form) {}
    int Left() const override { return FForm.Left(); }
    int Top() const override { return FForm.Top(); }
    void SetLeft(int value) override { FForm.SetLeft(value); }
    void SetTop(int value) override { FForm.SetTop(value); }

private:
    TControl& FForm;
};

} // namespace

TfrmMain::TfrmMain(TComponent* owner)
    : TForm(owner),
      FSystem([this] { return Application() ? Application()->Handle() : nullptr; },
              [this] {
                  Application()->ProcessMessages();
                  return !Application()->Terminated();
              }),
      FBatch(Options, *this, FSystem)
{
    static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
    ReadLayout("TFRMMAIN", Events(), kClasses);
    pnlMain = Component<TPanel>("pnlMain");
    lbl1 = Component<TLabel>("lbl1");
    img1 = Component<TImage>("img1");
    lbl2 = Component<TLabel>("lbl2");
    fdFiles = Component<TFileDrop>("fdFiles");
    pmMenu = Component<TPopupMenu>("pmMenu");
    pmCancel = Component<TMenuItem>("pmCancel");
    pmInsane = Component<TMenuItem>("pmInsane");
    pmExtreme = Component<TMenuItem>("pmExtreme");
    pmStandard = Component<TMenuItem>("pmStandard");
    pmRadio = Component<TMenuItem>("pmRadio");
    pmThumb = Component<TMenuItem>("pmThumb");
    pmCustom = Component<TMenuItem>("pmCustom");
    pmDefaultDecode = Component<TMenuItem>("pmDefaultDecode");
    pmClipping = Component<TMenuItem>("pmClipping");
    pmCustomDecode = Component<TMenuItem>("pmCustomDecode");
    pmStayOnTop = Component<TMenuItem>("pmStayOnTop");
    pmDeleteSource = Component<TMenuItem>("pmDeleteSource");
    pmMinimizeDos = Component<TMenuItem>("pmMinimizeDos");
    pmSourceDir = Component<TMenuItem>("pmSourceDir");
    pmDefaultImage = Component<TMenuItem>("pmDefaultImage");
    odProgram = Component<TOpenDialog>("odProgram");
    odImage = Component<TOpenDialog>("odImage");
    tmr1 = Component<TTimer>("tmr1");
    DoCreate();
}

TEventTable TfrmMain::Events()
{
    const auto bind = [this](auto method) {
        return [this, method](auto&&... args) { (this->*method)(std::forward<decltype(args)>(args)...); };
    };
    TEventTable events;
    events.Notify = {
        {"FormCreate", bind(&TfrmMain::FormCreate)},
        {"FormDestroy", bind(&TfrmMain::FormDestroy)},
        {"pnlMainDblClick", bind(&TfrmMain::pnlMainDblClick)},
        {"tmr1Timer", bind(&TfrmMain::tmr1Timer)},
        {"fdFilesDrop", bind(&TfrmMain::fdFilesDrop)},
        {"pmCancelClick", bind(&TfrmMain::pmCancelClick)},
        {"pmExitClick", bind(&TfrmMain::pmExitClick)},
    };
    events.CloseQuery = {{"FormCloseQuery", bind(&TfrmMain::FormCloseQuery)}};
    events.Mouse = {{"pnlMainMouseDown", bind(&TfrmMain::pnlMainMouseDown)}};
    events.MouseMove = {{"pnlMainMouseMove", bind(&TfrmMain::pnlMainMouseMove)}};
    return events;
}

void TfrmMain::FormCreate(TComponent*)
{
    {
        TWinProfile profile(SettingsFilePath());
        TFormPlacement placement(*this);
        LoadSettings(profile, placement, Options);
    }
    if (FSystem.FileExists(Options.Image)) {
        // A picture that fails to load is reported; the window opens with the built-in one.
        try {
            img1->Picture().LoadFromFile(Options.Image);
        } catch (...) {
            HandleException(this);
        }
    }
    if (Options.Image.empty())
        pmDefaultImage->SetChecked(true);
    if (Options.OutputDir.empty())
        pmSourceDir->SetChecked(true);
    pmMinimizeDos->SetChecked(Options.Minimize);
    pmDeleteSource->SetChecked(Options.DeleteSource);
    pmStayOnTop->SetChecked(Options.StayOnTop);
    if (Options.StayOnTop)
        ::SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetChecks();
}

void TfrmMain::SetChecks()
{
    const struct { const char* Switches; TMenuItem* Item; } presets[] = {
        {"--thumb", pmThumb}, {"--radio", pmRadio}, {"--standard", pmStandard},
        {"--xtreme", pmExtreme}, {"--insane", pmInsane},
    };
    for (const auto& preset : presets)
        if (Options.Switches == preset.Switches)
            preset.Item->SetChecked(true);
    if (Options.DecoderSwitches == "--prev")
        pmClipping->SetChecked(true);
    else if (Options.DecoderSwitches.empty())
        pmDefaultDecode->SetChecked(true);
}

void TfrmMain::FormDestroy(TComponent*)
{
    try {
        TWinProfile profile(SettingsFilePath());
        TFormPlacement placement(*this);
        SaveSettings(profile, placement, Options);
    } catch (...) {
        HandleException(this); // shutdown goes on
    }
}

void TfrmMain::FormCloseQuery(TComponent*, bool& canClose)
{
    FBatch.Cancel();
    canClose = true;
}

void TfrmMain::pnlMainDblClick(TComponent*)
{
    FBatch.Cancel();
    Application()->Terminate();
}

void TfrmMain::pmExitClick(TComponent*)
{
    FBatch.Cancel();
    Application()->Terminate();
}

void TfrmMain::pnlMainMouseDown(TComponent*, TMouseButton, TShiftState, int x, int y)
{
    DragOriginX = x;
    DragOriginY = y;
}

void TfrmMain::pnlMainMouseMove(TComponent*, TShiftState shift, int x, int y)
{
    if (shift != ssLeft)
        return;
    SetLeft(Left() + x - DragOriginX);
    SetTop(Top() + y - DragOriginY);
}

void TfrmMain::tmr1Timer(TComponent*)
{
    img1->SetVisible(!img1->Visible());
}

void TfrmMain::fdFilesDrop(TComponent*)
{
    FBatch.FilesDropped(fdFiles->Files());
}

void TfrmMain::pmCancelClick(TComponent*)
{
    FBatch.Cancel();
    lbl1->SetCaption("Cancel");
}

TAnswer TfrmMain::AskDeleteSourceWarning(const std::string& text, const std::string& caption)
{
    switch (::MessageBoxA(Handle(), text.c_str(), caption.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL)) {
    case IDYES: return TAnswer::Yes;
    case IDNO: return TAnswer::No;
    default: return TAnswer::Cancel;
    }
}

void TfrmMain::ShowInformation(const std::string& text, const std::string& caption)
{
    Application()->MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
}

void TfrmMain::ShowMessage(const std::string& text) { Application()->ShowMessage(text); }

void TfrmMain::DeleteSourceTurnedOff() { pmDeleteSource->SetChecked(false); }

void TfrmMain::ShowRunning()
{
    pmCancel->SetVisible(true);
    tmr1->SetEnabled(true);
}

void TfrmMain::ShowIdle()
{
    tmr1->SetEnabled(false);
    img1->SetVisible(true);
    lbl1->SetCaption(kIdleCaption);
    pmCancel->SetVisible(false);
}
