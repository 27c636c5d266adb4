#pragma once
#include "Controls.h"

enum class TAlignment { LeftJustify, Center, RightJustify };

// Text drawn by its parent.
class TLabel : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;

    void SetCaption(const std::string& value) override;
    void Paint(HDC dc) override;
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
};
