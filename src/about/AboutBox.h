#pragma once
#include "components/RUrllabel.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// The About box: name, version and author, and links that open through the
// one hidden link label. Made hidden once the drop window is on screen (see
// AboutBox), shown modally by About.
class TfrmAboutBox : public TForm {
public:
    explicit TfrmAboutBox(TComponent* owner);

    TPanel* pnlMain;
    TImage* imgProgramIcon;
    TLabel* lblProductName;
    TLabel* lblVersion;
    TLabel* lblCopyright;
    TLabel* lblMail;
    TRUrllabel* url1;
    TBevel* bvl1;
    TLabel* lblMuse;
    TLabel* lblDownload;
    TLabel* lblAudioSite;
    TLabel* lblCommunity;
    TButton* btnOK;

    void btnOKClick(TComponent* sender);
    void lblMuseClick(TComponent* sender);
    void lblMailClick(TComponent* sender);
    void lblDownloadClick(TComponent* sender);
    void lblAudioSiteClick(TComponent* sender);
    void lblCommunityClick(TComponent* sender);

private:
    void OpenLink(TUrlType type, const char* target);
};

// The application's About box, made the first time it is asked for: at the
// first idle moment after start-up, or sooner by a command that needs it.
// Its labels' fonts and measuring are no part of the drop window's start.
TfrmAboutBox& AboutBox(TApplication& application);
