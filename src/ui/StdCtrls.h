#pragma once
#include "Controls.h"

enum TModalResult : int;

enum class TAlignment { LeftJustify, Center };

// Text drawn by its parent.
class TLabel : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;

    void SetCaption(const std::string& value) override;
    void Paint(HDC dc) override;
    void ScaleTo(int dpi) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;
    void Loaded() override;

protected:
    void FontChanged() override;

private:
    void AdjustSize();

    TAlignment FAlignment = TAlignment::LeftJustify;
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FTransparent = false;
    bool FLoaded = false; // sized once its layout is read
};

// The system's push button. Clicking it sets its form's modal result, if it has one.
class TButton : public TWinControl {
public:
    using TWinControl::TWinControl;
    bool Default() const { return FDefault; }
    void Click() override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

protected:
    void CreateParams(TCreateParams& params) override;
    void Notify(WORD code) override;

private:
    bool FDefault = false; // Enter clicks it
    bool FCancel = false;  // Esc clicks it
    int FModalResult = 0;
};

// The system's one-line edit field.
class TEdit : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string Text() const;
    void SetText(const std::string& text) { SetCaption(text); }
    void SelectAll();

protected:
    void CreateParams(TCreateParams& params) override;
};
