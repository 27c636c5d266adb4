#include "ChannelLayout.h"

namespace {

using enum TSpeaker;

// -3 dB: a channel shared by two speakers keeps its power.
constexpr double kHalfPower = 0.70710678118654752;

// What a position gives each side before the sides are normalised. Front
// left and right of centre lie half-way between a front speaker and the
// centre, panned at constant power; a top speaker goes where the one below
// it goes, 3 dB lower, the top centre as a top front centre.
TStereoGain RawGain(TSpeaker speaker)
{
    constexpr double kNear = 0.92387953251128676; // cos 22.5 degrees
    constexpr double kFar = 0.38268343236508977;  // sin 22.5 degrees
    switch (speaker) {
    case FrontLeft: return {1, 0};
    case FrontRight: return {0, 1};
    case FrontCenter: return {kHalfPower, kHalfPower};
    case LowFrequency: return {0, 0};
    case BackLeft: return {kHalfPower, 0};
    case BackRight: return {0, kHalfPower};
    case FrontLeftOfCenter: return {kNear, kFar};
    case FrontRightOfCenter: return {kFar, kNear};
    case BackCenter: return {0.5, 0.5};
    case SideLeft: return {kHalfPower, 0};
    case SideRight: return {0, kHalfPower};
    case TopCenter: return {0.5, 0.5};
    case TopFrontLeft: return {kHalfPower, 0};
    case TopFrontCenter: return {0.5, 0.5};
    case TopFrontRight: return {0, kHalfPower};
    case TopBackLeft: return {0.5, 0};
    case TopBackCenter: return {0.5 * kHalfPower, 0.5 * kHalfPower};
    case TopBackRight: return {0, 0.5};
    }
    return {};
}

} // namespace

std::vector<TSpeaker> DefaultLayout(unsigned channels)
{
    switch (channels) {
    case 1: return {FrontCenter};
    case 2: return {FrontLeft, FrontRight};
    case 3: return {FrontLeft, FrontRight, FrontCenter};
    case 4: return {FrontLeft, FrontRight, BackLeft, BackRight};
    case 5: return {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight};
    case 6: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight};
    case 7: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight};
    case 8: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight};
    default: return {};
    }
}

std::vector<TSpeaker> LayoutOf(std::uint32_t mask, unsigned channels)
{
    std::vector<TSpeaker> layout = DefaultLayout(channels);
    std::size_t at = 0;
    for (unsigned bit = 0; bit < kSpeakerPositions && at < layout.size(); ++bit)
        if (mask & (1u << bit))
            layout[at++] = static_cast<TSpeaker>(bit);
    return layout;
}

std::vector<TStereoGain> StereoMix(const std::vector<TSpeaker>& layout)
{
    if (layout.size() < 3 || layout.size() > kMaxMixedChannels)
        return {};
    std::vector<TStereoGain> mix;
    double left = 0, right = 0;
    for (const TSpeaker speaker : layout) {
        mix.push_back(RawGain(speaker));
        left += mix.back().Left;
        right += mix.back().Right;
    }
    // A side that no channel reaches stays silent.
    for (TStereoGain& gain : mix) {
        gain.Left = left > 0 ? gain.Left / left : 0;
        gain.Right = right > 0 ? gain.Right / right : 0;
    }
    return mix;
}
