#pragma once
#include "Handles.h"

#include <functional>
#include <memory>
#include <string>

// A colour: an RGB value, or a system colour (COLOR_* index with the top bit set).
using TColor = long;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x80000000u | COLOR_BTNFACE);

COLORREF ColorToRGB(TColor color);
// clWhite and the other named colours; throws for an unknown name.
TColor ColorFromName(const std::string& name);

enum TFontStyle : unsigned { fsBold = 1, fsUnderline = 4 };

// Its height is in pixels at 96 dpi; the font is made for the DPI it is set to.
class TFont {
public:
    int Height() const { return FHeight; }
    TColor Color() const { return FColor; }
    unsigned Style() const { return FStyle; }
    void SetName(const std::string& name);
    void SetHeight(int height);
    void SetColor(TColor color);
    void SetStyle(unsigned style);
    void SetDpi(int dpi);
    void Assign(const TFont& other);

    HFONT Handle() const; // made on first use, remade after a change
    std::function<void()> OnChange;

private:
    void Changed();

    std::string FName = "MS Sans Serif";
    int FHeight = -11;
    TColor FColor = clBlack;
    unsigned FStyle = 0;
    int FDpi = 96;
    mutable TOwnedFont FHandle;
};

// A picture of one of the kinds Windows draws itself: icon, bitmap, metafile.
class TPicture {
public:
    // The kind follows the extension (.bmp, .ico, .emf, .wmf). Throws the
    // usual picture errors; on failure the picture keeps what it had.
    void LoadFromFile(const std::string& path);
    // An icon of the program's, drawn at each DPI from its image of that size.
    void LoadIconResource(const char* name);
    void Assign(const TPicture& other);
    bool Empty() const;
    SIZE Size() const { return FSize; } // at 96 dpi
    // Draws at its own size at `dpi`, centred in `box` when `center` is set,
    // over what is already there where the picture is see-through. A file's
    // picture is scaled smoothly by the DPI's factor.
    void Draw(HDC dc, const RECT& box, bool center, bool transparent, int dpi = 96) const;

    std::function<void()> OnChange;

private:
    // The picture as it shows in one box, with an alpha channel, made on the
    // first draw after a change: every later draw (the blinking picture is
    // drawn again and again) is one blend, where drawing an icon or a bitmap
    // itself costs the system new device bitmaps each time.
    struct TRendering {
        TOwnedBitmap Bitmap;
        TOwnedDC DC; // holds Bitmap; declared after it, so freed before it
        SIZE Box{};
        bool Center = false;
        bool Transparent = false;
        int Dpi = 0;
    };

    void Changed();
    void Take(TPicture&& other); // keeps OnChange
    SIZE Shown(int dpi) const;
    void DrawDirect(HDC dc, int x, int y, bool transparent) const;
    std::unique_ptr<TRendering> Render(SIZE box, bool center, bool transparent, int dpi) const;

    TOwnedIcon FIcon;
    TOwnedBitmap FBitmap;
    TOwnedEnhMetaFile FMetafile;
    std::string FResource; // the icon resource FIcon is the 96-dpi image of
    SIZE FSize{};
    mutable std::unique_ptr<TRendering> FRendering;
};
