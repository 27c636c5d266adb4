#pragma once
#include "UrlAddress.h"
#include "ui/StdCtrls.h"

// A label that behaves like a hyperlink: blue and underlined with a hand
// cursor, another colour under the mouse, and a click opens the address built
// from its caption through the shell (its OnClick never runs).
class TRUrllabel : public TLabel {
public:
    explicit TRUrllabel(TComponent* owner);

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    bool DetectMouse() const { return FDetectMouse; }
    void SetDetectMouse(bool value) { FDetectMouse = value; }
    TUrlType UrlType() const { return FUrlType; }
    void SetUrlType(TUrlType value) { FUrlType = value; }
    const std::string& CustomUrlType() const { return FCustomUrlType; }
    void SetCustomUrlType(std::string value) { FCustomUrlType = std::move(value); }
    TColor ActiveColor() const { return FActiveColor; }
    void SetActiveColor(TColor value) { FActiveColor = value; }
    const std::string& MailSubject() const { return FMailSubject; }
    // Only a mail address has a subject; otherwise the value is refused with a message.
    void SetMailSubject(const std::string& value);

    void Click() override;
    void MouseEnter() override;
    void MouseLeave() override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    bool FDetectMouse = true;
    TUrlType FUrlType = TUrlType::Http;
    std::string FCustomUrlType;
    TColor FActiveColor = clRed;
    std::string FMailSubject;
};
