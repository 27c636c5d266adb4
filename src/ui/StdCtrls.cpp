/*
 * Implements a label painted by hand and thin wrappers over the system's button and edit classes.
 * Layout properties arrive through SetProperty and are stored in fields; a label applies them when
 * it measures and paints, a button when CreateParams describes its window. A label ignores size
 * requests until Loaded, then measures itself again when its caption, font or scale changes. A
 * button's click travels from Notify to Click and on to the enclosing form.
 */
#include "StdCtrls.h"
#include "Forms.h"
#include "LayoutReader.h"
#include "WideString.h"

#include <array>

void TLabel::SetCaption(const std::string& value)
{
    TGraphicControl::SetCaption(value);
    AdjustSize();
}

void TLabel::FontChanged()
{
    AdjustSize();
    // Needed besides the sizing: a label with a fixed size, or one whose text measures the same,
    // must still be redrawn in the new font.
    Invalidate();
}

void TLabel::Loaded()
{
    TGraphicControl::Loaded();
    // Must come before AdjustSize, which returns at once while this is false.
    FLoaded = true;
    AdjustSize();
}

void TLabel::ScaleTo(int dpi)
{
    TGraphicControl::ScaleTo(dpi);
    AdjustSize(); // measured in the scaled font
}

// An auto-sized label is as large as its text: measured once its layout is
// read, not at each of its font's and caption's properties.
void TLabel::AdjustSize()
{
    if (!FAutoSize || !FLoaded)
        return;
    TWindowDC screen(nullptr);
    TSelectObject font(screen.Get(), Font().Handle());
    // When wrapping, the current width is the limit the lines are broken at and the height
    // follows; otherwise the width starts at 0 and grows to the text.
    RECT r{0, 0, FWordWrap ? Width() : 0, 0};
    // A space stands in for an empty caption, so the label keeps the height of one line instead of
    // collapsing to nothing.
    const std::wstring text = Widen(Caption().empty() ? " " : Caption());
    ::DrawTextW(screen.Get(), text.c_str(), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : 0));
    SetBounds(Left(), Top(), r.right, r.bottom);
}

void TLabel::Paint(HDC dc)
{
    RECT r{0, 0, Width(), Height()};
    // The background is filled here or not at all; the text itself is drawn without a background
    // in both cases.
    if (!FTransparent) {
        const TOwnedBrush brush(::CreateSolidBrush(ColorToRGB(Color())));
        ::FillRect(dc, &r, brush.Get());
    }
    TSelectObject font(dc, Font().Handle());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ColorToRGB(Font().Color()));
    UINT format = DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
    if (FAlignment == TAlignment::Center) format |= DT_CENTER;
    const std::wstring text = Widen(Caption());
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void TLabel::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "AutoSize") FAutoSize = value.IsTrue();
    else if (name == "WordWrap") FWordWrap = value.IsTrue();
    else if (name == "Transparent") FTransparent = value.IsTrue();
    else if (name == "Alignment")
        FAlignment = static_cast<TAlignment>(reader.Choice(value, {"taLeftJustify", "taCenter"}));
    else TGraphicControl::SetProperty(name, value, reader);
}

// ---- TButton

void TButton::CreateParams(TCreateParams& params)
{
    // The base fills in the parameters first; what follows replaces the class and adds to its
    // styles, so the order matters.
    TWinControl::CreateParams(params);
    params.ClassName = L"BUTTON";
    params.ClassStyle = 0;
    params.Style |= WS_TABSTOP | (FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // The dialog keys send these ids: Enter IDOK, Esc IDCANCEL.
    params.Id = FDefault ? IDOK : FCancel ? IDCANCEL : 0;
}

void TButton::Notify(WORD code) { if (code == BN_CLICKED) Click(); }

// Runs the base class's click first, then passes the modal result to the nearest form above.
// mrNone leaves the form alone.
void TButton::Click()
{
    TWinControl::Click();
    if (FModalResult == mrNone)
        return;
    // The button may sit inside other controls: in a panel on a form, the first step finds the
    // panel and the second the form.
    for (TWinControl* parent = Parent(); parent; parent = parent->Parent())
        if (auto* form = dynamic_cast<TForm*>(parent)) {
            form->SetModalResult(static_cast<TModalResult>(FModalResult));
            return;
        }
}

void TButton::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    // Default and Cancel take effect in CreateParams, so they must be set before the window is
    // made. If both are set, Default wins and the id is IDOK.
    if (name == "Default") FDefault = value.IsTrue();
    else if (name == "Cancel") FCancel = value.IsTrue();
    else if (name == "ModalResult")
        FModalResult = std::array{mrNone, mrOk, mrCancel}[reader.Choice(value, {"mrNone", "mrOk", "mrCancel"})];
    else TWinControl::SetProperty(name, value, reader);
}

// ---- TEdit

void TEdit::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.ClassName = L"EDIT";
    params.ClassStyle = 0;
    // Without ES_AUTOHSCROLL the field would accept no more text than fits its width.
    params.Style |= WS_TABSTOP | ES_AUTOHSCROLL;
    params.ExStyle |= WS_EX_CLIENTEDGE;
}

std::string TEdit::Text() const
{
    // The length leaves out the NUL, which the next call also writes: "abc" needs 4 characters and
    // returns 3. That returned count sets the final size, since the length asked for beforehand
    // may be too large.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Handle())) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(Handle(), text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

// The range 0 to -1 means the whole text.
void TEdit::SelectAll() { ::SendMessageW(Handle(), EM_SETSEL, 0, -1); }

