#pragma once
#include "about/AboutBox.h"
#include "batch/Batch.h"
#include "batch/WinBatchSystem.h"
#include "components/FileDrop.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/InputBox.h"
#include "ui/Menus.h"
#include "ui/Shell.h"
#include "ui/StdCtrls.h"

// The drop window: a small borderless square that takes dropped files and
// carries every command in its popup menu.
class TfrmMain : public TForm, private IBatchView {
public:
    explicit TfrmMain(TComponent* owner);

    TPanel* pnlMain;
    TLabel* lbl1;
    TImage* img1;
    TLabel* lbl2;
    TGauge* gaProgress;
    TFileDrop* fdFiles;
    TPopupMenu* pmMenu;
    TMenuItem* pmCancel;
    TMenuItem* pmStopRuns;
    TMenuItem* pmInsane;
    TMenuItem* pmExtreme;
    TMenuItem* pmStandard;
    TMenuItem* pmRadio;
    TMenuItem* pmThumb;
    TMenuItem* pmCustom;
    TMenuItem* pmDefaultDecode;
    TMenuItem* pmClipping;
    TMenuItem* pmCustomDecode;
    TMenuItem* pmStayOnTop;
    TMenuItem* pmDeleteSource;
    TMenuItem* pmMinimizeDos;
    TMenuItem* pmParallel;
    TMenuItem* pmReplayGain;
    TMenuItem* pmSkipExisting;
    TMenuItem* pmOpenLog;
    TMenuItem* pmSourceDir;
    TMenuItem* pmDefaultImage;
    TMenuItem* pmExit;
    TOpenDialog* odProgram;
    TOpenDialog* odImage;
    TTimer* tmr1;

    void FormCreate(TComponent* sender);
    void FormDestroy(TComponent* sender);
    void FormCloseQuery(TComponent* sender, bool& canClose);
    void pnlMainMouseDown(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);
    void pnlMainMouseMove(TComponent* sender, TShiftState shift, int x, int y);
    void tmr1Timer(TComponent* sender);
    void fdFilesDrop(TComponent* sender);
    void pmCancelClick(TComponent* sender);
    void pmStopRunsClick(TComponent* sender);
    void pmExitClick(TComponent* sender); // the double-click's too
    void pmAboutClick(TComponent* sender);
    void SetChecks();
    // Paths the program was given rather than dropped: its command line, or a later start's.
    void PathsGiven(const std::vector<std::string>& paths);
    // The About box, made hidden the first time it is asked for: at the
    // first idle moment after start-up, or sooner by a command that needs
    // it. Its labels' fonts and measuring are no part of the window's start.
    TfrmAboutBox& AboutBox();

    void pmInsaneClick(TComponent* sender);
    void pmExtremeClick(TComponent* sender);
    void pmStandardClick(TComponent* sender);
    void pmRadioClick(TComponent* sender);
    void pmThumbClick(TComponent* sender);
    void pmCustomClick(TComponent* sender);
    void pmCustomDecodeClick(TComponent* sender);
    void pmDefaultDecodeClick(TComponent* sender);
    void pmClippingClick(TComponent* sender);
    void pmSetEncoderClick(TComponent* sender);
    void pmSetDecoderClick(TComponent* sender);
    void pmStayOnTopClick(TComponent* sender);
    void pmDeleteSourceClick(TComponent* sender);
    void pmMinimizeDosClick(TComponent* sender);
    void pmParallelClick(TComponent* sender);
    void pmReplayGainClick(TComponent* sender);
    void pmSkipExistingClick(TComponent* sender);
    void pmOpenLogClick(TComponent* sender);
    void pmCustomDirClick(TComponent* sender);
    void pmSourceDirClick(TComponent* sender);
    void pmSelectImageClick(TComponent* sender);
    void pmDefaultImageClick(TComponent* sender);

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void CreateParams(TCreateParams& params) override;

private:
    TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) override;
    void ShowInformation(const std::string& text, const std::string& caption) override;
    void DeleteSourceTurnedOff() override;
    TAnswer AskDeleteForGood(const std::string& name) override;
    void ShowRunning() override;
    void ShowIdle() override;
    void ShowProgress(const TBatchProgress& progress) override;
    void ShowBatchEnded() override;
    void BatchFinished(const std::string& report) override;

    TEventTable Bindings();
    void SaveOptions();
    // Moves the window to (left, top), laid out for the monitor there; where
    // less than 24 x 24 pixels of it would lie on a work area, into the nearest.
    void PlaceWithinReach(int left, int top);
    // Exit, the double-click and the close request: at once when nothing
    // runs, else once the runs in progress have ended (a second request
    // stops them).
    void RequestExit();
    void MenuPopup();
    // Boxes the batch asks for are shown from a message of their own, so
    // that the batch's handlers never wait on one; the failure report waits
    // until no other box, dialog or menu of the program is open.
    void PostBoxes();
    void ShowBoxes();
    void SetPreset(TMenuItem* item, const char* switches);
    void EditSwitches(const char* caption, const char* prompt, std::string& switches, TMenuItem* item);
    // A picked path goes into the settings file, whose code page must hold it.
    bool Storable(const std::string& text);
    TInputBox& InputBox();

    std::string FLogPath; // the run log, beside the settings
    TWinBatchSystem FSystem;
    TBatch FBatch;
    bool FClosing = false;       // exit waits for the runs in progress
    bool FSessionEnding = false; // no box once the session ends
    std::vector<std::pair<std::string, std::string>> FInformation; // text, caption
    std::string FReport;
    bool FBoxesPosted = false;
    std::vector<std::vector<std::string>> FHanded; // from later starts, taken once their message has returned
    TTaskbarProgress FTaskbar;
    TToolTip FToolTip;
    TInputBox* FInputBox = nullptr;
    TfrmAboutBox* FAboutBox = nullptr;
    // Where the settings put the window, and where it was placed on screen.
    POINT FStored{}, FPlaced{};
};
