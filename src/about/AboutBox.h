#pragma once
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// The About box: name, version and author, and links that open their
// addresses through the shell. Made hidden once the drop window is on
// screen, shown modally by About.
class TfrmAboutBox : public TForm {
public:
    explicit TfrmAboutBox(TComponent* owner);

    TImage* imgProgramIcon = nullptr;
    TLabel* lblVersion = nullptr;

    void btnOKClick(TComponent* sender);
    void lblMuseClick(TComponent* sender);
    void lblMailClick(TComponent* sender);
    void lblDownloadClick(TComponent* sender);
    void lblAudioSiteClick(TComponent* sender);
    void lblCommunityClick(TComponent* sender);
};
