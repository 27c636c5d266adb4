/*
 * Checks how a WAV source is turned into a plain 24-bit WAV that an encoder takes: the choice of
 * rate, the channel layout and stereo mix, then the whole conversion. Sources are built in memory
 * by the testwav helpers or loaded as fixtures, run through PrepareWav, and the written bytes are
 * parsed again with ReadWav, so header and samples are both judged from the output itself. Tone
 * measurements stand in for exact comparison where mixing or resampling changes the samples. Stop
 * flags, full disks and block sizes are tested through wrappers that count the reads and writes
 * passing through them.
 */
#include "audio/ChannelLayout.h"
#include "audio/EncoderFormat.h"
#include "audio/Prepare.h"
#include "formats/Wav.h"
#include "support/FixtureFile.h"
#include "support/TestWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using testwav::Doubles;
using testwav::Floats;
using testwav::Ints;
using testwav::MakeWav;
using testwav::TShape;

namespace {

std::string Fixture(const std::string& name)
{
    return FixtureBytes(name);
}

// The stop flag for conversions that must run to their end; being const, it can be shared by all
// of them without one test stopping another.
const std::atomic<bool> kGoOn{false};

// Holds both sides of a conversion: what PrepareWav reported, and what a reader finds in the bytes
// it wrote. Info and Samples stay empty when those bytes do not parse as a WAV, so tests check
// Info before they look through it.
struct TOutput {
    TPrepared Result;
    std::optional<TWavInfo> Info;
    std::string Bytes;
    std::vector<std::int32_t> Samples; // 24-bit, interleaved
};

// Decodes little-endian 24-bit samples from the data chunk. The loop needs three whole bytes for a
// sample, so one or two left over at the end are dropped.
std::vector<std::int32_t> Samples24(const std::string& bytes, const TWavInfo& info)
{
    std::vector<std::int32_t> samples;
    for (std::uint64_t at = info.DataOffset; at + 3 <= info.DataOffset + info.DataSize; at += 3) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        // Shifting up by 8 puts the sample's sign bit, bit 23, into bit 31, and the signed shift
        // back down copies it into the top byte. Bytes 00 00 80 give 0x800000, then 0x80000000,
        // then -8388608; without this they would read as +8388608.
        samples.push_back(std::int32_t(std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8);
    }
    return samples;
}

// Runs one conversion in memory and reads its result back. The default range takes the whole
// source, and rate 0 leaves the output rate to be chosen from the source's own.
TOutput Prepare(const std::string& wav, const TFrameRange& range = {}, std::uint32_t rate = 0)
{
    TMemorySource source(wav);
    TMemoryFile file;
    TOutput out;
    out.Result = PrepareWav(source, file, kGoOn, {range, rate});
    out.Bytes = file.Bytes;
    TMemorySource written(file.Bytes);
    out.Info = ReadWav(written);
    // A refused source can leave nothing that parses, so the samples are decoded only when a
    // header was found.
    if (out.Info)
        out.Samples = Samples24(out.Bytes, *out.Info);
    return out;
}

// The sine starts at phase zero on frame 0. ToneIn measures phase against that same sine, so a
// tone that passes through without delay comes back at 0 degrees.
std::vector<double> Tone(double frequency, std::uint32_t rate, std::size_t frames, double amplitude)
{
    std::vector<double> tone(frames);
    for (std::size_t i = 0; i < frames; ++i)
        tone[i] = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    return tone;
}

// Each value on every one of `channels` channels, or on `only` alone.
std::vector<std::int64_t> Interleaved24(const std::vector<double>& values, unsigned channels, int only = -1)
{
    // Scaling by 8388607 keeps a value of 1.0 inside 24 bits, where 8388608 would not fit. A value
    // of 0.5 becomes 4194303.5, which llround takes away from zero to 4194304.
    std::vector<std::int64_t> out;
    for (const double v : values)
        for (unsigned c = 0; c < channels; ++c)
            out.push_back(only < 0 || int(c) == only ? std::llround(v * 8388607) : 0);
    return out;
}

// The amplitude of the `frequency` part of one channel over [from, to),
// which must hold whole cycles, and its phase against a sine from frame 0.
struct TTone {
    double Level = 0;
    double Degrees = 0;
};

// Correlates the channel with a cosine and a sine of the wanted frequency. For A*sin(wt + p) over
// N frames of whole cycles, the sums come to s = A*N/2*cos(p) and c = A*N/2*sin(p), so hypot gives
// the level and atan2(c, s) the phase. An in-phase tone of 0.5 over 48 frames gives s = 12 and c =
// 0, hence 2 * 12 / 48 = 0.5. With a broken cycle, the two sums would leak into each other.
TTone ToneIn(const std::vector<std::int32_t>& samples, unsigned channels, unsigned channel, double frequency,
             std::uint32_t rate, std::size_t from, std::size_t to)
{
    double c = 0, s = 0;
    // The angle uses the absolute frame number, not the distance from the window's start, so
    // windows taken later in the signal still report phase against frame 0.
    for (std::size_t i = from; i < to; ++i) {
        // The divisor is 8388608 while Interleaved24 multiplies by 8388607, so an untouched tone
        // measures lower than its nominal level by that ratio. Tight comparisons have to allow for
        // it.
        const double v = samples[i * channels + channel] / 8388608.0;
        c += v * std::cos(2 * std::numbers::pi * frequency * double(i) / rate);
        s += v * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
    }
    return {2 * std::hypot(c, s) / double(to - from), std::atan2(c, s) * 180 / std::numbers::pi};
}

double Amplitude(const std::vector<std::int32_t>& samples, unsigned channels, unsigned channel, double frequency,
                 std::uint32_t rate, std::size_t from, std::size_t to)
{
    return ToneIn(samples, channels, channel, frequency, rate, from, to).Level;
}

// Counts up by one per sample, not per frame, so left and right differ: a stereo ramp starts with
// -32768, -32767. Values repeat only after 65536 samples, so in a shorter ramp a result that is
// shifted, or has its channels swapped, cannot match.
std::string Ramp16(unsigned channels, std::uint32_t rate, std::size_t frames)
{
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < frames * channels; ++i)
        values.push_back(std::int64_t(i % 65536) - 32768);
    TShape shape;
    shape.Channels = static_cast<std::uint16_t>(channels);
    shape.Rate = rate;
    return MakeWav(shape, Ints(values, 2));
}

} // namespace

// Rates outside 8000 to 384000 have no target, and both limits themselves do. Within the table,
// multiples of 11025 go to 44100, such as 33075, which is three times that; 32000 and 37800 stay
// as they are, and the rest go to 48000.
TEST(AudioRates, TargetRate)
{
    struct Case { std::uint32_t rate; std::optional<std::uint32_t> target; } cases[] = {
        {0, std::nullopt}, {5000, std::nullopt}, {7999, std::nullopt},
        {8000, 48000}, {11025, 44100}, {16000, 48000}, {22050, 44100}, {22222, 48000}, {24000, 48000},
        {32000, 32000}, {33075, 44100}, {37800, 37800}, {44100, 44100}, {48000, 48000}, {64000, 48000},
        {88200, 44100}, {96000, 48000}, {176400, 44100}, {192000, 48000}, {352800, 44100}, {384000, 48000},
        {384001, std::nullopt}, {705600, std::nullopt}, {768000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TargetRate(c.rate), c.target) << c.rate;
}

// The count is frames * to / from, rounded to the nearest whole with halves going up. For example,
// 96001 * 48000 / 96000 is 48000.5 and gives 48001, and 99999 frames from 384000 to 48000 are
// 12499.875 and give 12500.
TEST(AudioRates, ConvertedFrames)
{
    struct Case { std::uint64_t frames; std::uint32_t from, to; std::uint64_t converted; } cases[] = {
        {96000, 96000, 48000, 48000},
        {96001, 96000, 48000, 48001}, // a half, rounded up
        {96003, 96000, 48000, 48002},
        {44101, 44100, 48000, 48001}, // 48001.09
        {1000, 44100, 48000, 1088},   // 1088.44
        {12345, 88200, 44100, 6173},  // 6172.5
        {99999, 384000, 48000, 12500},
        {777, 8000, 48000, 4662},
        {1, 44100, 48000, 1},
        {0, 96000, 48000, 0},
        {5, 48000, 48000, 5},
        // Past what a 64-bit product holds.
        {std::uint64_t(1) << 60, 44100, 48000, 1254880549231942287ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertedFrames(c.frames, c.from, c.to), c.converted) << c.frames << " at " << c.from;
}

// Decides which WAVs can go to the encoder unchanged. Most refused shapes differ from the accepted
// plain one in a single property, so a failure points at the rule that broke. The float case also
// needs 32 bits, but the accepted 32-bit integer case shows that the width is not what rules it
// out.
TEST(AudioRates, WhatTheEncoderTakes)
{
    TShape plain;
    TShape mono8 = plain, at24 = plain, at32 = plain, bits20 = plain, extensible = plain, floats = plain;
    TShape listFirst = plain, rf64 = plain, three = plain, at96 = plain, at22 = plain, wide = plain;
    mono8.Channels = 1, mono8.Bits = 8, mono8.Rate = 32000;
    at24.Bits = 24, at24.Rate = 48000;
    at32.Bits = 32, at32.Rate = 37800;
    bits20.Bits = 20;
    extensible.Extensible = true;
    floats.Tag = kWaveFloat, floats.Bits = 32;
    listFirst.Before = testwav::Chunk("LIST", "INFO");
    rf64.Riff = "RF64";
    three.Channels = 3;
    at96.Rate = 96000;
    at22.Rate = 22050;
    wide.Bytes = 3; // 16 bits in 3 bytes, which the encoder would read as 2
    struct Case { const char* what; TShape shape; bool takes; } cases[] = {
        {"16-bit stereo 44.1 kHz", plain, true},
        {"8-bit mono 32 kHz", mono8, true},
        {"24-bit 48 kHz", at24, true},
        {"32-bit 37.8 kHz", at32, true},
        {"20 bits in 3 bytes", bits20, true},
        {"extensible", extensible, false},
        {"float", floats, false},
        {"a chunk before fmt", listFirst, false},
        {"RF64", rf64, false},
        {"3 channels", three, false},
        {"96 kHz", at96, false},
        {"22.05 kHz", at22, false},
        {"block align past the bits", wide, false},
    };
    for (const auto& c : cases) {
        // Only the header matters here, so a few zero bytes serve as samples for every shape.
        TMemorySource source(MakeWav(c.shape, std::string(64, '\0')));
        const auto info = ReadWav(source);
        // Each shape must parse first: a refusal then comes from EncoderTakes and not from a
        // header that ReadWav could not follow.
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(EncoderTakes(*info), c.takes) << c.what;
    }
}

// Mask bits are handed out from the lowest up, one per channel. Channels left over once the bits
// run out take the default layout's speaker at their own index, not the first unused speaker, so a
// speaker may occur twice. Bits beyond the channel count are ignored.
TEST(AudioChannels, Layouts)
{
    using enum TSpeaker;
    // Mask 0x104 has bits 2 and 8, giving front centre and back centre; the third channel then
    // takes entry 2 of the three-channel default, front centre again. Mask 0x3F800 names seven top
    // speakers, so the eighth channel falls to entry 7 of the default, side right. Nine channels
    // have no default and give an empty layout.
    struct Case { const char* what; std::uint32_t mask; unsigned channels; std::vector<TSpeaker> layout; } cases[] = {
        {"mono default", 0, 1, {FrontCenter}},
        {"stereo default", 0, 2, {FrontLeft, FrontRight}},
        {"3 default", 0, 3, {FrontLeft, FrontRight, FrontCenter}},
        {"4 default", 0, 4, {FrontLeft, FrontRight, BackLeft, BackRight}},
        {"5 default", 0, 5, {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight}},
        {"6 default", 0, 6, {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}},
        {"7 default", 0, 7, {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight}},
        {"8 default", 0, 8,
         {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight}},
        {"5.1 side", 0x60F, 6, {FrontLeft, FrontRight, FrontCenter, LowFrequency, SideLeft, SideRight}},
        {"7.1", 0x63F, 8,
         {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight}},
        {"quad", 0x33, 4, {FrontLeft, FrontRight, BackLeft, BackRight}},
        {"3.0", 0x07, 3, {FrontLeft, FrontRight, FrontCenter}},
        {"mask order, not the default's", 0x104, 3, {FrontCenter, BackCenter, FrontCenter}},
        {"fewer bits than channels", 0x03, 6, {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}},
        {"one bit for four", 0x04, 4, {FrontCenter, FrontRight, BackLeft, BackRight}},
        {"more bits than channels", 0x63F, 6, {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}},
        {"reserved bits and SPEAKER_ALL name nothing", 0x80040003, 3, {FrontLeft, FrontRight, FrontCenter}},
        {"top speakers", 0x3F800, 8,
         {TopCenter, TopFrontLeft, TopFrontCenter, TopFrontRight, TopBackLeft, TopBackCenter, TopBackRight, SideRight}},
        {"9 channels", 0, 9, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LayoutOf(c.mask, c.channels), c.layout) << c.what;
}

// In 5.1, the left side hears front left at 1, the centre at 0.7071 and back left at 0.7071, a sum
// of 2.4142. That makes the gains 1 / 2.4142 = 0.41421 and 0.7071 / 2.4142 = 0.29289. Each side
// has its own divisor, so a centre channel can be louder on one side than the other, as in the
// case where mask 0x04 covers three channels.
TEST(AudioChannels, StereoMix)
{
    // Left and right gains per channel, worked out by hand from the mix's
    // raw gains (front 1, centre, sides and back 0.7071, back centre 0.5,
    // LFE 0) divided by each side's sum.
    struct Case { const char* what; std::uint32_t mask; unsigned channels; std::vector<TStereoGain> mix; } cases[] = {
        {"3.0", 0x07, 3, {{0.58579, 0}, {0, 0.58579}, {0.41421, 0.41421}}},
        {"3 default", 0, 3, {{0.58579, 0}, {0, 0.58579}, {0.41421, 0.41421}}},
        {"quad", 0x33, 4, {{0.58579, 0}, {0, 0.58579}, {0.41421, 0}, {0, 0.41421}}},
        {"4 default", 0, 4, {{0.58579, 0}, {0, 0.58579}, {0.41421, 0}, {0, 0.41421}}},
        {"5 default", 0, 5, {{0.41421, 0}, {0, 0.41421}, {0.29289, 0.29289}, {0.29289, 0}, {0, 0.29289}}},
        {"5.1 back", 0x3F, 6,
         {{0.41421, 0}, {0, 0.41421}, {0.29289, 0.29289}, {0, 0}, {0.29289, 0}, {0, 0.29289}}},
        {"6 default", 0, 6,
         {{0.41421, 0}, {0, 0.41421}, {0.29289, 0.29289}, {0, 0}, {0.29289, 0}, {0, 0.29289}}},
        {"5.1 side", 0x60F, 6,
         {{0.41421, 0}, {0, 0.41421}, {0.29289, 0.29289}, {0, 0}, {0.29289, 0}, {0, 0.29289}}},
        {"7 default (6.1)", 0, 7,
         {{0.34315, 0}, {0, 0.34315}, {0.24264, 0.24264}, {0, 0}, {0.17157, 0.17157}, {0.24264, 0}, {0, 0.24264}}},
        {"7.1", 0x63F, 8,
         {{0.32038, 0}, {0, 0.32038}, {0.22654, 0.22654}, {0, 0}, {0.22654, 0}, {0, 0.22654}, {0.22654, 0},
          {0, 0.22654}}},
        {"8 default", 0, 8,
         {{0.32038, 0}, {0, 0.32038}, {0.22654, 0.22654}, {0, 0}, {0.22654, 0}, {0, 0.22654}, {0.22654, 0},
          {0, 0.22654}}},
        {"fewer bits than channels (FC, then FR FC)", 0x04, 3,
         {{0.5, 0.29289}, {0, 0.41421}, {0.5, 0.29289}}},
        // Left of centre panned 22.5 degrees from the front left: 0.9239 and 0.3827.
        {"7.1 wide (FLC, FRC)", 0xFF, 8,
         {{0.26876, 0}, {0, 0.26876}, {0.19004, 0.19004}, {0, 0}, {0.19004, 0}, {0, 0.19004}, {0.2483, 0.10285},
          {0.10285, 0.2483}}},
        // A top speaker as the one below it, 3 dB lower: 0.7071 for the top
        // front left and right, 0.3536 on each side for the top back centre.
        {"top front and back", 0x15003, 5,
         {{0.48528, 0}, {0, 0.48528}, {0.34315, 0}, {0, 0.34315}, {0.17157, 0.17157}}},
        {"only right-side speakers: the left stays silent", 0x422, 3, {{0, 0.41421}, {0, 0.29289}, {0, 0.29289}}},
    };
    for (const auto& c : cases) {
        const std::vector<TStereoGain> mix = StereoMix(LayoutOf(c.mask, c.channels));
        // The sizes must agree before the loop, which indexes the expected gains by the length of
        // the actual mix.
        ASSERT_EQ(mix.size(), c.mix.size()) << c.what;
        // Gains that add up to 1 on a side bound the mix: even with every channel at full scale,
        // the weighted sum stays at full scale.
        double left = 0, right = 0;
        for (std::size_t i = 0; i < mix.size(); ++i) {
            EXPECT_NEAR(mix[i].Left, c.mix[i].Left, 1e-5) << c.what << ", channel " << i;
            EXPECT_NEAR(mix[i].Right, c.mix[i].Right, 1e-5) << c.what << ", channel " << i;
            left += mix[i].Left;
            right += mix[i].Right;
        }
        // With only right-side speakers the left sum is 0, and no scaling can make it 1; its gains
        // must stay 0. Every case in the table has something on the right, so that side needs no
        // such exception.
        if (left > 0) {
            EXPECT_NEAR(left, 1, 1e-12) << c.what;
        }
        EXPECT_NEAR(right, 1, 1e-12) << c.what;
    }
    // An empty mix covers two situations: mono and stereo, which need no mixing, and nine
    // channels, which cannot be mixed. The caller has to tell them apart by the channel count.
    EXPECT_TRUE(StereoMix(LayoutOf(0, 1)).empty());
    EXPECT_TRUE(StereoMix(LayoutOf(0, 2)).empty()) << "stereo is not mixed";
    EXPECT_TRUE(StereoMix(std::vector<TSpeaker>(9, TSpeaker::FrontLeft)).empty());
}

// Pins the exact error text for each kind of bad input, along with the state a refusal leaves
// behind: not done, no frames reported, and no output that reads as complete.
TEST(AudioPrepare, RefusedAndDamaged)
{
    TShape plain, alaw, oddSub, half, wide, many, slow, fast, mismatched;
    alaw.Tag = 6; // A-law
    oddSub.Extensible = true, oddSub.Tag = 6;
    half.Tag = kWaveFloat, half.Bits = 16;
    wide.Bits = 40;
    many.Channels = 9;
    slow.Rate = 5000;
    fast.Rate = 705600;
    mismatched.Bits = 24, mismatched.Bytes = 2;
    // 180 samples divide evenly into both 90 stereo frames and 20 frames of nine channels, so the
    // nine-channel case is not refused for a broken last frame.
    const std::string samples = Ints(std::vector<std::int64_t>(18 * 10, 0), 2);
    const std::string whole = MakeWav(plain, samples);
    TShape claims = plain;
    // The header now promises 760 bytes, or 190 stereo frames, while only 360 bytes follow.
    claims.DataSize = samples.size() + 400;
    // The source has 90 frames, so 80 + 11 = 91 runs over by one. A start of 91 is refused even
    // with a count of 0: an empty range still has to begin no later than the end.
    struct Case { const char* what; std::string wav; TFrameRange range; const char* error; } cases[] = {
        {"no WAV", "RIFF", {}, "the source is no WAV"},
        {"a chunk size past the end", whole.substr(0, 36) + "junk" + testwav::Le32(1000) + whole.substr(36), {},
         "the source is no WAV"},
        {"data past the end", MakeWav(claims, samples), {}, "the source is cut off"},
        {"cut in the data", whole.substr(0, whole.size() - 7), {}, "the source is cut off"},
        {"an unknown format tag", MakeWav(alaw, samples), {}, "a WAV of format 6 cannot be converted"},
        {"an unknown sub-format", MakeWav(oddSub, samples), {},
         "an extensible WAV of an unknown sub-format cannot be converted"},
        {"16-bit float", MakeWav(half, samples), {}, "16-bit float samples cannot be converted"},
        {"40-bit integers", MakeWav(wide, samples), {}, "40-bit samples cannot be converted"},
        {"24 bits in 2 bytes", MakeWav(mismatched, samples), {}, "the source's block size does not fit its samples"},
        {"9 channels", MakeWav(many, samples), {}, "9 channels cannot be mixed to stereo"},
        {"5 kHz", MakeWav(slow, samples), {}, "a rate of 5 kHz cannot be converted"},
        {"705.6 kHz", MakeWav(fast, samples), {}, "a rate of 705.6 kHz cannot be converted"},
        {"a range past the end", whole, {80, 11}, "the range runs past the source's end"},
        {"a range after the end", whole, {91, 0}, "the range begins past the source's end"},
    };
    for (const auto& c : cases) {
        const TOutput out = Prepare(c.wav, c.range);
        EXPECT_EQ(out.Result.Error, c.error) << c.what;
        EXPECT_FALSE(out.Result.Done()) << c.what;
        EXPECT_EQ(out.Result.Frames, 0u) << c.what;
        // Whatever a refusal has already written must not pass for a finished WAV.
        EXPECT_FALSE(out.Info && out.Info->Complete) << c.what;
    }
    // Frames the header claims but the file lacks matter only when they are asked for.
    const TOutput head = Prepare(MakeWav(claims, samples), {0, 90});
    // The 90 frames asked for are exactly the 360 bytes present, so the same header that fails for
    // the whole source succeeds here.
    EXPECT_TRUE(head.Result.Done()) << head.Result.Error;
    EXPECT_EQ(head.Result.Frames, 90u);
}

// Integer samples whose rate and channels stay come out as they were, at 24 bits.
TEST(AudioPrepare, IntegersBitExact)
{
    // Both ends of the range and the values next to zero are included, since errors in sign
    // extension or offset show up there first.
    const std::vector<std::int64_t> values16 = {0, 1, -1, 32767, -32768, 12345, -23456, 7};
    const std::vector<std::int64_t> values24 = {0, 1, -1, 8388607, -8388608, 1234567, -7654321, 99};
    std::vector<std::int64_t> shifted16, values8 = {0, 1, -1, 127, -128, 55, -66, 3}, shifted8;
    // Widening is a plain multiplication by 256, with no stretching to the new maximum: 32767
    // becomes 8388352, not 8388607.
    for (const auto v : values16)
        shifted16.push_back(v * 256);
    for (const auto v : values8)
        shifted8.push_back(v * 65536);
    // Division and multiplication by 16 clear the four low bits, rounding toward zero: 1234567
    // becomes 1234560 and -7654321 becomes -7654320. The output must keep these values without
    // shifting them down to 20 bits.
    std::vector<std::int64_t> bits20; // 20 valid bits, left-justified in 3 bytes
    for (const auto v : values24)
        bits20.push_back(v / 16 * 16);

    TShape s16, s8, s24, ext16, ext20, rf64, bw64, listFirst, mono;
    s8.Bits = 8, s8.Rate = 32000;
    s24.Bits = 24, s24.Rate = 48000;
    ext16.Extensible = true, ext16.Mask = 3;
    ext20.Extensible = true, ext20.Bits = 24, ext20.ValidBits = 20, ext20.Rate = 37800;
    rf64.Riff = "RF64", rf64.Bits = 24, rf64.Extensible = true;
    bw64.Riff = "BW64", bw64.Bits = 24;
    // The payload is three bytes long, and RIFF pads odd chunks to an even length; a reader that
    // forgets the pad byte looks for the next chunk one byte too early.
    listFirst.Before = testwav::Chunk("LIST", "odd");
    // Seven mono samples of three bytes make 21 bytes of data, so the output needs a pad byte: 44
    // + 21 + 1 = 66 bytes in all, and a RIFF size of 58.
    mono.Channels = 1, mono.Bits = 24;
    struct Case { const char* what; TShape shape; std::string samples; std::vector<std::int64_t> out; } cases[] = {
        {"16-bit", s16, Ints(values16, 2), shifted16},
        {"8-bit unsigned", s8, Ints(values8, 1), shifted8},
        {"24-bit", s24, Ints(values24, 3), values24},
        {"extensible 16-bit", ext16, Ints(values16, 2), shifted16},
        {"extensible 20 of 24 bits", ext20, Ints(bits20, 3), bits20},
        {"RF64", rf64, Ints(values24, 3), values24},
        {"BW64", bw64, Ints(values24, 3), values24},
        {"an odd LIST before fmt", listFirst, Ints(values16, 2), shifted16},
        {"mono, odd data", mono, Ints({1, -2, 3, -4, 5, -6, 7}, 3), {1, -2, 3, -4, 5, -6, 7}},
    };
    for (const auto& c : cases) {
        const TOutput out = Prepare(MakeWav(c.shape, c.samples));
        ASSERT_TRUE(out.Result.Done()) << c.what << ": " << out.Result.Error;
        ASSERT_TRUE(out.Info && out.Info->Complete) << c.what;
        // The output has to satisfy the encoder's own test, whatever container the source came in.
        EXPECT_TRUE(EncoderTakes(*out.Info)) << c.what;
        // Data at byte 44 means the output has the plain short header; extensible fields, an RF64
        // size chunk or a leading LIST are not carried over.
        EXPECT_EQ(out.Info->DataOffset, 44u) << c.what;
        EXPECT_EQ(out.Info->BitsPerSample, 24) << c.what;
        EXPECT_EQ(out.Info->SampleRate, c.shape.Rate) << c.what;
        EXPECT_EQ(out.Info->Channels, c.shape.Channels) << c.what;
        EXPECT_EQ(out.Result.Frames, c.out.size() / c.shape.Channels) << c.what;
        EXPECT_EQ(out.Result.Clipped, 0u) << c.what;
        EXPECT_EQ(std::vector<std::int64_t>(out.Samples.begin(), out.Samples.end()), c.out) << c.what;
        // The RIFF size counts the pad byte after odd data.
        EXPECT_EQ(out.Info->RiffSize, out.Bytes.size() - 8) << c.what;
    }
}

// Dropping the low 8 bits rounds to the nearest value, with halves going up: 0x80 is 0.5 and gives
// 1, -128 is -0.5 and gives 0, and -129 is just below -0.5 and gives -1. 0x7FFFFFFF would round to
// 0x800000, one past the maximum, and is held at 0x7FFFFF.
TEST(AudioPrepare, Integers32RoundedTo24)
{
    TShape shape;
    shape.Bits = 32;
    const std::vector<std::int64_t> in = {0x7FFFFFFF, 0x7FFFFF7F, 0x80, 0x7F, -128, -129, -2147483648ll, 0x1234500};
    const std::vector<std::int32_t> out = {0x7FFFFF, 0x7FFFFF, 1, 0, 0, -1, -8388608, 0x12345};
    const TOutput prepared = Prepare(MakeWav(shape, Ints(in, 4)));
    ASSERT_TRUE(prepared.Result.Done()) << prepared.Result.Error;
    EXPECT_EQ(prepared.Samples, out);
    EXPECT_EQ(prepared.Result.Clipped, 0u) << "held at full scale by rounding, not clipped";
}

// The same samples from sox (extensible) and from flac (RF64, data size in
// ds64) come out byte for byte as sox wrote them.
TEST(AudioPrepare, FilesFromSoxAndFlac)
{
    const std::string sox = Fixture("tone24.wav");
    TMemorySource soxSource(sox);
    const auto soxInfo = ReadWav(soxSource);
    // Makes sure that the fixture really is extensible; otherwise the test would pass without
    // covering that form.
    ASSERT_TRUE(soxInfo && soxInfo->FormatTag == kWaveExtensible);
    // The expected samples are taken straight from the sox file, so they do not depend on the
    // conversion under test.
    const std::string soxData = sox.substr(soxInfo->DataOffset, soxInfo->DataSize);
    for (const char* name : {"tone24.wav", "rf64.wav"}) {
        const TOutput out = Prepare(Fixture(name));
        ASSERT_TRUE(out.Result.Done()) << name << ": " << out.Result.Error;
        EXPECT_EQ(out.Result.Frames, 2400u) << name;
        // 2400 frames of 24-bit stereo take 6 bytes each, so the header must state 14400 bytes of
        // data.
        EXPECT_EQ(out.Bytes.substr(0, 44), MakeWavHeader(2, 48000, 24, 2400 * 6)) << name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two long binary strings.
        EXPECT_TRUE(out.Bytes.substr(44) == soxData) << name;
    }
}

TEST(AudioPrepare, CentreAndOtherChannelsToStereo)
{
    // A 1 kHz tone at half scale in one channel of a 48 kHz source: how much
    // of it reaches each side.
    struct Case {
        const char* what; std::uint32_t mask; unsigned channels; int channel; double left, right;
    } cases[] = {
        {"5.1 back: centre", 0x3F, 6, 2, 0.29289, 0.29289},
        {"5.1 side: centre", 0x60F, 6, 2, 0.29289, 0.29289},
        {"5.1 back: front left", 0x3F, 6, 0, 0.41421, 0},
        {"5.1 back: back right", 0x3F, 6, 5, 0, 0.29289},
        {"5.1 back: LFE", 0x3F, 6, 3, 0, 0},
        {"5.1 side: side left", 0x60F, 6, 4, 0.29289, 0},
        {"7.1: side right", 0x63F, 8, 7, 0, 0.22654},
        {"no mask, 3 channels: centre", 0, 3, 2, 0.41421, 0.41421},
    };
    // At 48 samples a cycle, 4800 frames hold exactly 100 cycles, as ToneIn requires.
    const std::vector<double> tone = Tone(1000, 48000, 4800, 0.5);
    for (const auto& c : cases) {
        TShape shape;
        // Only the extensible header has room for a speaker mask, so a mask of 0 is tested with a
        // plain header and the default layout.
        shape.Extensible = c.mask != 0;
        shape.Mask = c.mask;
        shape.Channels = static_cast<std::uint16_t>(c.channels);
        shape.Bits = 24;
        shape.Rate = 48000;
        const TOutput out = Prepare(MakeWav(shape, Ints(Interleaved24(tone, c.channels, c.channel), 3)));
        ASSERT_TRUE(out.Result.Done()) << c.what << ": " << out.Result.Error;
        ASSERT_EQ(out.Result.Channels, 2) << c.what;
        ASSERT_EQ(out.Result.Frames, tone.size()) << c.what;
        EXPECT_NEAR(Amplitude(out.Samples, 2, 0, 1000, 48000, 0, 4800), 0.5 * c.left, 1e-5) << c.what;
        EXPECT_NEAR(Amplitude(out.Samples, 2, 1, 1000, 48000, 0, 4800), 0.5 * c.right, 1e-5) << c.what;
        // Where the gains are equal, the two sides must match to the last bit, so a centred voice
        // stays exactly centred. This also covers the LFE case, where both sides are silent.
        if (c.left == c.right) {
            for (std::size_t i = 0; i < tone.size(); ++i)
                ASSERT_EQ(out.Samples[2 * i], out.Samples[2 * i + 1]) << c.what << ", frame " << i;
        }
    }
    // Every channel at full scale, positive and negative: the mix stays within it.
    TShape full;
    full.Channels = 8, full.Bits = 24;
    // Two frames: all eight channels at the maximum, then all at the minimum. As the gains sum to
    // 1, the result should land exactly on full scale, and rounding in the sum must neither push
    // it over nor count as clipping.
    std::vector<std::int64_t> extremes(8, 8388607);
    extremes.resize(16, -8388608);
    const TOutput out = Prepare(MakeWav(full, Ints(extremes, 3)));
    ASSERT_TRUE(out.Result.Done());
    EXPECT_EQ(out.Result.Clipped, 0u);
    EXPECT_EQ(out.Samples, (std::vector<std::int32_t>{8388607, 8388607, -8388608, -8388608}));
}

// Floats are scaled by 8388608, so 0.5 becomes 4194304 and -1.0 fits exactly. 1.0 would be 8388608
// and is held one lower without counting as a clip. Values beyond full scale are held there and
// counted; NaN becomes 0 and is counted too.
TEST(AudioPrepare, FloatClippedAndCounted)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TShape shape;
    shape.Tag = kWaveFloat, shape.Bits = 32;
    const TOutput out = Prepare(MakeWav(shape, Floats({0.5f, -0.25f, 1.0f, -1.0f, 1.5f, -2.0f, nan, 1e-9f})));
    ASSERT_TRUE(out.Result.Done()) << out.Result.Error;
    EXPECT_EQ(out.Samples, (std::vector<std::int32_t>{4194304, -2097152, 8388607, -8388608, 8388607, -8388608, 0, 0}));
    EXPECT_EQ(out.Result.Clipped, 3u) << "1.5, -2 and NaN; full scale itself is no clip";

    TShape doubles = shape;
    // Covers 64-bit samples and the extensible header together; mono lets three values make three
    // whole frames.
    doubles.Bits = 64, doubles.Extensible = true, doubles.Channels = 1;
    const TOutput wide = Prepare(MakeWav(doubles, Doubles({0.75, -3.0, 0.125})));
    ASSERT_TRUE(wide.Result.Done()) << wide.Result.Error;
    EXPECT_EQ(wide.Samples, (std::vector<std::int32_t>{6291456, -8388608, 1048576}));
    EXPECT_EQ(wide.Result.Clipped, 1u);

    // A square wave at full scale rings past it once resampled; at half scale it does not.
    for (const float level : {1.0f, 0.5f}) {
        // The sign flips every 48 frames, which makes a 1 kHz square wave at 96 kHz. Cutting off
        // its upper harmonics makes the edges overshoot: from full scale the peaks need clipping,
        // while from half scale there is ample room above them.
        std::vector<float> square;
        for (int i = 0; i < 9600; ++i)
            square.insert(square.end(), 2, (i / 48) % 2 ? level : -level);
        TShape at96 = shape;
        at96.Rate = 96000;
        const TOutput resampled = Prepare(MakeWav(at96, Floats(square)));
        ASSERT_TRUE(resampled.Result.Done()) << resampled.Result.Error;
        EXPECT_EQ(resampled.Result.Frames, 4800u);
        if (level == 1.0f)
            EXPECT_GT(resampled.Result.Clipped, 100u);
        else
            EXPECT_EQ(resampled.Result.Clipped, 0u);
    }
}

TEST(AudioPrepare, Resampled)
{
    // 96 to 48 kHz: exactly half, a 1 kHz tone at its level within 0.001 dB
    // (soxr's HQ passband promises 0.01 dB; this one comes out within
    // 0.00001) and in time with its source, also in the first and last
    // 10 ms, where a filter not flushed or not aligned would show.
    for (const std::size_t frames : {96000u, 96001u}) {
        TShape shape;
        shape.Bits = 24, shape.Rate = 96000;
        const TOutput out = Prepare(MakeWav(shape, Ints(Interleaved24(Tone(1000, 96000, frames, 0.5), 2), 3)));
        ASSERT_TRUE(out.Result.Done()) << out.Result.Error;
        // For 96001 frames the half is 48000.5, so 48001 are expected: the odd last frame still
        // yields an output frame.
        EXPECT_EQ(out.Result.Frames, (frames + 1) / 2);
        EXPECT_EQ(out.Result.SampleRate, 48000u);
        ASSERT_TRUE(out.Info && out.Info->Complete);
        EXPECT_EQ(out.Info->Frames, (frames + 1) / 2);
        // The windows are frame ranges at 48 kHz: the first 48000 frames, then 480 at the start
        // and 480 at the end of these. 480 frames are 10 whole cycles of 1 kHz, so each window
        // suits ToneIn.
        for (const auto& [from, to] : {std::pair{0, 48000}, std::pair{0, 480}, std::pair{47520, 48000}}) {
            for (unsigned channel = 0; channel < 2; ++channel) {
                const TTone tone = ToneIn(out.Samples, 2, channel, 1000, 48000, from, to);
                // The reference level includes the 8387607-free scale ratio of the test helpers,
                // so that only the resampler's own error is left in the result.
                EXPECT_NEAR(20 * std::log10(tone.Level / (0.5 * 8388607 / 8388608)), 0, 0.001) << frames << ", " << from;
                // One output frame is 7.5 degrees of a 1 kHz tone at 48 kHz, so a tolerance of
                // 0.01 catches a delay of even a small fraction of a frame.
                EXPECT_NEAR(tone.Degrees, 0, 0.01) << frames << ", " << from;
            }
        }
        EXPECT_EQ(out.Result.Clipped, 0u);
    }
    // Odd counts, as ConvertedFrames rounds them; 44.1 to 48 kHz as an album
    // of mixed rates would be kept at 48.
    struct Case {
        // An asked rate of 0 lets the source decide, as for 22222, which goes to 48000. A given
        // rate wins even where the source's own would do: 48000 asked as 44100 turns 4801 frames
        // into 4410.92, rounded to 4411.
        std::uint32_t rate; std::size_t frames; std::uint32_t asked, outRate; std::uint64_t outFrames;
    } cases[] = {
        {44100, 44101, 48000, 48000, 48001}, {44100, 1001, 48000, 48000, 1090}, {44100, 1, 48000, 48000, 1},
        {48000, 4801, 44100, 44100, 4411}, {22050, 3, 0, 44100, 6}, {88200, 12345, 0, 44100, 6173},
        {8000, 777, 0, 48000, 4662}, {22222, 2223, 0, 48000, 4802}, {384000, 99999, 0, 48000, 12500},
        {37800, 5001, 0, 37800, 5001},
    };
    for (const auto& c : cases) {
        const TOutput out = Prepare(Ramp16(1, c.rate, c.frames), {}, c.asked);
        ASSERT_TRUE(out.Result.Done()) << c.rate << ": " << out.Result.Error;
        EXPECT_EQ(out.Result.SampleRate, c.outRate);
        EXPECT_EQ(out.Result.Frames, c.outFrames) << c.rate << ", " << c.frames;
        ASSERT_TRUE(out.Info && out.Info->Complete);
        EXPECT_EQ(out.Info->Frames, c.outFrames);
        EXPECT_EQ(out.Info->SampleRate, c.outRate);
        // Mono stays mono through resampling; it is not doubled to stereo.
        EXPECT_EQ(out.Info->Channels, 1);
    }
    // A requested rate must be one the encoder accepts. 22050 is fine as a source rate but is
    // refused as an output rate, not replaced by a near one.
    EXPECT_EQ(Prepare(Ramp16(1, 44100, 10), {}, 22050).Result.Error, "the encoder takes no rate of 22.05 kHz");
}

// A range must give the same samples as the matching slice of a full conversion.
TEST(AudioPrepare, Ranges)
{
    const std::string ramp = Ramp16(2, 44100, 5000);
    const TOutput whole = Prepare(ramp);
    ASSERT_TRUE(whole.Result.Done());
    ASSERT_EQ(whole.Samples.size(), 10000u);
    // Starting at 5000, exactly the end, is allowed and gives an empty but finished output; only a
    // start beyond the end is an error.
    struct Case { TFrameRange range; std::uint64_t frames; } cases[] = {
        {{1000, 500}, 500}, {{0, 1}, 1}, {{4999, kToTheEnd}, 1}, {{4321, 679}, 679}, {{5000, kToTheEnd}, 0},
        {{17, 0}, 0},
    };
    for (const auto& c : cases) {
        const TOutput out = Prepare(ramp, c.range);
        ASSERT_TRUE(out.Result.Done()) << c.range.First << ": " << out.Result.Error;
        EXPECT_EQ(out.Result.Frames, c.frames);
        // Samples are interleaved stereo, so frame 1000 begins at sample 2000.
        const auto first = whole.Samples.begin() + std::ptrdiff_t(2 * c.range.First);
        EXPECT_EQ(out.Samples, std::vector<std::int32_t>(first, first + std::ptrdiff_t(2 * c.frames)))
            << c.range.First;
    }
    // Resampled ranges keep the rounding: 9601 frames at 96 kHz are 4801 at 48.
    TShape shape;
    shape.Bits = 24, shape.Rate = 96000;
    // The range ends at frame 14601 of 20000, so there is source left after it: the output count
    // must follow the range, not what could still be read.
    const TOutput cut = Prepare(MakeWav(shape, Ints(Interleaved24(Tone(1000, 96000, 20000, 0.5), 2), 3)), {5000, 9601});
    ASSERT_TRUE(cut.Result.Done()) << cut.Result.Error;
    EXPECT_EQ(cut.Result.Frames, 4801u);
}

namespace {

// Sets the stop flag as the given read of samples is made, and says how
// large the reads and writes were.
class TWatched final : public IByteSource {
public:
    // The flag is held by reference and has to be the one given to PrepareWav, or setting it here
    // would have no effect on the conversion.
    TWatched(std::string bytes, std::atomic<bool>& stop, int stopAt)
        : FInner(std::move(bytes)), FStop(stop), FStopAt(stopAt)
    {
    }
    std::uint64_t Size() const override { return FInner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        Largest = std::max(Largest, count);
        // The plain header fills the first 44 bytes, so reads from there on count as sample reads
        // and header reads do not. The count is raised before it is compared, so the first sample
        // read is 1, and a stopAt of 0 or -1 never matches.
        if (offset >= 44 && ++SampleReads == FStopAt)
            FStop = true;
        // The read that raises the flag still succeeds, so the conversion has to notice the stop
        // itself and cannot mistake it for a failed read.
        return FInner.ReadAt(offset, buffer, count);
    }
    std::size_t Largest = 0;
    int SampleReads = 0;

private:
    TMemorySource FInner;
    std::atomic<bool>& FStop;
    int FStopAt;
};

// Passes everything to a memory file while recording the largest write, and can make a chosen
// write fail. The inner file is public so that tests can parse what was written.
class TWatchedFile final : public IByteFile {
public:
    std::uint64_t Size() const override { return FInner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        return FInner.ReadAt(offset, buffer, count);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
    {
        Largest = std::max(Largest, count);
        // The counter is tested before it is lowered: with 3, three writes go through and the
        // fourth fails. Starting from -1 it moves away from 0, so no write is refused.
        return WritesLeft-- != 0 && FInner.WriteAt(offset, data, count);
    }
    bool Truncate(std::uint64_t size) override { return FInner.Truncate(size); }
    std::size_t Largest = 0;
    int WritesLeft = -1; // then the disk is full
    TMemoryFile FInner;
};

} // namespace

TEST(AudioPrepare, BlocksAndStop)
{
    // 4 MB of 96 kHz 24-bit stereo: nothing reads or writes it whole.
    TShape shape;
    shape.Bits = 24, shape.Rate = 96000;
    // 4 MB read in blocks of at most 64 KB needs at least 64 reads, which is what the check for
    // more than 60 sample reads rests on.
    const std::string big = MakeWav(shape, std::string(4u << 20, '\x01'));
    // 0 is the run that is never stopped; 1 and 3 raise the flag during the first and the third
    // sample read.
    for (const int stopAt : {0, 1, 3}) {
        std::atomic<bool> stop{false};
        TWatched source(big, stop, stopAt);
        TWatchedFile file;
        const TPrepared result = PrepareWav(source, file, stop);
        EXPECT_LE(source.Largest, 64u * 1024);
        EXPECT_LE(file.Largest, 64u * 1024);
        if (stopAt == 0) {
            EXPECT_TRUE(result.Done()) << result.Error;
            EXPECT_GT(source.SampleReads, 60);
            continue;
        }
        EXPECT_TRUE(result.Stopped) << stopAt;
        // A stop is reported by its own flag and not as an error, so callers can tell a cancelled
        // conversion from a failed one.
        EXPECT_EQ(result.Error, "");
        EXPECT_EQ(result.Frames, 0u);
        EXPECT_EQ(source.SampleReads, stopAt) << "seen before the next block";
        TMemorySource written(file.FInner.Bytes);
        const auto info = ReadWav(written);
        ASSERT_TRUE(info);
        // The header in place before the end has to describe an empty file, so that an interrupted
        // output cannot be taken for a short recording.
        EXPECT_EQ(info->Frames, 0u) << "a stopped output never looks whole";
    }
    // A stop given before the start.
    std::atomic<bool> stopped{true};
    TMemorySource source(big);
    TMemoryFile file;
    EXPECT_TRUE(PrepareWav(source, file, stopped).Stopped);

    // A disk full at the header, and after two blocks of samples.
    for (const int writes : {0, 3}) {
        TWatchedFile full;
        // The header is the first write. A limit of 0 fails there; a limit of 3 lets the header
        // and two blocks through and fails on the third block.
        full.WritesLeft = writes;
        std::atomic<bool> go{false};
        // This flag stays false, because -1 never matches a read count; the conversion can only
        // end through the failed write.
        TWatched again(big, go, -1);
        const TPrepared result = PrepareWav(again, full, go);
        EXPECT_EQ(result.Error, "the output could not be written") << writes;
        EXPECT_EQ(result.Frames, 0u);
        // The whole source would take over 60 sample reads, so fewer than 10 shows that reading
        // ends with the failed write.
        EXPECT_LT(again.SampleReads, 10) << "given up at once";
    }
}

// A frame grows from 4 bytes to 6. 715827876 frames make 4294967256 bytes, and with the 36 header
// bytes that the RIFF size counts, 4294967292, just under the 32-bit limit of 4294967295. One more
// frame gives 4294967298, which no longer fits.
TEST(AudioPrepare, OutputsTooLargeForAWav)
{
    // 16-bit stereo: 24 bits make half as much again; 715827876 frames are the most that fit.
    for (const auto& [dataSize, fits] : {std::pair{2863311504ull, true}, std::pair{2863311508ull, false}}) {
        TShape shape;
        shape.Riff = "RF64";
        shape.DataSize = dataSize;
        const std::string head = MakeWav(shape, "");
        // The source reports the full claimed length, so the data does not count as cut off
        // although only the header is supplied.
        testwav::THugeSource source(head, head.size() + dataSize);
        TMemoryFile file;
        // With the stop already set, no samples are converted. Being stopped therefore shows that
        // the size was accepted, while the size error must come up before the stop is looked at.
        std::atomic<bool> stop{true}; // enough to get past the set-up
        const TPrepared result = PrepareWav(source, file, stop);
        if (fits)
            EXPECT_TRUE(result.Stopped) << result.Error;
        else
            EXPECT_EQ(result.Error, "the output would be over 4 GB, more than a WAV holds");
    }
}
