/*
 * Builds the About box from a stored layout and turns clicks on its labels into addresses that are
 * opened through the shell. The constructor collects the box's fields and handlers in a table and
 * reads the layout with it. Each link handler then only picks a target and its kind, and OpenLink
 * does the rest.
 */
#include "AboutBox.h"
#include "components/UrlAddress.h"
#include "resources/Version.h"
#include "ui/Shell.h"

namespace {
// Targets without their scheme, which the address adds.
const char* const kMusePackHome = "www.musepack.net";
const char* const kEncoderDownload = "www.musepack.net/index.php?pg=win";
const char* const kAudioSite = "www.rarewares.org";
const char* const kCommunity = "hydrogenaud.io";
const char* const kMailAddress = "quorvane@example.org";

void OpenLink(TUrlType type, const char* target) { OpenAddress(UrlAddress(type, target, "", "")); }
} // namespace

TfrmAboutBox::TfrmAboutBox(TComponent* owner) : TForm(owner)
{
    // The table must be complete before ReadLayout gets it. A new control or handler needs its
    // line here as well as in the class.
    TEventTable bindings;
    TBinder bind(this, bindings);
    QV_BIND(bind, imgProgramIcon);
    QV_BIND(bind, lblVersion);
    QV_BIND(bind, btnOKClick);
    QV_BIND(bind, lblMuseClick);
    QV_BIND(bind, lblMailClick);
    QV_BIND(bind, lblDownloadClick);
    QV_BIND(bind, lblAudioSiteClick);
    QV_BIND(bind, lblCommunityClick);
    ReadLayout("TFRMABOUTBOX", bindings);
    // lblVersion is null until the layout has been read, so the caption cannot be set earlier. The
    // version must be a string literal for the two texts to join.
    lblVersion->SetCaption("Version " QUORVANE_VERSION_TEXT); // the one place the version is written
    CreateHandle();
}

void TfrmAboutBox::btnOKClick(TComponent*) { SetModalResult(mrOk); }
void TfrmAboutBox::lblMuseClick(TComponent*) { OpenLink(TUrlType::Http, kMusePackHome); }
void TfrmAboutBox::lblMailClick(TComponent*) { OpenLink(TUrlType::Mail, kMailAddress); } // an empty subject
void TfrmAboutBox::lblDownloadClick(TComponent*) { OpenLink(TUrlType::Http, kEncoderDownload); }
void TfrmAboutBox::lblAudioSiteClick(TComponent*) { OpenLink(TUrlType::Http, kAudioSite); }
void TfrmAboutBox::lblCommunityClick(TComponent*) { OpenLink(TUrlType::Http, kCommunity); }
