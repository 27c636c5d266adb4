#include "StdCtrls.h"
#include "LayoutReader.h"

void TLabel::SetCaption(const std::string& value)
{
    TGraphicControl::SetCaption(value);
    AdjustSize();
}

void TLabel::FontChanged()
{
    AdjustSize();
    Invalidate();
}

void TLabel::Loaded()
{
    TGraphicControl::Loaded();
    AdjustSize();
}

// An auto-sized label is as large as its text.
void TLabel::AdjustSize()
{
    if (!FAutoSize)
        return;
    TWindowDC screen(nullptr);
    TSelectObject font(screen.Get(), Font().Handle());
    RECT r{0, 0, FWordWrap ? Width() : 0, 0};
    ::DrawTextA(screen.Get(), Caption().empty() ? " " : Caption().c_str(), -1, &r,
                DT_CALCRECT | DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : 0));
    SetBounds(Left(), Top(), r.right, r.bottom);
}

void TLabel::Paint(HDC dc)
{
    RECT r{0, 0, Width(), Height()};
    if (!FTransparent) {
        const TOwnedBrush brush(::CreateSolidBrush(ColorToRGB(Color())));
        ::FillRect(dc, &r, brush.Get());
    }
    TSelectObject font(dc, Font().Handle());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ColorToRGB(Font().Color()));
    UINT format = DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
    if (FAlignment == TAlignment::Center) format |= DT_CENTER;
    if (FAlignment == TAlignment::RightJustify) format |= DT_RIGHT;
    ::DrawTextA(dc, Caption().c_str(), -1, &r, format);
}

void TLabel::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "AutoSize") FAutoSize = value.IsTrue();
    else if (name == "WordWrap") FWordWrap = value.IsTrue();
    else if (name == "Transparent") FTransparent = value.IsTrue();
    else if (name == "Alignment") {
        const std::string& a = reader.Identifier(value);
        if (a == "taCenter") FAlignment = TAlignment::Center;
        else if (a == "taRightJustify") FAlignment = TAlignment::RightJustify;
        else if (a == "taLeftJustify") FAlignment = TAlignment::LeftJustify;
        else UnknownProperty(name + " " + a);
    } else TGraphicControl::SetProperty(name, value, reader);
}
