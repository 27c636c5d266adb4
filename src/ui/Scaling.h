#pragma once
// What a display's scale does to a layout, free of Windows: layouts are
// written in pixels at 96 dpi (100 %), and every size the program shows is
// worked out from them here.
#include <cstdint>

inline constexpr int kDesignDpi = 96;

// `value` pixels at 96 dpi as pixels at `dpi`, to the nearest (halves away from zero).
constexpr int ScaleToDpi(int value, int dpi)
{
    const long long twice = 2LL * value * dpi;
    const long long rounded = (twice < 0 ? -twice : twice) + kDesignDpi;
    return static_cast<int>((twice < 0 ? -rounded : rounded) / (2 * kDesignDpi));
}

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// Draws `source` (premultiplied ARGB, width x height) `scale` times as large
// and smoothly (bilinear, edges held) into `target` (targetWidth x
// targetHeight), whose pixel (0, 0) is pixel (left, top) of the scaled image.
void ScaleImage(const std::uint32_t* source, int width, int height, double scale, std::uint32_t* target,
                int targetWidth, int targetHeight, double left, double top);
