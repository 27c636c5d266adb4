#include "Graphics.h"
#include "WideString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

COLORREF ColorToRGB(TColor color)
{
    return color < 0 ? ::GetSysColor(static_cast<int>(color & 0xFF)) : static_cast<COLORREF>(color);
}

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

void TFont::Assign(const TFont& other)
{
    FName = other.FName;
    FHeight = other.FHeight;
    FColor = other.FColor;
    FStyle = other.FStyle;
    Changed();
}

void TFont::Changed()
{
    FHandle.Reset();
    if (OnChange)
        OnChange();
}

HFONT TFont::Handle() const
{
    if (!FHandle)
        FHandle.Reset(::CreateFontW(FHeight, 0, 0, 0, (FStyle & fsBold) ? FW_BOLD : FW_NORMAL,
                                    (FStyle & fsItalic) != 0, (FStyle & fsUnderline) != 0,
                                    (FStyle & fsStrikeOut) != 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                    Widen(FName).c_str()));
    return FHandle.Get();
}

namespace {

TOwnedHandle OpenForReading(const std::string& path)
{
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot open file \"" + path + "\"");
    return TOwnedHandle(file);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    const TOwnedHandle file = OpenForReading(path);
    std::vector<std::uint8_t> bytes(::GetFileSize(file.Get(), nullptr));
    DWORD read = 0;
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
        if (::GetObjectA(info.hbmMask, sizeof bm, &bm))
            size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
    return size;
}

// An enhanced metafile's size in pixels, from its frame in 0.01 mm.
SIZE MetafileSize(HENHMETAFILE metafile)
{
    ENHMETAHEADER header{};
    ::GetEnhMetaFileHeader(metafile, sizeof header, &header);
    const RECTL& f = header.rclFrame;
    const LONG mmX = header.szlMillimeters.cx ? header.szlMillimeters.cx : 1;
    const LONG mmY = header.szlMillimeters.cy ? header.szlMillimeters.cy : 1;
    return {MulDiv(f.right - f.left, header.szlDevice.cx, mmX * 100),
            MulDiv(f.bottom - f.top, header.szlDevice.cy, mmY * 100)};
}

#pragma pack(push, 2)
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
    if (bytes.size() <= sizeof header)
        return nullptr;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.Key != 0x9AC6CDD7 || header.Inch == 0)
        return nullptr;
    TWindowDC screen(nullptr);
    const int dpiX = ::GetDeviceCaps(screen.Get(), LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(screen.Get(), LOGPIXELSY);
    size = {MulDiv(header.Right - header.Left, dpiX, header.Inch),
            MulDiv(header.Bottom - header.Top, dpiY, header.Inch)};
    METAFILEPICT pict{MM_ANISOTROPIC, MulDiv(header.Right - header.Left, 2540, header.Inch),
                      MulDiv(header.Bottom - header.Top, 2540, header.Inch), nullptr};
    return ::SetWinMetaFileBits(static_cast<UINT>(bytes.size() - sizeof header),
                                bytes.data() + sizeof header, screen.Get(), &pict);
}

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
    TPicture loaded;
    if (ext == "bmp") {
        OpenForReading(path); // so that an unreadable file is not called invalid
        loaded.FBitmap.Reset(static_cast<HBITMAP>(
            ::LoadImageW(nullptr, Widen(path).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION)));
        if (!loaded.FBitmap)
            throw std::runtime_error("Bitmap image is not valid");
        BITMAP bm{};
        ::GetObjectA(loaded.FBitmap.Get(), sizeof bm, &bm);
        loaded.FSize = {bm.bmWidth, bm.bmHeight};
    } else if (ext == "ico") {
        OpenForReading(path);
        loaded.FIcon.Reset(static_cast<HICON>(
            ::LoadImageW(nullptr, Widen(path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
        if (!loaded.FIcon)
            throw std::runtime_error("Icon image is not valid");
        loaded.FSize = IconSize(loaded.FIcon.Get());
    } else if (ext == "emf") {
        OpenForReading(path);
        loaded.FMetafile.Reset(::GetEnhMetaFileW(Widen(path).c_str()));
        if (!loaded.FMetafile)
            throw std::runtime_error("Metafile is not valid");
        loaded.FSize = MetafileSize(loaded.FMetafile.Get());
    } else if (ext == "wmf") {
        loaded.FMetafile.Reset(LoadPlaceableMetafile(ReadFileBytes(path), loaded.FSize));
        if (!loaded.FMetafile)
            throw std::runtime_error("Metafile is not valid");
    } else {
        throw std::runtime_error("Unknown picture file extension (." + ext + ")");
    }
    FIcon = std::move(loaded.FIcon);
    FBitmap = std::move(loaded.FBitmap);
    FMetafile = std::move(loaded.FMetafile);
    FSize = loaded.FSize;
    Changed();
}

void TPicture::LoadIconResource(const char* name)
{
    TPicture loaded;
    loaded.FIcon.Reset(static_cast<HICON>(
        ::LoadImageA(::GetModuleHandleA(nullptr), name, IMAGE_ICON, 0, 0, 0)));
    if (!loaded.FIcon)
        throw std::runtime_error(std::string("no icon resource ") + name);
    loaded.FSize = IconSize(loaded.FIcon.Get());
    Assign(loaded);
}

void TPicture::Assign(const TPicture& other)
{
    FIcon.Reset(other.FIcon ? ::CopyIcon(other.FIcon.Get()) : nullptr);
    FBitmap.Reset(other.FBitmap ? static_cast<HBITMAP>(::CopyImage(other.FBitmap.Get(), IMAGE_BITMAP, 0, 0,
                                                                    LR_CREATEDIBSECTION))
                                : nullptr);
    FMetafile.Reset(other.FMetafile ? ::CopyEnhMetaFileA(other.FMetafile.Get(), nullptr) : nullptr);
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

void TPicture::Draw(HDC dc, const RECT& box, bool center, bool transparent) const
{
    const SIZE size{box.right - box.left, box.bottom - box.top};
    if (Empty() || size.cx <= 0 || size.cy <= 0)
        return;
    if (!FRendering || FRendering->Box.cx != size.cx || FRendering->Box.cy != size.cy ||
        FRendering->Center != center || FRendering->Transparent != transparent)
        FRendering = Render(size, center, transparent);
    if (!FRendering) { // out of memory for it: draw the slow way
        const POINT at = Placed(size, center);
        DrawDirect(dc, box.left + at.x, box.top + at.y, transparent);
        return;
    }
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::GdiAlphaBlend(dc, box.left, box.top, size.cx, size.cy, FRendering->DC.Get(), 0, 0, size.cx, size.cy, blend);
}

// The picture drawn over black and over white tells its colour (the first,
// already multiplied by its opacity) and its opacity (what the two differ by).
std::unique_ptr<TPicture::TRendering> TPicture::Render(SIZE box, bool center, bool transparent) const
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = box.cx;
    info.bmiHeader.biHeight = -box.cy; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* overBlack = nullptr;
    void* overWhite = nullptr;
    TOwnedBitmap black(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &overBlack, nullptr, 0));
    TOwnedBitmap white(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &overWhite, nullptr, 0));
    auto rendering = std::make_unique<TRendering>();
    rendering->DC.Reset(::CreateCompatibleDC(nullptr));
    if (!black || !white || !rendering->DC)
        return nullptr;
    const POINT at = Placed(box, center);
    const HDC dc = rendering->DC.Get();
    ::SelectObject(dc, white.Get());
    ::PatBlt(dc, 0, 0, box.cx, box.cy, WHITENESS);
    DrawDirect(dc, at.x, at.y, transparent);
    ::SelectObject(dc, black.Get()); // a new section is all zeros: black
    DrawDirect(dc, at.x, at.y, transparent);
    ::GdiFlush();

    auto* pixels = static_cast<std::uint32_t*>(overBlack);
    const auto* over = static_cast<const std::uint32_t*>(overWhite);
    const std::size_t count = static_cast<std::size_t>(box.cx) * static_cast<std::size_t>(box.cy);
    const auto channel = [](std::uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; };
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t spread = 0;
        for (const int shift : {0, 8, 16}) {
            const std::uint32_t b = channel(pixels[i], shift), w = channel(over[i], shift);
            spread = std::max(spread, w > b ? w - b : 0u);
        }
        const std::uint32_t alpha = 255 - spread;
        std::uint32_t pixel = alpha << 24;
        for (const int shift : {0, 8, 16})
            pixel |= std::min(channel(pixels[i], shift), alpha) << shift;
        pixels[i] = pixel;
    }
    rendering->Bitmap = std::move(black);
    rendering->Box = box;
    rendering->Center = center;
    rendering->Transparent = transparent;
    return rendering;
}

// Where the picture's top left goes in a box of `box`'s size.
POINT TPicture::Placed(SIZE box, bool center) const
{
    if (!center)
        return {0, 0};
    return {(box.cx - FSize.cx) / 2, (box.cy - FSize.cy) / 2};
}

void TPicture::DrawDirect(HDC dc, int x, int y, bool transparent) const
{
    if (FIcon) {
        ::DrawIconEx(dc, x, y, FIcon.Get(), FSize.cx, FSize.cy, 0, nullptr, DI_NORMAL);
    } else if (FMetafile) {
        const RECT target{x, y, x + FSize.cx, y + FSize.cy};
        ::PlayEnhMetaFile(dc, FMetafile.Get(), &target);
    } else if (FBitmap) {
        TMemoryDC memory(dc);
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
