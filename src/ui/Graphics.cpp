/*
 * Resolves colours, builds fonts on demand, and loads and draws pictures through GDI. Loading
 * fills a temporary picture and moves it into place only once it is valid, so a failed load leaves
 * the old picture as it was. Drawing blends a cached bitmap with per-pixel opacity, made on the
 * first draw and remade when the box size, alignment, transparency or DPI differs. Changes to a
 * font or picture end in its Changed(), which drops the cached handle or rendering before OnChange
 * runs, so a listener that redraws gets the new state.
 */
#include "Graphics.h"
#include "Scaling.h"
#include "batch/Trace.h"
#include "WideString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

// A negative value names a system colour by its low byte: 0x8000000F asks for system colour 15. It
// is looked up on each call, so the result follows the user's current colours. Other values are
// already a COLORREF.
COLORREF ColorToRGB(TColor color)
{
    return color < 0 ? ::GetSysColor(static_cast<int>(color & 0xFF)) : static_cast<COLORREF>(color);
}

// The match is exact, including case, and an unknown name throws instead of falling back to a
// default.
TColor ColorFromName(const std::string& name)
{
    static constexpr struct { const char* Name; TColor Color; } kColors[] = {
        {"clBlack", clBlack}, {"clNavy", clNavy}, {"clGreen", clGreen}, {"clBlue", clBlue},
        {"clRed", clRed},     {"clWhite", clWhite}, {"clBtnFace", clBtnFace},
    };
    for (const auto& entry : kColors)
        if (name == entry.Name)
            return entry.Color;
    throw std::runtime_error("unknown colour " + name);
}

void TFont::SetName(const std::string& name) { FName = name; Changed(); }
void TFont::SetHeight(int height) { FHeight = height; Changed(); }
void TFont::SetColor(TColor color) { FColor = color; Changed(); }
void TFont::SetStyle(unsigned style) { FStyle = style; Changed(); }

// An unchanged DPI keeps the font handle and notifies nobody, so repeated scaling to the same DPI
// costs nothing.
void TFont::SetDpi(int dpi)
{
    if (dpi != FDpi) {
        FDpi = dpi;
        Changed();
    }
}

// Copies the description but neither the handle nor OnChange: this font keeps its own listener,
// makes its own handle later, and notifies once for the whole set.
void TFont::Assign(const TFont& other)
{
    FName = other.FName;
    FHeight = other.FHeight;
    FColor = other.FColor;
    FStyle = other.FStyle;
    FDpi = other.FDpi;
    Changed();
}

void TFont::Changed()
{
    // Callers must ask Handle() again after a change instead of keeping the earlier HFONT. The
    // reset comes first because OnChange may do just that.
    FHandle.Reset();
    if (OnChange)
        OnChange();
}

HFONT TFont::Handle() const
{
    // Made at first use, so setting several properties in a row creates one font, not one for
    // each. A negative height means character height and keeps its sign when scaled: -12 at 144
    // dpi becomes -18.
    if (!FHandle)
        FHandle.Reset(::CreateFontW(ScaleToDpi(FHeight, FDpi), 0, 0, 0, (FStyle & fsBold) ? FW_BOLD : FW_NORMAL,
                                    FALSE, (FStyle & fsUnderline) != 0, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, Widen(FName).c_str()));
    return FHandle.Get();
}

namespace {

TOwnedHandle OpenForReading(const std::string& path)
{
    // Sharing for reading only makes this fail while another program has the file open for
    // writing.
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so it is checked before the
    // handle gets an owner.
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot open file \"" + path + "\"");
    return TOwnedHandle(file);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    const TOwnedHandle file = OpenForReading(path);
    std::vector<std::uint8_t> bytes(::GetFileSize(file.Get(), nullptr));
    DWORD read = 0;
    // An empty file skips the read and gives an empty vector, which the metafile loader then
    // refuses as too short.
    if (!bytes.empty() && !::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        throw std::runtime_error("Cannot read file \"" + path + "\"");
    bytes.resize(read);
    return bytes;
}

SIZE IconSize(HICON icon)
{
    ICONINFO info{};
    SIZE size{32, 32};
    if (::GetIconInfo(icon, &info)) {
        BITMAP bm{};
        // An icon without a colour bitmap stacks its two masks in one bitmap of double height, so
        // a 32 by 64 mask means a 32 by 32 icon.
        if (::GetObjectA(info.hbmMask, sizeof bm, &bm))
            size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
        // GetIconInfo hands out copies of the bitmaps, which the caller has to delete.
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
    return size;
}

// An enhanced metafile's size in pixels, from its frame in 0.01 mm.
SIZE MetafileSize(HENHMETAFILE metafile)
{
    // Zeroed, so that a failed header call gives a size of 0 by 0.
    ENHMETAHEADER header{};
    ::GetEnhMetaFileHeader(metafile, sizeof header, &header);
    const RECTL& f = header.rclFrame;
    // A device size of zero millimetres would be a zero divisor, for which MulDiv returns -1. With
    // a 1920 pixel, 508 mm wide device, a frame 5080 units wide gives 5080 * 1920 / 50800 = 192
    // pixels.
    const LONG mmX = header.szlMillimeters.cx ? header.szlMillimeters.cx : 1;
    const LONG mmY = header.szlMillimeters.cy ? header.szlMillimeters.cy : 1;
    return {MulDiv(f.right - f.left, header.szlDevice.cx, mmX * 100),
            MulDiv(f.bottom - f.top, header.szlDevice.cy, mmY * 100)};
}

#pragma pack(push, 2)
// Matches the file byte for byte. Packing to 2 keeps it at 22 bytes; default alignment would pad
// it to 24, and the metafile data, taken from right behind it, would start two bytes late.
struct TPlaceableHeader {
    DWORD Key;
    WORD Handle;
    SHORT Left, Top, Right, Bottom;
    WORD Inch;
    DWORD Reserved;
    WORD Checksum;
};
#pragma pack(pop)

// Windows metafile files carry a "placeable" header with their size.
HENHMETAFILE LoadPlaceableMetafile(const std::vector<std::uint8_t>& bytes, SIZE& size)
{
    TPlaceableHeader header;
    // At least one byte must follow the header, or there is no metafile to convert.
    if (bytes.size() <= sizeof header)
        return nullptr;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Inch, the number of file units per inch, is the divisor below and so must not be zero.
    if (header.Key != 0x9AC6CDD7 || header.Inch == 0)
        return nullptr;
    TWindowDC screen(nullptr);
    const int dpiX = ::GetDeviceCaps(screen.Get(), LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(screen.Get(), LOGPIXELSY);
    // With 1440 units per inch, a picture 2880 units wide is 192 pixels at 96 dpi.
    size = {MulDiv(header.Right - header.Left, dpiX, header.Inch),
            MulDiv(header.Bottom - header.Top, dpiY, header.Inch)};
    // The same extent in 0.01 mm, 2540 to the inch: 2880 units become 5080.
    METAFILEPICT pict{MM_ANISOTROPIC, MulDiv(header.Right - header.Left, 2540, header.Inch),
                      MulDiv(header.Bottom - header.Top, 2540, header.Inch), nullptr};
    return ::SetWinMetaFileBits(static_cast<UINT>(bytes.size() - sizeof header),
                                bytes.data() + sizeof header, screen.Get(), &pict);
}

// The extension without its dot, in lower case: "a.BMP" gives "bmp". A dot in a folder name does
// not count, so "dir.old\photo" gives an empty string.
std::string LowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of("\\:/");
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

void TPicture::LoadFromFile(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    const std::wstring wide = Widen(path);
    TPicture loaded;
    if (ext == "bmp" || ext == "ico" || ext == "emf")
        OpenForReading(path); // so that an unreadable file is not called invalid
    if (ext == "bmp") {
        loaded.FBitmap.Reset(static_cast<HBITMAP>(
            ::LoadImageW(nullptr, wide.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION)));
        BITMAP bm{};
        if (loaded.FBitmap && ::GetObjectA(loaded.FBitmap.Get(), sizeof bm, &bm))
            loaded.FSize = {bm.bmWidth, bm.bmHeight};
    } else if (ext == "ico") {
        loaded.FIcon.Reset(static_cast<HICON>(::LoadImageW(nullptr, wide.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
        if (loaded.FIcon)
            loaded.FSize = IconSize(loaded.FIcon.Get());
    } else if (ext == "emf") {
        loaded.FMetafile.Reset(::GetEnhMetaFileW(wide.c_str()));
        if (loaded.FMetafile)
            loaded.FSize = MetafileSize(loaded.FMetafile.Get());
    } else if (ext == "wmf") {
        // The file is read here because GetEnhMetaFileW takes enhanced metafiles only; the old
        // format is converted, and FSize is filled through the reference.
        loaded.FMetafile.Reset(LoadPlaceableMetafile(ReadFileBytes(path), loaded.FSize));
    } else {
        throw std::runtime_error("Unknown picture file extension (." + ext + ")");
    }
    // The loaders above leave a null handle on failure, so this one check covers each format.
    if (loaded.Empty())
        throw std::runtime_error(ext == "bmp" ? "Bitmap image is not valid"
                                 : ext == "ico" ? "Icon image is not valid" : "Metafile is not valid");
    Take(std::move(loaded));
}

void TPicture::Take(TPicture&& other)
{
    // The move below replaces every member, the listener included, so this picture's own OnChange
    // is first handed to `other` and comes back with it.
    other.OnChange = std::move(OnChange);
    *this = std::move(other);
    Changed();
}

namespace {
// A standard icon's size at 96 dpi.
constexpr int kIconSize = 32;

// Loaded without LR_SHARED, so the caller owns the icon and must destroy it.
HICON LoadIconImage(const std::string& name, int size)
{
    return static_cast<HICON>(::LoadImageA(::GetModuleHandleA(nullptr), name.c_str(), IMAGE_ICON, size, size, 0));
}

// Draws with `paint` over black and over white into a new DIB section of
// `size`, whose pixels then hold the drawing's colour, already multiplied by
// its opacity (the first drawing), and its opacity (what the two differ by).
TOwnedBitmap Rendered(SIZE size, const std::function<void(HDC)>& paint, std::uint32_t*& pixels)
{
    // `paint` runs twice and must draw the same each time, since a difference between the runs is
    // read as transparency. Half-opaque red gives (128, 0, 0) over black and (255, 127, 127) over
    // white: they differ by 127, so the opacity is 128.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0}; // top-down
    void* overBlack = nullptr;
    void* overWhite = nullptr;
    TOwnedBitmap black(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &overBlack, nullptr, 0));
    const TOwnedBitmap white(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &overWhite, nullptr, 0));
    const TOwnedDC dc(::CreateCompatibleDC(nullptr));
    // The result is empty and `pixels` stays untouched; callers check the bitmap before using the
    // pointer.
    if (!black || !white || !dc)
        return {};
    const HGDIOBJ old = ::SelectObject(dc.Get(), white.Get());
    ::PatBlt(dc.Get(), 0, 0, size.cx, size.cy, WHITENESS);
    paint(dc.Get());
    ::SelectObject(dc.Get(), black.Get()); // a new section is all zeros: black
    paint(dc.Get());
    ::SelectObject(dc.Get(), old);
    ::GdiFlush();

    // The flush above completes batched GDI drawing, so the memory can be read directly. The
    // pointer is valid only as long as the returned bitmap lives.
    pixels = static_cast<std::uint32_t*>(overBlack);
    const auto* over = static_cast<const std::uint32_t*>(overWhite);
    const std::size_t count = static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy);
    const auto channel = [](std::uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; };
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t spread = 0;
        for (const int shift : {0, 8, 16}) {
            const std::uint32_t b = channel(pixels[i], shift), w = channel(over[i], shift);
            // A pixel that inverts its background is darker over white than over black. It counts
            // as a spread of 0, thus opaque, instead of wrapping around.
            spread = std::max(spread, w > b ? w - b : 0u);
        }
        const std::uint32_t alpha = 255 - spread;
        std::uint32_t pixel = alpha << 24;
        // A premultiplied channel may not exceed its opacity, or the blend could overflow. An
        // untouched pixel has opacity 0 and becomes all zero.
        for (const int shift : {0, 8, 16})
            pixel |= std::min(channel(pixels[i], shift), alpha) << shift;
        pixels[i] = pixel;
    }
    return black;
}
} // namespace

void TPicture::LoadIconResource(const char* name)
{
    TPicture loaded;
    loaded.FIcon.Reset(LoadIconImage(name, kIconSize));
    QV_TRACE("icon-loaded %s", name);
    if (!loaded.FIcon)
        throw std::runtime_error(std::string("no icon resource ") + name);
    // The name is kept so that Render can load the icon again at the size another DPI needs.
    loaded.FResource = name;
    loaded.FSize = {kIconSize, kIconSize};
    Take(std::move(loaded));
}

// Duplicates the handles, so each picture frees its own; a kind the other lacks is cleared here.
// OnChange is not copied.
void TPicture::Assign(const TPicture& other)
{
    FIcon.Reset(other.FIcon ? ::CopyIcon(other.FIcon.Get()) : nullptr);
    FBitmap.Reset(other.FBitmap ? static_cast<HBITMAP>(::CopyImage(other.FBitmap.Get(), IMAGE_BITMAP, 0, 0,
                                                                    LR_CREATEDIBSECTION))
                                : nullptr);
    FMetafile.Reset(other.FMetafile ? ::CopyEnhMetaFileA(other.FMetafile.Get(), nullptr) : nullptr);
    FResource = other.FResource;
    FSize = other.FSize;
    Changed();
}

bool TPicture::Empty() const { return !FIcon && !FBitmap && !FMetafile; }

void TPicture::Changed()
{
    FRendering.reset();
    if (OnChange)
        OnChange();
}

SIZE TPicture::Shown(int dpi) const { return {ScaleToDpi(FSize.cx, dpi), ScaleToDpi(FSize.cy, dpi)}; }

void TPicture::Draw(HDC dc, const RECT& box, bool center, bool transparent, int dpi) const
{
    const SIZE size{box.right - box.left, box.bottom - box.top};
    if (Empty() || size.cx <= 0 || size.cy <= 0)
        return;
    // The box's position is not compared, so a picture that only moves reuses its rendering.
    if (!FRendering || FRendering->Box.cx != size.cx || FRendering->Box.cy != size.cy ||
        FRendering->Center != center || FRendering->Transparent != transparent || FRendering->Dpi != dpi)
        FRendering = Render(size, center, transparent, dpi);
    if (!FRendering) { // out of memory for it: draw the slow way, unscaled
        DrawDirect(dc, box.left + (center ? (size.cx - FSize.cx) / 2 : 0),
                   box.top + (center ? (size.cy - FSize.cy) / 2 : 0), transparent);
        return;
    }
    // A constant opacity of 255 leaves the blend to the pixels' own opacity.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::GdiAlphaBlend(dc, box.left, box.top, size.cx, size.cy, FRendering->DC.Get(), 0, 0, size.cx, size.cy, blend);
}

// Makes a bitmap the size of the box, transparent where the picture does not reach, or returns
// null if the DC or bitmap could not be made.
std::unique_ptr<TPicture::TRendering> TPicture::Render(SIZE box, bool center, bool transparent, int dpi) const
{
    auto rendering = std::make_unique<TRendering>();
    rendering->DC.Reset(::CreateCompatibleDC(nullptr));
    const SIZE shown = Shown(dpi);
    // Negative when the picture is larger than the box, which crops it equally on both sides.
    const POINT at = center ? POINT{(box.cx - shown.cx) / 2, (box.cy - shown.cy) / 2} : POINT{0, 0};
    std::uint32_t* pixels = nullptr;
    if (!FResource.empty() && dpi != kDesignDpi) {
        // The icon's own image of that size.
        const TOwnedIcon icon(LoadIconImage(FResource, shown.cx));
        // If the resource cannot be loaded at this size, the icon at hand is stretched instead.
        const HICON drawn = icon ? icon.Get() : FIcon.Get();
        rendering->Bitmap = Rendered(box, [&](HDC dc) {
            ::DrawIconEx(dc, at.x, at.y, drawn, shown.cx, shown.cy, 0, nullptr, DI_NORMAL);
        }, pixels);
    } else if (dpi == kDesignDpi) {
        rendering->Bitmap = Rendered(box, [&](HDC dc) { DrawDirect(dc, at.x, at.y, transparent); }, pixels);
    } else {
        // The part of the picture that shows, with a pixel more around it
        // for the filter, drawn at its own size and then scaled.
        rendering->Bitmap = Rendered(box, [](HDC) {}, pixels);
        // The empty drawing above gave a fully transparent box, into which the scaled part is
        // copied. Example: a picture 100 wide at scale 1.5 shows 150 wide; centred in a box of 100
        // it starts at -25, and box columns 0 to 100 are visible.
        const double scale = static_cast<double>(dpi) / kDesignDpi;
        const RECT visible{std::max(0L, at.x), std::max(0L, at.y), std::min(box.cx, at.x + shown.cx),
                           std::min(box.cy, at.y + shown.cy)};
        // Back in picture pixels, in the example: 25 / 1.5 is 16, less 1 gives 15, and 125 / 1.5
        // is 83, plus 2 gives 85. The limits keep the margin inside the picture.
        const int left = std::max(0, static_cast<int>((visible.left - at.x) / scale) - 1);
        const int top = std::max(0, static_cast<int>((visible.top - at.y) / scale) - 1);
        const int right = std::min<int>(FSize.cx, static_cast<int>((visible.right - at.x) / scale) + 2);
        const int bottom = std::min<int>(FSize.cy, static_cast<int>((visible.bottom - at.y) / scale) + 2);
        std::uint32_t* part = nullptr;
        const TOwnedBitmap source = rendering->Bitmap && visible.right > visible.left && visible.bottom > visible.top
            ? Rendered({right - left, bottom - top}, [&](HDC dc) { DrawDirect(dc, -left, -top, transparent); }, part)
            : TOwnedBitmap();
        if (source) {
            const int width = visible.right - visible.left, height = visible.bottom - visible.top;
            std::vector<std::uint32_t> scaled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            // The last two arguments say where the output starts within the scaled part: 0 + 25 -
            // 15 * 1.5 = 2.5 in the example. Without them the rounding to whole source pixels
            // would shift the picture.
            ScaleImage(part, right - left, bottom - top, scale, scaled.data(), width, height,
                       visible.left - at.x - left * scale, visible.top - at.y - top * scale);
            // Rows of 32-bit pixels have no padding, so a row of the box is exactly box.cx pixels
            // long.
            for (int y = 0; y < height; ++y)
                std::copy_n(scaled.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width,
                            pixels + static_cast<std::size_t>(visible.top + y) * static_cast<std::size_t>(box.cx) +
                                static_cast<std::size_t>(visible.left));
        }
    }
    if (!rendering->DC || !rendering->Bitmap)
        return nullptr;
    ::SelectObject(rendering->DC.Get(), rendering->Bitmap.Get());
    // The bitmap stays selected in the DC, ready for Draw to blend from; these four values are
    // what Draw compares next time.
    rendering->Box = box;
    rendering->Center = center;
    rendering->Transparent = transparent;
    rendering->Dpi = dpi;
    return rendering;
}

// Draws at the picture's own size, whatever the DPI. `transparent` matters to bitmaps alone.
void TPicture::DrawDirect(HDC dc, int x, int y, bool transparent) const
{
    if (FIcon) {
        ::DrawIconEx(dc, x, y, FIcon.Get(), FSize.cx, FSize.cy, 0, nullptr, DI_NORMAL);
    } else if (FMetafile) {
        const RECT target{x, y, x + FSize.cx, y + FSize.cy};
        ::PlayEnhMetaFile(dc, FMetafile.Get(), &target);
    } else if (FBitmap) {
        const TOwnedDC memory(::CreateCompatibleDC(dc));
        TSelectObject select(memory.Get(), FBitmap.Get());
        if (transparent) {
            // As is usual for bitmaps, the bottom-left pixel's colour is see-through.
            const COLORREF key = ::GetPixel(memory.Get(), 0, FSize.cy - 1);
            ::GdiTransparentBlt(dc, x, y, FSize.cx, FSize.cy, memory.Get(), 0, 0, FSize.cx, FSize.cy, key);
        } else {
            ::BitBlt(dc, x, y, FSize.cx, FSize.cy, memory.Get(), 0, 0, SRCCOPY);
        }
    }
}
