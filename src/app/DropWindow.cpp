#include "DropWindow.h"
#include "SingleInstance.h"
#include "about/AboutBox.h"
#include "options/Settings.h"
#include "options/WinProfile.h"
#include "ui/WideString.h"

namespace {

// The user's options live from start to end of the program.
TOptions Options;
// Where the last button press on the window's surface was, in the pressed control.
int DragOriginX = 0;
int DragOriginY = 0;

const char* const kIdleCaption = "Drop Files Here";
const char* const kBottomCaption = "MusePack";
const char* const kClosingCaption = "Closing";

constexpr UINT kShowBoxes = WM_APP + 20;
constexpr UINT kTakeHanded = WM_APP + 21;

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
              [this] { HandleException(this); }),
      FBatch(Options, *this, FSystem)
{
    FSystem.SetEvents(&FBatch);
    static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
    ReadLayout("TFRMMAIN", Events(), kClasses);
    pnlMain = Component<TPanel>("pnlMain");
    lbl1 = Component<TLabel>("lbl1");
    img1 = Component<TImage>("img1");
    lbl2 = Component<TLabel>("lbl2");
    gaProgress = Component<TGauge>("gaProgress");
    fdFiles = Component<TFileDrop>("fdFiles");
    pmMenu = Component<TPopupMenu>("pmMenu");
    pmCancel = Component<TMenuItem>("pmCancel");
    pmStopRuns = Component<TMenuItem>("pmStopRuns");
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
    pmParallel = Component<TMenuItem>("pmParallel");
    pmReplayGain = Component<TMenuItem>("pmReplayGain");
    pmSourceDir = Component<TMenuItem>("pmSourceDir");
    pmDefaultImage = Component<TMenuItem>("pmDefaultImage");
    pmExit = Component<TMenuItem>("pmExit");
    odProgram = Component<TOpenDialog>("odProgram");
    odImage = Component<TOpenDialog>("odImage");
    tmr1 = Component<TTimer>("tmr1");
    Application()->OnMessage = [this](const MSG& msg) { FToolTip.Relay(msg); };
    Application()->OnModalEnded = [this] { PostBoxes(); };
    pmMenu->OnPopup = [this](TComponent*) { MenuPopup(); };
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
        {"pmStopRunsClick", bind(&TfrmMain::pmStopRunsClick)},
        {"pmExitClick", bind(&TfrmMain::pmExitClick)},
        {"pmAboutClick", bind(&TfrmMain::pmAboutClick)},
        {"pmInsaneClick", bind(&TfrmMain::pmInsaneClick)},
        {"pmExtremeClick", bind(&TfrmMain::pmExtremeClick)},
        {"pmStandardClick", bind(&TfrmMain::pmStandardClick)},
        {"pmRadioClick", bind(&TfrmMain::pmRadioClick)},
        {"pmThumbClick", bind(&TfrmMain::pmThumbClick)},
        {"pmCustomClick", bind(&TfrmMain::pmCustomClick)},
        {"pmCustomDecodeClick", bind(&TfrmMain::pmCustomDecodeClick)},
        {"pmDefaultDecodeClick", bind(&TfrmMain::pmDefaultDecodeClick)},
        {"pmClippingClick", bind(&TfrmMain::pmClippingClick)},
        {"pmSetEncoderClick", bind(&TfrmMain::pmSetEncoderClick)},
        {"pmSetDecoderClick", bind(&TfrmMain::pmSetDecoderClick)},
        {"pmStayOnTopClick", bind(&TfrmMain::pmStayOnTopClick)},
        {"pmDeleteSourceClick", bind(&TfrmMain::pmDeleteSourceClick)},
        {"pmMinimizeDosClick", bind(&TfrmMain::pmMinimizeDosClick)},
        {"pmParallelClick", bind(&TfrmMain::pmParallelClick)},
        {"pmReplayGainClick", bind(&TfrmMain::pmReplayGainClick)},
        {"pmCustomDirClick", bind(&TfrmMain::pmCustomDirClick)},
        {"pmSourceDirClick", bind(&TfrmMain::pmSourceDirClick)},
        {"pmSelectImageClick", bind(&TfrmMain::pmSelectImageClick)},
        {"pmDefaultImageClick", bind(&TfrmMain::pmDefaultImageClick)},
    };
    events.CloseQuery = {{"FormCloseQuery", bind(&TfrmMain::FormCloseQuery)}};
    events.Mouse = {{"pnlMainMouseDown", bind(&TfrmMain::pnlMainMouseDown)}};
    events.MouseMove = {{"pnlMainMouseMove", bind(&TfrmMain::pnlMainMouseMove)}};
    return events;
}

void TfrmMain::FormCreate(TComponent*)
{
    {
        TWinSettingsPlaces places;
        TFormPlacement placement(*this);
        LoadSettings(places, placement, Options);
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
    pmParallel->SetChecked(Options.Parallel);
    pmReplayGain->SetChecked(Options.ReplayGain);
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
        SaveOptions();
    } catch (...) {
        HandleException(this); // shutdown goes on
    }
}

void TfrmMain::SaveOptions()
{
    TWinSettingsPlaces places;
    TFormPlacement placement(*this);
    SaveSettings(places, placement, Options);
}

LRESULT TfrmMain::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session may end the process without a normal exit: keep the options now.
        if (wParam) {
            FSessionEnding = true;
            FBatch.Cancel();
            try {
                SaveOptions();
            } catch (...) {
                // No box: the user is logging off.
            }
        }
        return 0;
    case kShowBoxes:
        ShowBoxes();
        return 0;
    case WM_COPYDATA: {
        // Another process's message: only a well-made list of paths, and
        // nothing done before the sender's call has returned.
        auto paths = HandedPaths(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        if (!paths || FClosing)
            return FALSE;
        FHanded.push_back(std::move(*paths));
        ::PostMessageW(Handle(), kTakeHanded, 0, 0);
        return TRUE;
    }
    case kTakeHanded:
        ::SetForegroundWindow(Handle());
        while (!FHanded.empty()) {
            const std::vector<std::string> paths = std::move(FHanded.front());
            FHanded.erase(FHanded.begin());
            PathsGiven(paths);
        }
        return 0;
    }
    return TForm::WndProc(message, wParam, lParam);
}

void TfrmMain::CreateParams(TCreateParams& params)
{
    TForm::CreateParams(params);
    params.ClassName = TSingleInstance::WindowClass().c_str(); // a later start finds this window by it
}

void TfrmMain::PathsGiven(const std::vector<std::string>& paths)
{
    if (FClosing || paths.empty())
        return;
    Application()->InitializeCom();
    FBatch.FilesDropped(paths);
}

void TfrmMain::RequestExit()
{
    if (FClosing) {
        FBatch.StopRuns(); // the program goes once their ends are handled
        return;
    }
    FBatch.Cancel();
    if (!FBatch.Busy()) {
        Application()->Terminate();
        return;
    }
    // The runs in progress are finished as usual: names, clean-up, no recycling.
    FClosing = true;
    tmr1->SetEnabled(false);
    img1->SetVisible(true);
    lbl1->SetCaption(kClosingCaption);
}

void TfrmMain::FormCloseQuery(TComponent*, bool& canClose)
{
    canClose = false; // the application ends once the runs are done, or now
    RequestExit();
}

void TfrmMain::pnlMainDblClick(TComponent*) { RequestExit(); }

void TfrmMain::pmExitClick(TComponent*) { RequestExit(); }

void TfrmMain::MenuPopup()
{
    // While closing, only a way to end the waiting is offered.
    const bool running = FBatch.Busy();
    for (TMenuItem* item : pmMenu->Items().Items())
        item->SetVisible(!FClosing || item == pmStopRuns || item == pmExit);
    pmCancel->SetVisible(running && !FBatch.CancelRequested && !FClosing);
    pmStopRuns->SetVisible(FBatch.Cancelling());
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
    Application()->InitializeCom(); // the shell's launcher asks for it
    FBatch.FilesDropped(fdFiles->Files());
}

void TfrmMain::pmCancelClick(TComponent*)
{
    // The menu may have been opened before the batch ended.
    if (!FBatch.Busy() || FClosing)
        return;
    lbl1->SetCaption("Cancel");
    FBatch.Cancel();
}

void TfrmMain::pmStopRunsClick(TComponent*) { FBatch.StopRuns(); }

void TfrmMain::pmAboutClick(TComponent*)
{
    AboutBox(*Application()).ShowModal([](TModalResult) {});
}

// ---- encoder and decoder switches

void TfrmMain::SetPreset(TMenuItem* item, const char* switches)
{
    item->SetChecked(true);
    Options.Switches = switches;
}

void TfrmMain::pmThumbClick(TComponent*) { SetPreset(pmThumb, "--thumb"); }
void TfrmMain::pmRadioClick(TComponent*) { SetPreset(pmRadio, "--radio"); }
void TfrmMain::pmStandardClick(TComponent*) { SetPreset(pmStandard, "--standard"); }
void TfrmMain::pmExtremeClick(TComponent*) { SetPreset(pmExtreme, "--xtreme"); }
void TfrmMain::pmInsaneClick(TComponent*) { SetPreset(pmInsane, "--insane"); }

// `switches` is a field of the options record, which lives for the whole program.
void TfrmMain::EditSwitches(const char* caption, const char* prompt, std::string& switches, TMenuItem* item)
{
    InputBox().Execute(caption, prompt, switches, [this, &switches, item](bool ok, const std::string& text) {
        if (!ok || text == switches || !Storable(text))
            return;
        switches = text;
        item->SetChecked(true);
    });
}

void TfrmMain::pmCustomClick(TComponent*)
{
    EditSwitches("Enter Custom Switches", "Switches:", Options.Switches, pmCustom);
}

void TfrmMain::pmCustomDecodeClick(TComponent*)
{
    EditSwitches("Enter Custom Decoder Switches", "Decoder Switches:", Options.DecoderSwitches, pmCustomDecode);
}

void TfrmMain::pmDefaultDecodeClick(TComponent*)
{
    Options.DecoderSwitches.clear();
    pmDefaultDecode->SetChecked(true);
}

void TfrmMain::pmClippingClick(TComponent*)
{
    pmClipping->SetChecked(true);
    Options.DecoderSwitches = "--prev";
}

TInputBox& TfrmMain::InputBox()
{
    if (!FInputBox)
        FInputBox = CreateComponent<TInputBox>(this);
    return *FInputBox;
}

bool TfrmMain::Storable(const std::string& text)
{
    if (FitsAnsiCodePage(text))
        return true;
    Application()->ShowMessage("\"" + text +
                               "\"\r\nholds characters outside the system's code page, which the settings "
                               "file cannot keep. Please choose another one.");
    return false;
}

// ---- tool locations

void TfrmMain::pmSetEncoderClick(TComponent*)
{
    if (odProgram->Execute(Handle()) && Storable(odProgram->FileName()))
        Options.Encoder = odProgram->FileName();
}

void TfrmMain::pmSetDecoderClick(TComponent*)
{
    if (odProgram->Execute(Handle()) && Storable(odProgram->FileName()))
        Options.Decoder = odProgram->FileName();
}

// ---- window and run options

void TfrmMain::pmStayOnTopClick(TComponent*)
{
    ::SetWindowPos(Handle(), Options.StayOnTop ? HWND_NOTOPMOST : HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE);
    Options.StayOnTop = !Options.StayOnTop;
    pmStayOnTop->SetChecked(Options.StayOnTop);
}

void TfrmMain::pmDeleteSourceClick(TComponent*)
{
    Options.DeleteSource = !Options.DeleteSource;
    pmDeleteSource->SetChecked(Options.DeleteSource);
}

void TfrmMain::pmMinimizeDosClick(TComponent*)
{
    Options.Minimize = !Options.Minimize;
    pmMinimizeDos->SetChecked(Options.Minimize);
}

void TfrmMain::pmParallelClick(TComponent*)
{
    Options.Parallel = !Options.Parallel;
    pmParallel->SetChecked(Options.Parallel);
}

void TfrmMain::pmReplayGainClick(TComponent*)
{
    Options.ReplayGain = !Options.ReplayGain;
    pmReplayGain->SetChecked(Options.ReplayGain);
}

// ---- output folder

void TfrmMain::pmCustomDirClick(TComponent*)
{
    Application()->InitializeCom(); // the folder browser needs it
    std::optional<std::string> folder;
    {
        const TModalScope modal(Application(), true);
        folder = BrowseForFolder(Handle(), "Please specify a directory");
    }
    if (!folder || !Storable(*folder))
        return;
    Options.OutputDir = *folder;
    pmSourceDir->SetChecked(false);
}

void TfrmMain::pmSourceDirClick(TComponent*)
{
    Options.OutputDir.clear();
    pmSourceDir->SetChecked(true);
}

// ---- picture

void TfrmMain::pmSelectImageClick(TComponent*)
{
    if (!odImage->Execute(Handle()) || !Storable(odImage->FileName()))
        return;
    Options.Image = odImage->FileName();
    img1->Picture().LoadFromFile(Options.Image); // an error leaves the old picture and its check mark
    pmDefaultImage->SetChecked(false);
}

void TfrmMain::pmDefaultImageClick(TComponent*)
{
    img1->Picture().Assign(AboutBox(*Application()).imgProgramIcon->Picture());
    Options.Image.clear();
    pmDefaultImage->SetChecked(true);
}

// ---- what the batch shows

TAnswer TfrmMain::AskDeleteSourceWarning(const std::string& text, const std::string& caption)
{
    switch (Application()->MessageBox(text, caption, MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL)) {
    case IDYES: return TAnswer::Yes;
    case IDNO: return TAnswer::No;
    default: return TAnswer::Cancel;
    }
}

void TfrmMain::ShowInformation(const std::string& text, const std::string& caption)
{
    FInformation.emplace_back(text, caption);
    PostBoxes();
}

void TfrmMain::BatchFinished(const std::string& report)
{
    if (FClosing) {
        Application()->Terminate(); // the options are saved as the window goes
        return;
    }
    if (report.empty() || FSessionEnding)
        return;
    FReport = FReport.empty() ? report : FReport + "\r\n\r\n" + report;
    PostBoxes();
}

void TfrmMain::PostBoxes()
{
    if ((!FInformation.empty() || !FReport.empty()) && !FBoxesPosted)
        FBoxesPosted = ::PostMessageW(Handle(), kShowBoxes, 0, 0) != 0;
}

void TfrmMain::ShowBoxes()
{
    FBoxesPosted = false;
    while (!FInformation.empty()) {
        const auto [text, caption] = FInformation.front();
        FInformation.erase(FInformation.begin());
        Application()->MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
    }
    if (FReport.empty() || Application()->ModalOpen() || FClosing || FSessionEnding)
        return; // once the last of them closes
    const std::string report = std::move(FReport);
    FReport.clear();
    Application()->ShowMessage(report);
}

void TfrmMain::DeleteSourceTurnedOff() { pmDeleteSource->SetChecked(false); }

TAnswer TfrmMain::AskDeleteForGood(const std::string& name)
{
    // As the system asks where a volume has no recycle bin.
    const int answer = Application()->MessageBox(
        "\"" + name + "\" cannot be moved to the Recycle Bin: its path is too long.\r\n"
        "Do you want to delete it permanently?", "Delete File", MB_YESNO | MB_ICONWARNING);
    return answer == IDYES ? TAnswer::Yes : TAnswer::No;
}

void TfrmMain::ShowRunning()
{
    if (!FClosing)
        tmr1->SetEnabled(true);
}

void TfrmMain::ShowIdle()
{
    tmr1->SetEnabled(false);
    img1->SetVisible(true);
    lbl1->SetCaption(FClosing ? kClosingCaption : kIdleCaption);
}

void TfrmMain::ShowProgress(const TBatchProgress& progress)
{
    std::string text = std::to_string(progress.Number) + " / " + std::to_string(progress.Count);
    if (progress.Percent >= 0)
        text += "   " + std::to_string(progress.Percent) + "%";
    lbl2->SetCaption(text);
    gaProgress->SetPosition(progress.Overall);
    gaProgress->SetVisible(true);
    FTaskbar.Show(Handle(), progress.Overall, progress.Failed);
    std::string names;
    for (const std::string& name : progress.Running)
        names += (names.empty() ? "" : "\r\n") + name;
    if (!names.empty())
        FToolTip.Show(pnlMain->Handle(), names);
}

void TfrmMain::ShowBatchEnded()
{
    lbl2->SetCaption(kBottomCaption);
    gaProgress->SetVisible(false);
    gaProgress->SetPosition(0);
    FTaskbar.Clear(Handle());
    FToolTip.Hide();
}
