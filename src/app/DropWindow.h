#pragma once
#include "batch/Batch.h"
#include "batch/WinBatchSystem.h"
#include "components/FileDrop.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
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
    TFileDrop* fdFiles;
    TPopupMenu* pmMenu;
    TMenuItem* pmCancel;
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
    TMenuItem* pmSourceDir;
    TMenuItem* pmDefaultImage;
    TOpenDialog* odProgram;
    TOpenDialog* odImage;
    TTimer* tmr1;

    void FormCreate(TComponent* sender);
    void FormDestroy(TComponent* sender);
    void FormCloseQuery(TComponent* sender, bool& canClose);
    void pnlMainDblClick(TComponent* sender);
    void pnlMainMouseDown(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y);
    void pnlMainMouseMove(TComponent* sender, TShiftState shift, int x, int y);
    void tmr1Timer(TComponent* sender);
    void fdFilesDrop(TComponent* sender);
    void pmCancelClick(TComponent* sender);
    void pmExitClick(TComponent* sender);
    void SetChecks();

private:
    TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) override;
    void ShowInformation(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text) override;
    void DeleteSourceTurnedOff() override;
    void ShowRunning() override;
    void ShowIdle() override;

    TEventTable Events();

    TWinBatchSystem FSystem;
    TBatch FBatch;
};
