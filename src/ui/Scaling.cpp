/*
 * Resamples a 32-bit image by bilinear blending. Since the blend is separable, the source
 * positions and weights are worked out once for the target's columns and once for its rows, and
 * the pixel loop then mixes four source pixels from those two tables. Both images are tightly
 * packed rows, so a row starts at its index times the width.
 */
#include "Scaling.h"

#include <algorithm>
#include <cmath>
#include <vector>

void ScaleImage(const std::uint32_t* source, int width, int height, double scale, std::uint32_t* target,
                int targetWidth, int targetHeight, double left, double top)
{
    // Where a target pixel's centre falls in the source, and its two nearest
    // source pixels along one axis with the second's weight.
    struct TTap {
        int First, Second;
        double Weight;
    };
    const auto taps = [scale](int count, double origin, int size) {
        std::vector<TTap> result(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Pixel centres are mapped, hence the two halves. At scale 2, origin 0 and size 4, i =
            // 0 gives -0.25, held to 0, and i = 1 gives 0.25: pixel 0 with a quarter of pixel 1.
            // The size must be at least 1, or the clamp's bounds would cross.
            const double at = std::clamp((i + origin + 0.5) / scale - 0.5, 0.0, size - 1.0);
            const int first = static_cast<int>(at);
            // On the last source pixel First + 1 would lie outside, so Second repeats it; the
            // weight is 0 there anyway.
            result[static_cast<std::size_t>(i)] = {first, std::min(first + 1, size - 1), at - first};
        }
        return result;
    };
    const std::vector<TTap> across = taps(targetWidth, left, width);
    const std::vector<TTap> down = taps(targetHeight, top, height);
    for (int y = 0; y < targetHeight; ++y) {
        const TTap& row = down[static_cast<std::size_t>(y)];
        const std::uint32_t* upper = source + static_cast<std::size_t>(row.First) * static_cast<std::size_t>(width);
        const std::uint32_t* lower = source + static_cast<std::size_t>(row.Second) * static_cast<std::size_t>(width);
        for (int x = 0; x < targetWidth; ++x) {
            const TTap& column = across[static_cast<std::size_t>(x)];
            std::uint32_t pixel = 0;
            // The four bytes are blended alike, alpha included, which is right for premultiplied
            // colours.
            for (int shift = 0; shift < 32; shift += 8) {
                const auto channel = [shift](std::uint32_t p) { return static_cast<double>((p >> shift) & 0xFFu); };
                const double above = channel(upper[column.First]) * (1 - column.Weight) +
                                     channel(upper[column.Second]) * column.Weight;
                const double below = channel(lower[column.First]) * (1 - column.Weight) +
                                     channel(lower[column.Second]) * column.Weight;
                const auto value =
                    static_cast<std::uint32_t>(std::lround(above * (1 - row.Weight) + below * row.Weight));
                pixel |= std::min(value, 255u) << shift;
            }
            target[static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth) + static_cast<std::size_t>(x)] =
                pixel;
        }
    }
}
