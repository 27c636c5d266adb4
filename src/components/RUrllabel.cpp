/*
 * Gives a label the look and behaviour of a link. The constructor sets the look, the mouse
 * handlers change the font colour before passing the event on, and a click hands the address to
 * the shell.
 */
#include "RUrllabel.h"
#include "ui/Forms.h"
#include "ui/LayoutReader.h"
#include "ui/Shell.h"
#include "ui/WideString.h"

TRUrllabel::TRUrllabel(TComponent* owner) : TLabel(owner)
{
    Font().SetColor(clBlue);
    Font().SetStyle(Font().Style() | fsUnderline);
    SetCursor(TCursor::HandPoint);
}

void TRUrllabel::MouseEnter()
{
    // Coloured before OnMouseEnter runs, so a handler can still choose another colour.
    if (FDetectMouse)
        Font().SetColor(FActiveColor);
    TLabel::MouseEnter();
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TRUrllabel::MouseLeave()
{
    if (FDetectMouse)
        Font().SetColor(clBlue); // blue, whatever it was before
    TLabel::MouseLeave();
    if (OnMouseLeave)
        OnMouseLeave(this);
}

// Built afresh at each click, so the caption and type count as they are then.
void TRUrllabel::Click() { OpenAddress(UrlAddress(FUrlType, Caption(), FCustomUrlType, FMailSubject)); }

void TRUrllabel::SetMailSubject(const std::string& value)
{
    if (FUrlType == TUrlType::Mail) {
        FMailSubject = value;
        return;
    }
    const char* const text = "Must be only on MAIL type";
    if (TApplication* app = Application())
        app->ShowMessage(text);
    else
        ::MessageBoxW(nullptr, Widen(text).c_str(), L"", MB_OK);
}

void TRUrllabel::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    // MailSubject goes through its setter, which tests the type at that moment; the default is
    // Http, so UrlType must be set first. The choices for UrlType stand in the enum's order
    // because the result is cast to it.
    if (name == "OnMouseEnter") OnMouseEnter = reader.Handler(value);
    else if (name == "OnMouseLeave") OnMouseLeave = reader.Handler(value);
    else if (name == "DetectMouse") FDetectMouse = value.IsTrue();
    else if (name == "UrlType") FUrlType = static_cast<TUrlType>(reader.Choice(value, {"Http", "Mail", "Ftp", "Custom"}));
    else if (name == "CustomUrlType") FCustomUrlType = reader.String(value);
    else if (name == "ActiveColor") FActiveColor = ColorFromName(reader.Identifier(value));
    else if (name == "MailSubject") SetMailSubject(reader.String(value));
    else TLabel::SetProperty(name, value, reader);
}
