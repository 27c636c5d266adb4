#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// ReplayGain's loudness analysis, reckoned exactly as the MusePack gain tool
// reckons it (mpcgain with libreplaygain's gain_analysis.c), so that the
// values stored from it are the tool's own, step for step.

// The loudness of 50 ms windows is counted in steps of 0.01 dB, 0 to 120 dB.
constexpr std::size_t kLoudnessSteps = 12000;

// A title's figures, or an album's: the sum of its titles'. An album's titles
// are of one rate: the tool analyses them all with the first one's filters.
struct TLoudness {
    std::vector<std::uint32_t> Windows = std::vector<std::uint32_t>(kLoudnessSteps); // whole windows per step
    float Peak = 0; // the largest sample magnitude, full scale 1

    TLoudness& operator+=(const TLoudness& title);
    std::uint64_t WindowCount() const;
};

// One title's analysis; nothing is shared between titles.
class TGainAnalysis {
public:
    // 32, 44.1 and 48 kHz: the gain tool's rates.
    static bool TakesRate(std::uint32_t sampleRate);
    // Throws std::invalid_argument for a rate it does not take.
    explicit TGainAnalysis(std::uint32_t sampleRate);

    // One of the tool's calls: `frames` frames of `channels` (1 or 2)
    // interleaved samples, full scale 1. A mono sample counts for both
    // channels. The sums' last bits depend on where calls begin: the tool
    // calls once per decoded frame, and so must a caller that wants its values.
    void Add(const float* samples, std::size_t frames, unsigned channels);

    // The windows so far; one not yet whole is left out, as the tool leaves
    // out a title's last.
    const TLoudness& Result() const { return FLoudness; }

private:
    void Filter(const double* left, const double* right, std::size_t count);

    static constexpr std::size_t kOrder = 10; // the longer filter's
    const double* FYule;
    const double* FButter;
    std::size_t FWindow;
    // Each channel: the last inputs of the call before, then the filters'
    // outputs of this window after those of the last window.
    std::vector<double> FLeftIn, FRightIn, FLeftStep, FRightStep, FLeftOut, FRightOut;
    std::vector<double> FLeft, FRight; // this call's samples, scaled
    std::size_t FFilled = 0;           // samples of this window so far
    double FLeftSum = 0, FRightSum = 0;
    TLoudness FLoudness;
};

// The values the gain packet stores, as the tool converts them: 0.01 dB steps
// times 2.56 and log10(peak * 32768) * 5120, each truncated to a 32-bit
// integer and kept to its low 16 bits, so a peak under 1/32768 wraps round.
// The 64.82 dB reference is taken off only by the decoder.
// A title with no whole window (under 50 ms) gets 59136 (-166.18 dB), the
// tool's "not enough samples" (-24601) so converted; a silent one 0, which
// readers take for no gain at all.
std::uint16_t StoredGain(const TLoudness& loudness);
std::uint16_t StoredPeak(float peak);
