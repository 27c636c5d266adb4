/*
 * Ties the drop window to the batch. Dropped or handed paths go to FBatch.FilesDropped, menu
 * clicks change the one Options record that the batch was constructed with, and the batch calls
 * back into the form to ask, to show progress and to report its end. FormCreate loads the options
 * before it places the window and sets the check marks; SaveOptions writes them when the form is
 * destroyed or the session ends. Leaving goes through RequestExit, which sets FClosing if runs are
 * still in progress, and BatchFinished then ends the program. Information and reports are queued
 * and shown from a posted message, not inside the batch's call.
 */
#include "DropWindow.h"
#include "Placement.h"
#include "SingleInstance.h"
#include "options/Settings.h"
#include "ui/Dpi.h"
#include "batch/Trace.h"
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

// Both are posted, not sent, so their work is done from a message loop and not inside the call
// that asked for it.
constexpr UINT kShowBoxes = WM_APP + 20;
constexpr UINT kTakeHanded = WM_APP + 21;

// The settings file keeps the form's position with the options: the one
// they gave (which may be on no monitor now) until the user moves the window.
class TFormPlacement final : public IPlacedWindow {
public:
    // Holds references only, so the form and both points must outlive it. FormCreate and
    // SaveOptions each make one on the stack for a single load or save.
    TFormPlacement(TControl& form, POINT& stored, const POINT& placed) : FForm(form), FStored(stored), FPlaced(placed)
    {
    }
    // With 2500 stored for a monitor now absent and the window placed at 1800, this gives 2500, so
    // a save keeps the old place. Once the user drags the window to 1790, it gives 1790.
    int Left() const override { return Moved() ? FForm.Left() : FStored.x; }
    int Top() const override { return Moved() ? FForm.Top() : FStored.y; }
    // Only the stored point changes here; the window itself moves later, in PlaceWithinReach.
    void SetLeft(int value) override { FStored.x = value; }
    void SetTop(int value) override { FStored.y = value; }

private:
    // A change in either coordinate counts for both, so a saved position is never a mix of the
    // stored left and the form's top.
    bool Moved() const { return FForm.Left() != FPlaced.x || FForm.Top() != FPlaced.y; }

    TControl& FForm;
    POINT& FStored;
    const POINT& FPlaced;
};

} // namespace

TfrmMain::TfrmMain(TComponent* owner)
    : TForm(owner),
      FSystem([this] { return Application() ? Application()->Handle() : nullptr; },
              [this] { HandleException(this); }),
      FBatch(Options, *this, FSystem)
{
    // The batch is constructed with FSystem, so it can be named as the receiver of FSystem's
    // events only once both exist.
    FSystem.SetEvents(&FBatch);
    static const TComponentClass kClasses[] = {ClassOf<TFileDrop>("TFileDrop")};
    // Has to come before pmMenu is used below: the layout is read against the table of fields and
    // handlers that Bindings makes.
    ReadLayout("TFRMMAIN", Bindings(), kClasses);
    QV_TRACE("layout-read");
    CreateHandle(TIcon::Later); // on screen sooner without it
    QV_TRACE("windows-made");
    Application()->OnMessage = [this](const MSG& msg) { FToolTip.Relay(msg); };
    // ShowBoxes holds a report back while a modal window is open. This posts it again when that
    // window ends; without it the report would wait for the next box.
    Application()->OnModalEnded = [this] { PostBoxes(); };
    pmMenu->OnPopup = [this](TComponent*) { MenuPopup(); };
    DoCreate();
}

TEventTable TfrmMain::Bindings()
{
    TEventTable table;
    TBinder bind(this, table);
    QV_BIND(bind, pnlMain); QV_BIND(bind, lbl1); QV_BIND(bind, img1); QV_BIND(bind, lbl2);
    QV_BIND(bind, gaProgress); QV_BIND(bind, fdFiles); QV_BIND(bind, pmMenu); QV_BIND(bind, pmCancel);
    QV_BIND(bind, pmStopRuns); QV_BIND(bind, pmInsane); QV_BIND(bind, pmExtreme); QV_BIND(bind, pmStandard);
    QV_BIND(bind, pmRadio); QV_BIND(bind, pmThumb); QV_BIND(bind, pmCustom); QV_BIND(bind, pmDefaultDecode);
    QV_BIND(bind, pmClipping); QV_BIND(bind, pmCustomDecode); QV_BIND(bind, pmStayOnTop);
    QV_BIND(bind, pmDeleteSource); QV_BIND(bind, pmMinimizeDos); QV_BIND(bind, pmParallel);
    QV_BIND(bind, pmReplayGain); QV_BIND(bind, pmSkipExisting); QV_BIND(bind, pmOpenLog); QV_BIND(bind, pmSourceDir); QV_BIND(bind, pmDefaultImage); QV_BIND(bind, pmExit);
    QV_BIND(bind, odProgram); QV_BIND(bind, odImage); QV_BIND(bind, tmr1);

    QV_BIND(bind, FormCreate); QV_BIND(bind, FormDestroy); QV_BIND(bind, FormCloseQuery);
    QV_BIND(bind, pnlMainMouseDown); QV_BIND(bind, pnlMainMouseMove); QV_BIND(bind, tmr1Timer);
    QV_BIND(bind, fdFilesDrop); QV_BIND(bind, pmCancelClick); QV_BIND(bind, pmStopRunsClick);
    QV_BIND(bind, pmExitClick); QV_BIND(bind, pmAboutClick); QV_BIND(bind, pmInsaneClick);
    QV_BIND(bind, pmExtremeClick); QV_BIND(bind, pmStandardClick); QV_BIND(bind, pmRadioClick);
    QV_BIND(bind, pmThumbClick); QV_BIND(bind, pmCustomClick); QV_BIND(bind, pmCustomDecodeClick);
    QV_BIND(bind, pmDefaultDecodeClick); QV_BIND(bind, pmClippingClick); QV_BIND(bind, pmSetEncoderClick);
    QV_BIND(bind, pmSetDecoderClick); QV_BIND(bind, pmStayOnTopClick); QV_BIND(bind, pmDeleteSourceClick);
    QV_BIND(bind, pmMinimizeDosClick); QV_BIND(bind, pmParallelClick); QV_BIND(bind, pmReplayGainClick);
    QV_BIND(bind, pmSkipExistingClick); QV_BIND(bind, pmOpenLogClick);
    QV_BIND(bind, pmCustomDirClick); QV_BIND(bind, pmSourceDirClick); QV_BIND(bind, pmSelectImageClick);
    QV_BIND(bind, pmDefaultImageClick);
    bind("pnlMainDblClick", &TfrmMain::pmExitClick); // a double-click exits
    return table;
}

void TfrmMain::FormCreate(TComponent*)
{
    {
        TWinSettingsPlaces places;
        // Both points start at the layout's position, so Moved() is false during the load, and a
        // settings file that gives no position leaves the layout's one in FStored.
        FStored = FPlaced = {Left(), Top()};
        TFormPlacement placement(*this, FStored, FPlaced);
        LoadSettings(places, placement, Options);
        // The ledger of conversions and the run log lie beside the settings.
        const std::string folder = SettingsFolder(places);
        FLogPath = folder + "Quorvane.log";
        FBatch.SetPlaces(folder + "Quorvane.db", FLogPath);
    }
    QV_TRACE("settings-read");
    // FStored keeps the position asked for even if the window has to be put elsewhere.
    PlaceWithinReach(FStored.x, FStored.y);
    QV_TRACE("placed");
    // Read back after the placing. With the earlier values, a window shifted into reach would look
    // as if the user had moved it, and the save would lose the stored position.
    FPlaced = {Left(), Top()};
    // If the picture's file is gone, its path stays in the options and the layout's picture stays
    // on the window.
    if (FSystem.FileExists(Options.Image)) {
        // A picture that fails to load is reported; the window opens with the built-in one.
        Guarded(this, [this] { img1->Picture().LoadFromFile(Options.Image); });
    }
    // An empty path stands for the built-in picture, as an empty output folder does for the
    // source's own; the two menu handlers that choose these clear the strings.
    if (Options.Image.empty())
        pmDefaultImage->SetChecked(true);
    if (Options.OutputDir.empty())
        pmSourceDir->SetChecked(true);
    pmMinimizeDos->SetChecked(Options.Minimize);
    pmParallel->SetChecked(Options.Parallel);
    pmReplayGain->SetChecked(Options.ReplayGain);
    pmSkipExisting->SetChecked(Options.SkipExisting);
    pmDeleteSource->SetChecked(Options.DeleteSource);
    pmStayOnTop->SetChecked(Options.StayOnTop);
    // Not activated here: its showing does that, and Wine activating a hidden window is a dozen milliseconds.
    if (Options.StayOnTop)
        ::SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    QV_TRACE("stay-on-top");
    SetChecks();
}

void TfrmMain::SetChecks()
{
    const struct { const char* Switches; TMenuItem* Item; } presets[] = {
        {"--thumb", pmThumb}, {"--radio", pmRadio}, {"--standard", pmStandard},
        {"--xtreme", pmExtreme}, {"--insane", pmInsane},
    };
    // The whole text has to match: "--standard" checks its item, while "--standard" with anything
    // after it checks none of the five.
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
    Guarded(this, [this] { SaveOptions(); }); // shutdown goes on
}

void TfrmMain::PlaceWithinReach(int left, int top)
{
    // Scaling comes first because it can change Width() and Height(), and the rectangle fitted
    // into the work areas next must have the final size.
    ScaleTo(MonitorDpi({left, top, left + Width(), top + Height()}));
    const TRect placed =
        WithinReach({left, top, left + Width(), top + Height()}, WorkAreas(), ScaleToDpi(24, Dpi()));
    SetBounds(placed.Left, placed.Top, Width(), Height());
}

// The position goes out through TFormPlacement, so an unmoved window saves what was loaded. Errors
// are left to the callers, which both catch them.
void TfrmMain::SaveOptions()
{
    TWinSettingsPlaces places;
    TFormPlacement placement(*this, FStored, FPlaced);
    SaveSettings(places, placement, Options);
}

LRESULT TfrmMain::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Agreeing here does not yet end the session, as another program may still refuse. The saving
    // therefore waits for WM_ENDSESSION with a nonzero wParam.
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session may end the process without a normal exit: keep the options now.
        if (wParam) {
            // Set before the batch is cancelled, so that a report it gives from then on opens no
            // box during the log-off.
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
        // FALSE tells the sender that its paths were not taken.
        if (!paths || FClosing)
            return FALSE;
        FHanded.push_back(std::move(*paths));
        ::PostMessageW(Handle(), kTakeHanded, 0, 0);
        return TRUE;
    }
    case kTakeHanded:
        ::SetForegroundWindow(Handle());
        // One message empties the whole queue, and a further one then finds nothing to do. Each
        // list is removed before it is passed on, because a box opened meanwhile would run a
        // message loop that can enter this handler again.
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
    // The base fills in the parameters first, so that it cannot overwrite the class name set after
    // it.
    TForm::CreateParams(params);
    params.ClassName = TSingleInstance::WindowClass().c_str(); // a later start finds this window by it
}

void TfrmMain::PathsGiven(const std::vector<std::string>& paths)
{
    // Closing is checked again although WM_COPYDATA did so, since it may have begun while the list
    // was waiting in the queue.
    if (FClosing || paths.empty())
        return;
    Application()->InitializeCom();
    FBatch.FilesDropped(paths);
}

// Works in two stages. The first request cancels the batch and, if runs are still going, waits for
// them; a second one during that wait stops the runs. With nothing running the program ends at
// once.
void TfrmMain::RequestExit()
{
    if (FClosing) {
        FBatch.StopRuns(); // the program goes once their ends are handled
        return;
    }
    FBatch.Cancel();
    // Asked after Cancel, which may leave nothing in progress. If the batch is still busy,
    // BatchFinished is what calls Terminate later.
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
    // Refused every time, so the window does not close under a run that still reports to it.
    canClose = false; // the application ends once the runs are done, or now
    RequestExit();
}

void TfrmMain::pmExitClick(TComponent*) { RequestExit(); }

void TfrmMain::MenuPopup()
{
    // While closing, only a way to end the waiting is offered.
    const bool running = FBatch.Busy();
    // Sets every item first; the lines below then narrow pmCancel and pmStopRuns, so they must
    // stay after the loop.
    for (TMenuItem* item : pmMenu->Items().Items())
        item->SetVisible(!FClosing || item == pmStopRuns || item == pmExit);
    // Offered only while there is something to cancel and no cancel has been asked for yet.
    pmCancel->SetVisible(running && !FBatch.CancelRequested && !FClosing);
    pmStopRuns->SetVisible(FBatch.Cancelling());
    pmOpenLog->SetEnabled(FSystem.FileExists(FLogPath));
}

void TfrmMain::pnlMainMouseDown(TComponent*, TMouseButton, TShiftState, int x, int y)
{
    DragOriginX = x;
    DragOriginY = y;
}

void TfrmMain::pnlMainMouseMove(TComponent*, TShiftState shift, int x, int y)
{
    // The left button has to be the whole state: with Shift or a second button held, the window
    // stays put.
    if (shift != ssLeft)
        return;
    // The coordinates are relative to the pressed control, which moves along. With Left() at 197,
    // a press at x 10 and the pointer now at x 15, the window goes to 202 and the pointer is at x
    // 10 in it again, so the origin stays valid.
    SetBounds(Left() + x - DragOriginX, Top() + y - DragOriginY, Width(), Height());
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
    // Set before the call, so that a caption ShowIdle sets during it is not overwritten.
    lbl1->SetCaption("Cancel");
    FBatch.Cancel();
}

void TfrmMain::pmStopRunsClick(TComponent*) { FBatch.StopRuns(); }

void TfrmMain::pmAboutClick(TComponent*)
{
    AboutBox().ShowModal([](TModalResult) {});
}

TfrmAboutBox& TfrmMain::AboutBox()
{
    // Made at the first need and then kept. The menu's default picture is taken from this box too,
    // so it may be made without being shown.
    if (!FAboutBox)
        FAboutBox = Application()->CreateForm<TfrmAboutBox>();
    return *FAboutBox;
}

// ---- encoder and decoder switches

void TfrmMain::SetPreset(TMenuItem* item, const char* switches)
{
    item->SetChecked(true);
    // The text must be one that SetChecks compares with, or the item will not be checked at the
    // next start.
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
        // Pressing OK on unchanged text counts as no edit: a preset's "--standard" left as it is
        // keeps the preset's check mark and does not become custom.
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
    // Empty is what SetChecks takes for the default at the next start.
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

// The gate for text the user types or picks before it enters the options. When it returns false
// the user has been told why, and each caller leaves the option as it was. A Japanese folder name
// on a Western European system is such a case.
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
    // The order matters: a cancelled dialog ends the test, so no complaint is shown about a name
    // nobody chose.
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
    // Flipped only after the call above, which goes by the old value: if it was on, the window is
    // asked to leave the topmost group and the option then becomes false.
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

void TfrmMain::pmSkipExistingClick(TComponent*)
{
    Options.SkipExisting = !Options.SkipExisting;
    pmSkipExisting->SetChecked(Options.SkipExisting);
}

// With the shell's program for text files: the log is the user's to read.
void TfrmMain::pmOpenLogClick(TComponent*)
{
    // Checked again, since the log may have gone after MenuPopup enabled the item.
    if (FSystem.FileExists(FLogPath))
        OpenAddress(FLogPath);
}

// ---- output folder

void TfrmMain::pmCustomDirClick(TComponent*)
{
    Application()->InitializeCom(); // the folder browser needs it
    std::optional<std::string> folder;
    {
        // The scope covers the folder browser alone and ends with this block, before Storable can
        // open a message of its own.
        const TModalScope modal(Application(), true);
        folder = BrowseForFolder(Handle(), "Please specify a directory");
    }
    // No folder means that none was chosen, and the old one stays.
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
    // The About box's icon serves as the copy of the built-in picture, because img1's own may have
    // been replaced by the user's.
    img1->Picture().Assign(AboutBox().imgProgramIcon->Picture());
    Options.Image.clear();
    pmDefaultImage->SetChecked(true);
}

// ---- what the batch shows

TAnswer TfrmMain::AskDeleteSourceWarning(const std::string& text, const std::string& caption)
{
    switch (Application()->MessageBox(text, caption, MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL)) {
    case IDYES: return TAnswer::Yes;
    case IDNO: return TAnswer::No;
    // Whatever is neither Yes nor No, a box that could not be shown included, counts as Cancel.
    default: return TAnswer::Cancel;
    }
}

void TfrmMain::ShowInformation(const std::string& text, const std::string& caption)
{
    // Only queued here, so the batch goes on without waiting for the user to close the box.
    FInformation.emplace_back(text, caption);
    PostBoxes();
}

void TfrmMain::BatchFinished(const std::string& report)
{
    // When closing, the report is dropped and the wait that RequestExit began ends here.
    if (FClosing) {
        Application()->Terminate(); // the options are saved as the window goes
        return;
    }
    if (report.empty() || FSessionEnding)
        return;
    // A report not yet shown is kept, and the new one follows after a blank line: "A" and then "B"
    // give one box with both.
    FReport = FReport.empty() ? report : FReport + "\r\n\r\n" + report;
    PostBoxes();
}

void TfrmMain::PostBoxes()
{
    // At most one kShowBoxes message is under way. If posting fails the flag stays false, so the
    // next call tries again.
    if ((!FInformation.empty() || !FReport.empty()) && !FBoxesPosted)
        FBoxesPosted = ::PostMessageW(Handle(), kShowBoxes, 0, 0) != 0;
}

void TfrmMain::ShowBoxes()
{
    // Cleared before any box opens: what arrives while one is open can then post a new message,
    // which that box's own loop delivers.
    FBoxesPosted = false;
    while (!FInformation.empty()) {
        const auto [text, caption] = FInformation.front();
        // Removed before its box opens, or a nested call of this method would show the same text
        // again.
        FInformation.erase(FInformation.begin());
        Application()->MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
    }
    // A report held back by an open modal window stays in FReport until OnModalEnded posts again.
    if (FReport.empty() || Application()->ModalOpen() || FClosing || FSessionEnding)
        return; // once the last of them closes
    const std::string report = std::move(FReport);
    // A moved-from string has no guaranteed content, so it is emptied explicitly; otherwise old
    // text could be joined to the next report.
    FReport.clear();
    Application()->ShowMessage(report);
}

// Changes the check mark only; the option itself is not touched here.
void TfrmMain::DeleteSourceTurnedOff() { pmDeleteSource->SetChecked(false); }

TAnswer TfrmMain::AskDeleteForGood(const std::string& name)
{
    // As the system asks where a volume has no recycle bin.
    const int answer = Application()->MessageBox(
        "\"" + name + "\" cannot be moved to the Recycle Bin: its path is too long.\r\n"
        "Do you want to delete it permanently?", "Delete File", MB_YESNO | MB_ICONWARNING);
    // Only an explicit Yes allows the deletion; a closed or failed box counts as No.
    return answer == IDYES ? TAnswer::Yes : TAnswer::No;
}

void TfrmMain::ShowRunning()
{
    // A run that starts while the window is closing must not set the picture blinking again after
    // RequestExit stopped it.
    if (!FClosing)
        tmr1->SetEnabled(true);
}

void TfrmMain::ShowIdle()
{
    tmr1->SetEnabled(false);
    // The timer may have stopped in the half of the blink where the picture is hidden.
    img1->SetVisible(true);
    lbl1->SetCaption(FClosing ? kClosingCaption : kIdleCaption);
}

void TfrmMain::ShowProgress(const TBatchProgress& progress)
{
    std::string text = std::to_string(progress.Number) + " / " + std::to_string(progress.Count);
    // A negative percentage means that none is known and is left out: number 3 of 12 at 45 gives
    // "3 / 12   45%", and at -1 just "3 / 12".
    if (progress.Percent >= 0)
        text += "   " + std::to_string(progress.Percent) + "%";
    lbl2->SetCaption(text);
    gaProgress->SetPosition(progress.Overall);
    gaProgress->SetVisible(true);
    FTaskbar.Show(Handle(), progress.Overall, progress.Failed);
    std::string names;
    // The line break goes in front of each name but the first, so the tip has no empty line at
    // either end.
    for (const std::string& name : progress.Running)
        names += (names.empty() ? "" : "\r\n") + name;
    // With no names to show, the tip keeps its last text until ShowBatchEnded hides it.
    if (!names.empty())
        FToolTip.Show(pnlMain->Handle(), names);
}

void TfrmMain::ShowBatchEnded()
{
    lbl2->SetCaption(kBottomCaption);
    gaProgress->SetVisible(false);
    // Reset after the bar is hidden, so it is not seen falling back and the next batch does not
    // open with the old position.
    gaProgress->SetPosition(0);
    FTaskbar.Clear(Handle());
    FToolTip.Hide();
}
