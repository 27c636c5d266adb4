/*
 * Checks the arithmetic that fits a window and its pictures to monitors of different pixel
 * density. ScaleToDpi turns a size given at 96 dpi into pixels, WithinReach shifts a rectangle
 * until enough of it lies in a work area, and ScaleImage resamples premultiplied pixels. The three
 * are tested apart, on plain values, without a real window or screen.
 */
#include "app/Placement.h"
#include "ui/Scaling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(Scaling, SizesFollowTheDpiToTheNearestPixel)
{
    // 96 dpi is scale one. 119 at 144 dpi is 119 * 144 / 96 = 178.5 and goes up to 179, while
    // -16.5 goes to -17.
    const struct { int value, dpi, expected; } cases[] = {
        {119, 96, 119}, {119, 120, 149}, {119, 144, 179}, {119, 192, 238}, // the drop window
        {1, 120, 1},    {1, 144, 2},     {3, 144, 5},                       // halves go up
        {-11, 144, -17}, {-13, 120, -16}, {0, 192, 0},                      // font heights: away from zero
        {24, 168, 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleToDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
}

TEST(Scaling, AWindowOutOfReachMovesIntoTheNearestWorkArea)
{
    // Two monitors side by side, each less a taskbar at its bottom.
    const std::vector<TRect> areas = {{0, 0, 1024, 728}, {1024, 0, 2944, 1040}};
    const auto at = [](int left, int top) { return TRect{left, top, left + 119, top + 119}; };
    // At -95 a 119-pixel window still shows 24 x 24 pixels and stays; at -96 only 23 columns are
    // left, so it moves to 0. Under the taskbar the top becomes 728 - 119 = 609.
    const struct { const char* what; TRect window; TRect expected; } cases[] = {
        {"on screen", at(197, 112), at(197, 112)},
        {"across both monitors", at(1000, 300), at(1000, 300)},
        {"24 x 24 in the corner", at(-95, -95), at(-95, -95)},
        {"23 wide in view", at(-96, 300), at(0, 300)},
        {"under the taskbar", at(400, 710), at(400, 609)},
        {"far right", at(5000, 500), at(2825, 500)},
        {"far below the first", at(100, 1500), at(100, 609)},
        {"a monitor gone, above", at(1500, -2000), at(1500, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithinReach(c.window, areas, 24), c.expected) << c.what;
    EXPECT_EQ(WithinReach(at(-500, 0), {{0, 0, 100, 100}}, 24), (TRect{0, 0, 119, 119})) << "wider than the area";
}

TEST(Scaling, ImagesScaleSmoothlyAndKeepTheirColoursAndEdges)
{
    // Premultiplied: opaque red, opaque blue, see-through, half-opaque white.
    const std::vector<std::uint32_t> source = {0xFFFF0000u, 0xFF0000FFu, 0x00000000u, 0x80808080u};
    std::vector<std::uint32_t> same(4);
    ScaleImage(source.data(), 2, 2, 1.0, same.data(), 2, 2, 0, 0);
    EXPECT_EQ(same, source) << "at scale 1 nothing changes";

    std::vector<std::uint32_t> doubled(16);
    // Pixel 1 has its centre at 1.5 / 2 - 0.5 = 0.25 in the source, hence three quarters red
    // (0xBF) and one quarter blue (0x40).
    ScaleImage(source.data(), 2, 2, 2.0, doubled.data(), 4, 4, 0, 0);
    EXPECT_EQ(doubled[0], 0xFFFF0000u) << "corners keep the corner pixel's colour";
    EXPECT_EQ(doubled[3], 0xFF0000FFu);
    EXPECT_EQ(doubled[12], 0x00000000u);
    EXPECT_EQ(doubled[15], 0x80808080u);
    // Between red and blue, a blend of the two, still opaque.
    EXPECT_EQ(doubled[1], 0xFFBF0040u);
    for (const std::uint32_t pixel : doubled)
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_LE((pixel >> shift) & 0xFFu, pixel >> 24) << std::hex << pixel << ": more colour than opacity";

    // A part of the scaled image: the target starts at scaled pixel (2, 2).
    std::vector<std::uint32_t> corner(4);
    // Scaled pixel (2, 2) is index 2 * 4 + 2 = 10 of the full image.
    ScaleImage(source.data(), 2, 2, 2.0, corner.data(), 2, 2, 2, 2);
    EXPECT_EQ(corner[3], doubled[15]);
    EXPECT_EQ(corner[0], doubled[10]);
}
