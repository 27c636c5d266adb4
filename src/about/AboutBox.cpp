#include "AboutBox.h"
#include "resources/Version.h"

namespace {
// Targets without their scheme: the link label adds it.
const char* const kMusePackHome = "www.musepack.net";
const char* const kEncoderDownload = "www.musepack.net/index.php?pg=win";
const char* const kAudioSite = "www.rarewares.org";
const char* const kCommunity = "hydrogenaud.io";
const char* const kMailAddress = "quorvane@example.org";
} // namespace

TfrmAboutBox::TfrmAboutBox(TComponent* owner) : TForm(owner)
{
    const auto bind = [this](void (TfrmAboutBox::*method)(TComponent*)) {
        return [this, method](TComponent* sender) { (this->*method)(sender); };
    };
    TEventTable events;
    events.Notify = {
        {"btnOKClick", bind(&TfrmAboutBox::btnOKClick)},
        {"lblMuseClick", bind(&TfrmAboutBox::lblMuseClick)},
        {"lblMailClick", bind(&TfrmAboutBox::lblMailClick)},
        {"lblDownloadClick", bind(&TfrmAboutBox::lblDownloadClick)},
        {"lblAudioSiteClick", bind(&TfrmAboutBox::lblAudioSiteClick)},
        {"lblCommunityClick", bind(&TfrmAboutBox::lblCommunityClick)},
    };
    static const TComponentClass kClasses[] = {ClassOf<TRUrllabel>("TRUrllabel")};
    ReadLayout("TFRMABOUTBOX", events, kClasses);
    pnlMain = Component<TPanel>("pnlMain");
    imgProgramIcon = Component<TImage>("imgProgramIcon");
    lblProductName = Component<TLabel>("lblProductName");
    lblVersion = Component<TLabel>("lblVersion");
    lblCopyright = Component<TLabel>("lblCopyright");
    lblMail = Component<TLabel>("lblMail");
    url1 = Component<TRUrllabel>("url1");
    bvl1 = Component<TBevel>("bvl1");
    lblMuse = Component<TLabel>("lblMuse");
    lblDownload = Component<TLabel>("lblDownload");
    lblAudioSite = Component<TLabel>("lblAudioSite");
    lblCommunity = Component<TLabel>("lblCommunity");
    btnOK = Component<TButton>("btnOK");
    lblVersion->SetCaption("Version " QUORVANE_VERSION_TEXT); // the one place the version is written
    DoCreate();
}

void TfrmAboutBox::btnOKClick(TComponent*) { SetModalResult(mrOk); }

void TfrmAboutBox::OpenLink(TUrlType type, const char* target)
{
    url1->SetUrlType(type);
    url1->SetCaption(target);
    url1->Click();
}

void TfrmAboutBox::lblMuseClick(TComponent*) { OpenLink(TUrlType::Http, kMusePackHome); }
void TfrmAboutBox::lblMailClick(TComponent*) { OpenLink(TUrlType::Mail, kMailAddress); }
void TfrmAboutBox::lblDownloadClick(TComponent*) { OpenLink(TUrlType::Http, kEncoderDownload); }
void TfrmAboutBox::lblAudioSiteClick(TComponent*) { OpenLink(TUrlType::Http, kAudioSite); }
void TfrmAboutBox::lblCommunityClick(TComponent*) { OpenLink(TUrlType::Http, kCommunity); }

TfrmAboutBox& AboutBox(TApplication& application)
{
    if (auto* box = dynamic_cast<TfrmAboutBox*>(application.FindComponent("frmAboutBox")))
        return *box;
    return *application.CreateForm<TfrmAboutBox>();
}
