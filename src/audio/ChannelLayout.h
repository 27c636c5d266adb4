#pragma once
#include <array>
#include <cstdint>
#include <vector>

// Speaker positions, numbered as the bits of a WAVE_FORMAT_EXTENSIBLE
// channel mask (FrontLeft is bit 0, TopBackRight bit 17).
enum class TSpeaker : std::uint8_t {
    FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight,
    FrontLeftOfCenter, FrontRightOfCenter, BackCenter, SideLeft, SideRight,
    TopCenter, TopFrontLeft, TopFrontCenter, TopFrontRight, TopBackLeft, TopBackCenter, TopBackRight,
};
constexpr unsigned kSpeakerPositions = 18;
constexpr unsigned kMaxMixedChannels = 8;

// The order WAVE_FORMAT_EXTENSIBLE and FLAC give `channels` channels when
// nothing else says (1 to 8); empty for other counts.
std::vector<TSpeaker> DefaultLayout(unsigned channels);

// The positions of `channels` channels under `mask`: its first set bits in
// order, the rest (all of them for a mask of 0) as in the default layout.
// Bits above TopBackRight (the reserved ones, SPEAKER_ALL) name nothing.
std::vector<TSpeaker> LayoutOf(std::uint32_t mask, unsigned channels);

// How much of each channel goes to the left and the right; doubles, so that
// a mix of full-scale channels stays within full scale once rounded to float.
struct TStereoGain {
    double Left = 0;
    double Right = 0;
    bool operator==(const TStereoGain&) const = default;
};

// The stereo mix of a layout of 3 to 8 channels, one gain per channel: the
// front at full level, the centre, the sides and the back 3 dB lower, the
// back centre 6 dB lower on each side, the LFE left out; each side's gains
// then sum to 1, so that the mix never clips. Empty for other counts.
std::vector<TStereoGain> StereoMix(const std::vector<TSpeaker>& layout);
