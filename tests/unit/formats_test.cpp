/*
 * Checks the readers of WAV, Musepack, FLAC, WavPack and Monkey's Audio files, and the reading,
 * building and merging of APE tags. Input is a byte string in memory: a fixture made by a real
 * encoder, such a fixture cut or patched at a known offset, or a stream put together field by
 * field by the small builders here. The bytes go through a memory source into a reader, and the
 * returned structure is compared with a table of expected values. For real files some of those
 * values come from a WAV that the format's own decoder wrote, so the WAV reader has to be right
 * before those comparisons mean anything. The tests share helpers but no state, and can run in any
 * order.
 */
#include "formats/ApeTag.h"
#include "formats/Flac.h"
#include "formats/MonkeysAudio.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"
#include "formats/WavPack.h"
#include "support/FixtureFile.h"
#include "support/TestWav.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Files made by tests/fixtures/make-format-fixtures.sh with Debian's own tools.
std::string Fixture(const std::string& name)
{
    return FixtureBytes(name);
}

// Low byte first, and only the low 16 bits of v count. The braces build a two-character string
// from a list, so zero bytes are kept; a C string would end at the first one.
std::string Le16(std::uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Low half first: 0x12345678 becomes the bytes 78 56 34 12.
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// `bytes` with those at `offset` replaced by `with`.
std::string Patched(std::string bytes, std::size_t offset, const std::string& with)
{
    // Replaces as many bytes as `with` holds, so the length stays the same as long as the patch
    // ends inside `bytes`. The damaged cases rely on this: other offsets and the declared sizes
    // stay as they were. An offset past the end throws.
    bytes.replace(offset, with.size(), with);
    return bytes;
}

// A source that remembers the largest single read, to show that no reader
// takes a whole file at once.
class TWatchedSource final : public IByteSource {
public:
    explicit TWatchedSource(std::string bytes) : FInner(std::move(bytes)) {}
    std::uint64_t Size() const override { return FInner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        // Counts the size asked for, before the read is tried, so a request that fails is
        // remembered too.
        Largest = std::max(Largest, count);
        return FInner.ReadAt(offset, buffer, count);
    }
    std::size_t Largest = 0;

private:
    TMemorySource FInner;
};

// Empty when the reader found no usable header. A file that was cut after its data header still
// gives a value, with Complete false.
std::optional<TWavInfo> WavOf(const std::string& bytes)
{
    TMemorySource source(bytes);
    return ReadWav(source);
}

// Unlike the WAV reader this one has no empty result: bytes that are not a readable Musepack
// stream come back with StreamVersion 0.
TMpcInfo MpcOf(const std::string& bytes)
{
    TMemorySource source(bytes);
    return ReadMpc(source);
}

// Frames of a WAV a decoder wrote.
std::uint64_t DecodedFrames(const std::string& name)
{
    const auto wav = WavOf(Fixture(name));
    // Has to be EXPECT, since gtest's ASSERT macros return without a value and so only work in
    // void functions. After a failure the 0 returned below also makes the caller's comparison fail
    // instead of reading an empty optional.
    EXPECT_TRUE(wav && wav->Complete) << name;
    return wav ? wav->Frames : 0;
}

std::string Id3v1()
{
    // An ID3v1 tag has a fixed 128 bytes starting with TAG, so the rest is filled with zeros.
    // Tests that step back over it count on exactly that length.
    std::string tag = "TAG" + std::string("Title");
    tag.resize(128, '\0');
    return tag;
}

} // namespace

// Reads three kinds of header from sox. Only the 16-bit PCM file with its samples at 44 counts as
// plain; the extensible and float ones are complete but not plain.
TEST(FormatsWav, FilesFromSox)
{
    struct Case {
        const char* name; std::uint16_t tag, subTag, channels; std::uint32_t rate;
        std::uint16_t bits, blockAlign; std::uint64_t dataOffset, frames; bool plain;
    } cases[] = {
        {"pcm16.wav", kWavePcm, 0, 2, 44100, 16, 4, 44, 2205, true},
        {"ext24x6.wav", kWaveExtensible, kWavePcm, 6, 48000, 24, 18, 80, 480, false},
        {"float32.wav", kWaveFloat, 0, 1, 44100, 32, 4, 58, 441, false},
    };
    for (const auto& c : cases) {
        const auto wav = WavOf(Fixture(c.name));
        ASSERT_TRUE(wav) << c.name;
        EXPECT_EQ(wav->FormatTag, c.tag) << c.name;
        EXPECT_EQ(wav->SubFormatTag, c.subTag) << c.name;
        EXPECT_EQ(wav->Channels, c.channels) << c.name;
        EXPECT_EQ(wav->SampleRate, c.rate) << c.name;
        EXPECT_EQ(wav->BitsPerSample, c.bits) << c.name;
        EXPECT_EQ(wav->BlockAlign, c.blockAlign) << c.name;
        EXPECT_EQ(wav->DataOffset, c.dataOffset) << c.name;
        // The data size must be a whole number of frames: 2205 frames of 4 bytes make 8820 for
        // pcm16.wav, and 480 of 18 bytes make 8640 for ext24x6.wav.
        EXPECT_EQ(wav->DataSize, c.frames * c.blockAlign) << c.name;
        EXPECT_EQ(wav->Frames, c.frames) << c.name;
        EXPECT_TRUE(wav->Complete) << c.name;
        EXPECT_EQ(wav->Plain, c.plain) << c.name;
    }
}

// Separates two outcomes. A file is read at all only if fmt and then the data header can be
// reached; it is complete only if the declared sizes also agree with the length of the file and
// there is at least one frame. In listFirst the added chunk takes 4 + 4 + 5 + 1 = 14 bytes; its
// own size field says 5, without the pad byte, and the data moves from 44 to 58.
TEST(FormatsWav, CutAndDamaged)
{
    const std::string pcm = Fixture("pcm16.wav");
    const std::size_t size = pcm.size();
    // A LIST chunk of odd size (with its pad byte) before "fmt ".
    const std::string listFirst = "RIFF" + Le32(std::uint32_t(size - 8 + 14)) + "WAVE" + "LIST" + Le32(5) +
                                  std::string("abcde") + '\0' + pcm.substr(12);
    // fmt, then a chunk that claims more than the file holds.
    const std::string runaway = pcm.substr(0, 36) + "junk" + Le32(0x7FFFFFFF) + pcm.substr(36);
    // Bytes 8 to 39 of the fixture are WAVE, the fmt chunk and the id of the data chunk, so only
    // the zero size is missing. The file is then 44 bytes long, which makes its RIFF size 36
    // correct; the lack of frames alone makes it incomplete.
    const std::string emptyData = "RIFF" + Le32(36) + pcm.substr(8, 32) + Le32(0);
    // An empty data chunk put straight after WAVE. The real fmt and data chunks still follow, but
    // the reader does not go on to look for them.
    const std::string dataFirst = pcm.substr(0, 12) + "data" + Le32(0) + pcm.substr(12);
    // One byte after the RIFF chunk is accepted as padding, two are not. The correct RIFF size is
    // the file size less 8, so writing the full size there claims 8 bytes too many. Cases with
    // read false carry 0 as offset, which is not compared.
    struct Case { const char* what; std::string bytes; bool read, complete; std::uint64_t dataOffset; } cases[] = {
        {"whole", pcm, true, true, 44},
        {"cut inside RIFF header", pcm.substr(0, 10), false, false, 0},
        {"cut inside fmt", pcm.substr(0, 30), false, false, 0},
        {"cut after data header", pcm.substr(0, 44), true, false, 44},
        {"cut in half", pcm.substr(0, size / 2), true, false, 44},
        {"one byte short", pcm.substr(0, size - 1), true, false, 44},
        {"pad byte after RIFF", pcm + '\0', true, true, 44},
        {"two bytes after RIFF", pcm + std::string(2, '\0'), true, false, 44},
        {"RIFF size too large", Patched(pcm, 4, Le32(std::uint32_t(size))), true, false, 44},
        {"data size past the file", Patched(pcm, 40, Le32(0xFFFFFFF0)), true, false, 44},
        {"no frame in data", emptyData, true, false, 44},
        {"odd LIST before fmt", listFirst, true, true, 58},
        {"chunk past the file", runaway, false, false, 0},
        {"data before fmt", dataFirst, false, false, 0},
        {"not RIFF", Patched(pcm, 0, "RIFX"), false, false, 0},
        {"not WAVE", Patched(pcm, 8, "AVI "), false, false, 0},
    };
    for (const auto& c : cases) {
        const auto wav = WavOf(c.bytes);
        // Checked against the table first, so that the test below can leave out the cases without
        // a value and the later lines can read through the optional.
        ASSERT_EQ(wav.has_value(), c.read) << c.what;
        if (!wav)
            continue;
        EXPECT_EQ(wav->Complete, c.complete) << c.what;
        EXPECT_EQ(wav->DataOffset, c.dataOffset) << c.what;
        EXPECT_EQ(wav->Channels, 2) << c.what;
    }
    const auto list = WavOf(listFirst);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->Plain) << "fmt is not the first chunk";
    // The extra chunk moves the samples but must not change their count.
    EXPECT_EQ(list->Frames, 2205u);
}

// PlainHeader returns bytes to write over the start of a file, up to but not including the 8 bytes
// of id and size of the data chunk. The samples are not moved. Afterwards the file must read as
// ordinary PCM with the same format, offset and frame count.
TEST(FormatsWav, PlainHeaderOverTheFile)
{
    const std::string pcm = Fixture("pcm16.wav");
    // Built as in the test above: 14 bytes more than the fixture, with fmt no longer the first
    // chunk.
    const std::string listFirst = "RIFF" + Le32(std::uint32_t(pcm.size() - 8 + 14)) + "WAVE" + "LIST" + Le32(5) +
                                  std::string("abcde") + '\0' + pcm.substr(12);
    for (const std::string& bytes : {Fixture("ext24x6.wav"), listFirst, pcm}) {
        const auto before = WavOf(bytes);
        ASSERT_TRUE(before && before->Complete);
        const std::string header = PlainHeader(*before);
        // The length must match exactly. For data at 80 that is 72 bytes: a shorter header would
        // leave old bytes before the data chunk, and a longer one would write over its id and
        // size.
        ASSERT_EQ(header.size(), before->DataOffset - 8);
        const auto after = WavOf(Patched(bytes, 0, header));
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->Plain);
        EXPECT_TRUE(after->Complete);
        // For the extensible input this is a real change: the tag was kWaveExtensible, and the PCM
        // sub-format now stands in its place.
        EXPECT_EQ(after->FormatTag, kWavePcm);
        EXPECT_EQ(after->Channels, before->Channels);
        EXPECT_EQ(after->SampleRate, before->SampleRate);
        EXPECT_EQ(after->BitsPerSample, before->BitsPerSample);
        EXPECT_EQ(after->BlockAlign, before->BlockAlign);
        EXPECT_EQ(after->DataOffset, before->DataOffset);
        EXPECT_EQ(after->Frames, before->Frames);
        // The byte rate a strict reader checks against the block align.
        EXPECT_EQ(header.substr(28, 4), Le32(before->SampleRate * before->BlockAlign));
    }
    // On a file that is plain already, it is sox's own header.
    EXPECT_EQ(PlainHeader(*WavOf(pcm)), pcm.substr(0, 36));

    const TWavInfo extensible = *WavOf(Fixture("ext24x6.wav"));
    // Copies of one accepted header, each changed in a single field, so that a refusal can only
    // come from that field.
    TWavInfo floatSub = extensible, odd = extensible, small = extensible;
    floatSub.SubFormatTag = kWaveFloat;
    // RIFF chunks start at even offsets, so no chunk's data can begin at 81.
    odd.DataOffset = 81;
    // Leaves 42 - 8 = 34 bytes before the data chunk, two fewer than the 36 that the RIFF header
    // (12) and the smallest fmt chunk (24) need.
    small.DataOffset = 42;
    struct Case { const char* what; TWavInfo info; } refused[] = {
        {"float", *WavOf(Fixture("float32.wav"))},
        {"extensible float", floatSub},
        {"odd data offset", odd},
        {"no room for fmt", small},
    };
    for (const auto& c : refused)
        EXPECT_EQ(PlainHeader(c.info), "") << c.what;
}

// The arguments are channels, rate, bits and bytes of sample data, and the result ends right where
// the samples have to follow.
TEST(FormatsWav, MadeHeaders)
{
    const std::string pcm = Fixture("pcm16.wav");
    EXPECT_EQ(MakeWavHeader(2, 44100, 16, 8820), pcm.substr(0, 44)) << "as sox writes it";

    // Three 8-bit mono samples give a data chunk of odd size, so a pad byte follows. It must be
    // neither counted as a fourth frame nor taken for stray data.
    const auto odd = WavOf(MakeWavHeader(1, 8000, 8, 3) + "abc" + '\0');
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->Complete);
    EXPECT_TRUE(odd->Plain);
    EXPECT_EQ(odd->Frames, 3u);
    // The RIFF size is the data size plus 36, here 4294967280 + 36, which is more than the
    // 4294967295 that 32 bits hold.
    EXPECT_EQ(MakeWavHeader(6, 48000, 24, 0xFFFFFFF0), "") << "RIFF size would overflow";
    // Without channels a frame would have no bytes.
    EXPECT_EQ(MakeWavHeader(0, 48000, 16, 4), "");
}

TEST(FormatsWav, Rf64AndExtensible)
{
    // As sox and flac write them: extensible 24-bit stereo, and the same
    // inside RF64 with the data chunk's size in ds64.
    for (const char* name : {"tone24.wav", "rf64.wav"}) {
        const std::string bytes = Fixture(name);
        const auto wav = WavOf(bytes);
        ASSERT_TRUE(wav) << name;
        // The std::string makes this compare the characters; two char pointers would be compared
        // by address.
        EXPECT_EQ(wav->Rf64, name == std::string("rf64.wav")) << name;
        EXPECT_EQ(wav->FormatTag, kWaveExtensible) << name;
        EXPECT_EQ(wav->SubFormatTag, kWavePcm) << name;
        EXPECT_EQ(wav->ValidBits, 24) << name;
        EXPECT_EQ(wav->ChannelMask, 3u) << name;
        // 2400 frames of two 3-byte samples. For the RF64 file this number has to come from the
        // ds64 chunk.
        EXPECT_EQ(wav->DataSize, 14400u) << name;
        EXPECT_EQ(wav->Frames, 2400u) << name;
        EXPECT_EQ(wav->RiffSize, bytes.size() - 8) << name;
        EXPECT_TRUE(wav->Complete) << name;
        EXPECT_FALSE(wav->Plain) << name;
    }
    EXPECT_EQ(PlainHeader(*WavOf(Fixture("rf64.wav"))), "") << "its sizes are not in the header";

    using testwav::MakeWav;
    // Shapes for the header builder, with unset fields left at its defaults. The expected frame
    // counts below show these to be 16-bit stereo: 72 bytes of samples give 18 frames.
    testwav::TShape rf64, bw64, floats, shortExt, mp3;
    rf64.Riff = "RF64", rf64.Bits = 24;
    bw64.Riff = "BW64", bw64.Extensible = true, bw64.Mask = 0x60F, bw64.Channels = 6;
    floats.Extensible = true, floats.Tag = kWaveFloat, floats.Bits = 32, floats.Mask = 0x3F, floats.Channels = 6;
    mp3.Tag = 0x55;
    // 72 divides evenly by the frame sizes in use: 6 bytes for 24-bit stereo, 12 for six 16-bit
    // channels, 24 for six floats and 4 for 16-bit stereo. No case ends in part of a frame.
    const std::string samples(72, '\0');
    const std::string plainRf64 = MakeWav(rf64, samples);
    const std::string extensible = MakeWav(floats, samples);
    // An extensible header whose extension is cut short: 18 bytes of fmt, cbSize 0.
    std::string shortFmt = extensible.substr(0, 16) + Le32(18) + extensible.substr(20, 16) + Le16(0) +
                           extensible.substr(60);
    // Dropping 22 bytes of fmt left the old RIFF size too large. Without this correction the case
    // would come out incomplete for a reason it is not meant to test.
    shortFmt = Patched(shortFmt, 4, Le32(std::uint32_t(shortFmt.size() - 8)));
    // Offset 48 is where fmt starts: 12 bytes of RIFF header and 36 of ds64 come before it. What
    // remains says RF64 with a size of 0xFFFFFFFF but has no chunk to look the real size up in.
    const std::string rf64NoDs64 = "RF64" + Le32(0xFFFFFFFF) + "WAVE" + MakeWav(rf64, samples).substr(48);
    // Offset 16 holds the size of the ds64 chunk, whose body is 28 bytes; 24 is less than the
    // reader accepts.
    const std::string rf64ShortDs64 = Patched(plainRf64, 16, Le32(24));
    // Offsets are sums of chunks: 12 + 36 + 24 + 8 = 80 for RF64, 12 + 36 + 48 + 8 = 104 with an
    // extensible fmt, 12 + 48 + 8 = 68 without ds64 and 12 + 26 + 8 = 46 with 18 bytes of fmt. The
    // cut RF64 keeps its 12 frames although one is gone, as Frames follows the declared size. An
    // extensible header without its extension is still read, with sub-format, valid bits and mask
    // left at 0.
    struct Case {
        const char* what; std::string bytes; bool read, complete, rf64;
        std::uint16_t tag, subTag, validBits; std::uint32_t mask; std::uint64_t dataOffset, frames;
    } cases[] = {
        {"RF64", plainRf64, true, true, true, kWavePcm, 0, 0, 0, 80, 12},
        {"BW64, extensible", MakeWav(bw64, samples), true, true, true, kWaveExtensible, kWavePcm, 16, 0x60F, 104, 6},
        {"RF64 cut", plainRf64.substr(0, plainRf64.size() - 6), true, false, true, kWavePcm, 0, 0, 0, 80, 12},
        {"RF64 without ds64", rf64NoDs64, false, false, false, 0, 0, 0, 0, 0, 0},
        {"RF64 with a short ds64", rf64ShortDs64, false, false, false, 0, 0, 0, 0, 0, 0},
        {"extensible float", extensible, true, true, false, kWaveExtensible, kWaveFloat, 32, 0x3F, 68, 3},
        {"extensible, no extension", shortFmt, true, true, false, kWaveExtensible, 0, 0, 0, 46, 3},
        {"an unknown format tag", MakeWav(mp3, samples), true, true, false, 0x55, 0, 0, 0, 46, 18},
    };
    for (const auto& c : cases) {
        const auto wav = WavOf(c.bytes);
        ASSERT_EQ(wav.has_value(), c.read) << c.what;
        if (!wav)
            continue;
        EXPECT_EQ(wav->Complete, c.complete) << c.what;
        EXPECT_EQ(wav->Rf64, c.rf64) << c.what;
        EXPECT_EQ(wav->FormatTag, c.tag) << c.what;
        EXPECT_EQ(wav->SubFormatTag, c.subTag) << c.what;
        EXPECT_EQ(wav->ValidBits, c.validBits) << c.what;
        EXPECT_EQ(wav->ChannelMask, c.mask) << c.what;
        EXPECT_EQ(wav->DataOffset, c.dataOffset) << c.what;
        EXPECT_EQ(wav->Frames, c.frames) << c.what;
        EXPECT_FALSE(wav->Plain) << c.what;
    }

    // Sizes past 32 bits: 6 GB of samples, in a file that holds them and in one cut short.
    const std::uint64_t big = 6ull << 30;
    testwav::TShape huge;
    huge.Riff = "RF64", huge.DataSize = big;
    const std::string head = MakeWav(huge, "");
    for (const bool whole : {true, false}) {
        // Holds only the header bytes but reports a length of gigabytes, so no such file is
        // needed. The second round has half the samples that ds64 declares.
        testwav::THugeSource source(head, head.size() + (whole ? big : big / 2));
        const auto wav = ReadWav(source);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->DataSize, big);
        EXPECT_EQ(wav->Frames, big / 4);
        // The size field leaves out the first 8 bytes of the file. The sum needs 64 bits, so it
        // would come out wrong if it were cut to 32 anywhere on the way.
        EXPECT_EQ(wav->RiffSize, head.size() - 8 + big);
        EXPECT_EQ(wav->Complete, whole);
    }
}

TEST(FormatsMpc, FilesFromMpcenc)
{
    // Samples must be what mpcdec wrote back for each file.
    struct Case { const char* name; const char* decoded; std::uint64_t samples; std::uint32_t rate; unsigned channels; } cases[] = {
        {"tone.mpc", "tone.dec.wav", 13230, 44100, 2},
        {"mono.mpc", "mono.dec.wav", 9600, 48000, 1},
        {"cut.mpc", "cut.dec.wav", 6000, 44100, 2}, // stores beginning silence
        {"gain.mpc", "tone.dec.wav", 13230, 44100, 2},
        {"tagged.mpc", "tone.dec.wav", 13230, 44100, 2},
    };
    // The count is compared twice: with the frames of the decoder's output and with a fixed
    // number. The fixed number would still catch an error that both readers shared.
    for (const auto& c : cases) {
        const std::string bytes = Fixture(c.name);
        const TMpcInfo info = MpcOf(bytes);
        EXPECT_EQ(info.StreamVersion, 8) << c.name;
        EXPECT_TRUE(info.Complete) << c.name;
        EXPECT_EQ(info.Samples, DecodedFrames(c.decoded)) << c.name;
        EXPECT_EQ(info.Samples, c.samples) << c.name;
        EXPECT_EQ(info.SampleRate, c.rate) << c.name;
        EXPECT_EQ(info.Channels, c.channels) << c.name;
        TMemorySource source(bytes);
        const TApeTag tag = ReadApeTag(source, bytes.size());
        // ReadMpc has to place the end of the stream exactly where ReadApeTag finds the tag's
        // header, or at the end of the file if there is no tag.
        EXPECT_EQ(info.TagOffset, tag.Valid ? tag.Offset : bytes.size()) << c.name;
    }
    const std::string tagged = Fixture("tagged.mpc");
    // An APEv2 header and footer take 32 bytes each, so a tag that also holds items must start
    // more than 64 bytes before the end.
    EXPECT_LT(MpcOf(tagged).TagOffset, tagged.size() - 64) << "the encoder's tag follows the stream";
}

// Compares the stored gain with the raw bytes, with what mpcdec printed, and with the level at
// which the tone was made.
TEST(FormatsMpc, ReplayGainAsTheDecoderReadsIt)
{
    const std::string bytes = Fixture("gain.mpc");
    const TMpcReplayGain rg = MpcOf(bytes).ReplayGain;
    ASSERT_TRUE(rg.Present);
    EXPECT_EQ(rg.Version, 1);
    EXPECT_EQ(bytes[rg.Offset], '\x01') << "Offset is that of the version byte";
    // The gain follows the version byte with its high byte first, the opposite of what Le16
    // writes.
    EXPECT_EQ(bytes.substr(rg.Offset + 1, 2), std::string({char(rg.TitleGain >> 8), char(rg.TitleGain & 0xFF)}));
    EXPECT_EQ(rg.AlbumGain, rg.TitleGain) << "mpcgain of one file";

    // mpcdec -i prints "track gain: <stored / 256> dB / <gain> dB".
    const std::string info = Fixture("gain.info.txt");
    const std::size_t line = info.find("track gain: ");
    ASSERT_NE(line, std::string::npos);
    const std::size_t slash = info.find(" / ", line);
    ASSERT_NE(slash, std::string::npos);
    // Skips the three characters of the separator; strtod then reads the number and stops at the
    // unit after it.
    const double printed = std::strtod(info.c_str() + slash + 3, nullptr);
    // GainText gives two decimals, so rounding alone can put it 0.005 off the exact gain; the
    // tolerance is just above that.
    EXPECT_NEAR(std::strtod(GainText(rg.TitleGain).c_str(), nullptr), printed, 0.006) << GainText(rg.TitleGain);
    // The tone was made at -6 dB, so it peaks at about half of full scale.
    EXPECT_NEAR(std::strtod(PeakText(rg.TitlePeak).c_str(), nullptr), 0.5, 0.01) << PeakText(rg.TitlePeak);

    // The encoder writes the packet with nothing in it yet.
    const TMpcReplayGain empty = MpcOf(Fixture("tone.mpc")).ReplayGain;
    // Present means the packet exists, not that a gain was stored. Its offset is the same in both
    // files, and only the values differ.
    EXPECT_TRUE(empty.Present);
    EXPECT_EQ(empty.Offset, rg.Offset);
    EXPECT_EQ(empty.TitleGain, 0);
    EXPECT_EQ(empty.TitlePeak, 0);
}

TEST(FormatsMpc, GainAndPeakTexts)
{
    // The gain is 64.82 less a 256th of the stored value: 21202 / 256 = 82.82 gives -18.00. The
    // peak is 10 to the power of (stored / 256 / 20), divided by 32768: 8192 gives 10 to the 1.6,
    // or 39.81, and so 0.001215. A stored 0 gets no special treatment here.
    struct Case { std::uint16_t stored; const char* gain; const char* peak; } cases[] = {
        {21202, "-18.00 dB", "0.422246"},
        {23448, "-26.77 dB", "1.159411"},
        {0, "+64.82 dB", "0.000031"},
        {8192, "+32.82 dB", "0.001215"},
        // Unsigned: read as signed, -1 would give "+64.82 dB" and "0.000030".
        {65535, "-191.18 dB", "192466324.412857"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GainText(c.stored), c.gain) << c.stored;
        EXPECT_EQ(PeakText(c.stored), c.peak) << c.stored;
    }
}

// Takes a good stream apart at its last packet and adds different things after it. Complete needs
// an intact header, a proper end packet, and after it nothing but valid tags.
TEST(FormatsMpc, CutDamagedAndTagged)
{
    const std::string whole = Fixture("tone.mpc");
    const std::size_t size = whole.size();
    // The last three bytes are the key of the end packet and its size, which counts the key and
    // itself. The cases patch them by their distance from the end, so they would be meaningless
    // with a fixture that ended differently.
    ASSERT_EQ(whole.substr(size - 3), "SE\x03");
    const std::string ape = fixtures::ApeTag({{"Title", "t", kApeText}});
    std::string apeNoHeader = ape.substr(32);
    // The flags are at byte 20 of the 32-byte footer, 12 before the end. They have to be cleared,
    // as a footer that still announces a header makes the tag invalid once the header is gone.
    apeNoHeader.replace(apeNoHeader.size() - 12, 4, Le32(0)); // the footer's flags: no header
    std::string badApe = ape;
    // Low byte of the item count, at byte 16 of the footer. The tag holds one item.
    badApe[badApe.size() - 16] = 9; // the footer's item count lies
    const std::string bigApe = fixtures::ApeTag({{"Lyrics", std::string(100 * 1024, 'x'), kApeText}});
    // TagOffset is the start of a valid tag. Failing that it is the end of the end packet, and if
    // that packet was not reached, the end of the file. So one stray byte before a good tag gives
    // size + 1, but the same byte with no tag gives size. Four bytes of magic are enough for
    // version 8, and damage further on does not take the version back.
    struct Case { const char* what; std::string bytes; int version; bool complete; std::uint64_t tagOffset; } cases[] = {
        {"cut inside magic", whole.substr(0, 3), 0, false, 0},
        {"magic only", whole.substr(0, 4), 8, false, 4},
        {"cut inside SH", whole.substr(0, 12), 8, false, 12},
        {"cut in half", whole.substr(0, size / 2), 8, false, size / 2},
        {"cut inside SE", whole.substr(0, size - 1), 8, false, size - 1},
        {"no SE", whole.substr(0, size - 3), 8, false, size - 3},
        {"SE size past the file", Patched(whole, size - 1, "\x04"), 8, false, size},
        {"SE size without end", whole.substr(0, size - 1) + std::string(9, '\xFF') + '\x01', 8, false, size + 9},
        {"SE key not capitals", Patched(whole, size - 3, "Se"), 8, false, size},
        {"header's CRC wrong", Patched(whole, 12, std::string(1, char(whole[12] ^ 1))), 8, false, size},
        {"garbage byte after SE", whole + 'x', 8, false, size},
        {"APEv2 after SE", whole + ape, 8, true, size},
        {"APEv2 without header after SE", whole + apeNoHeader, 8, true, size},
        {"APEv2 and ID3v1 after SE", whole + ape + Id3v1(), 8, true, size},
        {"ID3v1 after SE", whole + Id3v1(), 8, true, size},
        {"empty APEv2 after SE", whole + fixtures::ApeTag({}), 8, true, size},
        {"100 KB APEv2 value after SE", whole + bigApe, 8, true, size},
        {"garbage between SE and APEv2", whole + 'x' + ape, 8, false, size + 1},
        {"damaged APEv2 after SE", whole + badApe, 8, false, size},
        {"ID3v1 and garbage after SE", whole + Id3v1() + 'x', 8, false, size},
        {"not an MPC", "RIFF" + whole.substr(4), 0, false, 0},
    };
    for (const auto& c : cases) {
        const TMpcInfo info = MpcOf(c.bytes);
        EXPECT_EQ(info.StreamVersion, c.version) << c.what;
        EXPECT_EQ(info.Complete, c.complete) << c.what;
        // Without a version the 0 in the table only fills the column.
        if (c.version != 0) {
            EXPECT_EQ(info.TagOffset, c.tagOffset) << c.what;
        }
        if (c.complete) {
            EXPECT_EQ(info.Samples, 13230u) << c.what;
        }
    }
}

namespace {

// SV7 streams are 32-bit little-endian words, each filled from its most
// significant bit.
class TSv7Writer {
public:
    // Appends the low `bits` bits of value, highest first; at most 32 can be asked for. Testing
    // before the decrement lets the unsigned counter reach 0 without wrapping into another round.
    void Put(std::uint32_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;)
            FBits.push_back((value >> i) & 1);
    }
    std::string Bytes() const
    {
        std::string out = "MP+\x07";
        for (std::size_t word = 0; word * 32 < FBits.size(); ++word) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 32; ++i) {
                const std::size_t bit = word * 32 + i;
                // Bits past the end are taken as 0, which fills up the last word. That padding can
                // look like data to a reader, and one of the cases below depends on it.
                value = (value << 1) | (bit < FBits.size() && FBits[bit] ? 1u : 0u);
            }
            // Swaps the byte order within the word: the first bit put is the top bit of the fourth
            // byte, not of the first.
            out += Le32(value);
        }
        return out;
    }

private:
    std::vector<bool> FBits;
};

// Describes a stream to write, including ones that contradict themselves. The defaults give a
// valid file, and the tests change a field or two of a copy.
struct TSv7 {
    // The count in the header. It may differ from the size of Lengths, as a further frame can
    // follow the last one counted.
    std::uint32_t Frames = 3;
    bool Gapless = true;
    unsigned HeaderLast = 100;          // valid samples of the last frame, as the header says
    unsigned LastValid = 100;           // as the last frame says
    std::vector<std::uint32_t> Lengths = {700, 650, 90}; // bits of each frame written
    // Changes only the number written, not the bits that follow, so the file stays the same size.
    std::uint32_t Overclaim = 0;        // added to the second frame's length field
    unsigned MaxBand = 27;
    unsigned RateIndex = 1;
};

// The header as libmpcdec reads it, then each frame: its 20-bit length and
// that many bits; the 11 bits of valid samples follow the header's last frame.
std::string Sv7File(const TSv7& s)
{
    // The fields up to the encoder version take 168 bits, five words and a byte, so the first
    // frame already starts in the middle of a word. With the default frames the whole is 1679
    // bits, filled up to 53 words, or 216 bytes with the magic.
    TSv7Writer w;
    w.Put(s.Frames, 32);
    w.Put(0, 1);          // intensity stereo
    w.Put(1, 1);          // mid/side
    w.Put(s.MaxBand, 6);
    w.Put(10, 4);         // profile
    w.Put(0, 2);          // link
    w.Put(s.RateIndex, 2);
    w.Put(0x7FFF, 16);    // max level
    w.Put(0, 32);         // title gain and peak
    w.Put(0, 32);         // album gain and peak
    w.Put(s.Gapless, 1);
    w.Put(s.HeaderLast, 11);
    w.Put(0, 1);          // fast seek
    w.Put(0, 19);
    w.Put(115, 8);        // encoder version
    for (std::size_t i = 0; i < s.Lengths.size(); ++i) {
        w.Put(s.Lengths[i] + (i == 1 ? s.Overclaim : 0), 20);
        // Any bits would do as audio here; setting every third one keeps the frames from looking
        // like zero padding.
        for (std::uint32_t bit = 0; bit < s.Lengths[i]; ++bit)
            w.Put(bit % 3 == 0, 1);
        // Goes by the header's count, not by the end of Lengths, so a further frame is written
        // after these 11 bits. With a count of 0 it does not apply.
        if (i + 1 == s.Frames)
            w.Put(s.LastValid, 11);
    }
    return w.Bytes();
}

} // namespace

// Feeds ever longer beginnings of one file to a single progress object, which keeps its place
// between calls, as a caller would while an encoder is still writing.
TEST(FormatsMpc, ProgressOfAStreamBeingWritten)
{
    // The encoder's file as it grows: the progress never goes back, and reaches 1 at its end.
    const std::string whole = Fixture("gain/music44.mpc"); // 10 s: several audio packets
    TMpcProgress progress;
    double last = 0;
    std::vector<double> seen;
    // Starts with an empty file, so `seen` has at least one entry. The steps follow no packet
    // boundary, which makes most of the beginnings end inside a packet.
    for (std::size_t size = 0; size <= whole.size(); size += 997) {
        TMemorySource grown(whole.substr(0, size));
        const double now = progress.Advance(grown);
        EXPECT_GE(now, last) << size;
        last = now;
        seen.push_back(now);
    }
    // The loop stops at the last multiple of 997, usually short of the end, so the whole file has
    // to be given separately.
    TMemorySource all(whole);
    EXPECT_DOUBLE_EQ(progress.Advance(all), 1.0);
    EXPECT_EQ(seen.front(), 0.0) << "nothing before the header";
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 1; }), 2)
        << "it moves on the way";
}

// Version 7 has no end packet, so the end must be found by walking the frame lengths. A frame
// gives 1152 samples and the filter delays them by 481. If the valid samples of the last frame
// plus 481 exceed 1152, one more frame must follow: 100 + 481 fits, 1000 + 481 does not.
TEST(FormatsMpc, StreamVersion7)
{
    TSv7 base;
    TSv7 longLast = base, missingExtra = base, headerDiffers = base, single = base, notGapless = base;
    TSv7 extraUnneeded = base, noFrames = base, noBands = base, runaway = base, badLast = base;
    // 1000 valid samples and the filter's delay outrun the last frame: one more frame follows.
    longLast.LastValid = longLast.HeaderLast = 1000;
    longLast.Lengths.push_back(300);
    missingExtra.LastValid = missingExtra.HeaderLast = 1000;
    // The shorter last frame brings the stream to 1674 bits, 22 short of a full word. That is room
    // for a 20-bit length of zero, which must not be accepted as the missing frame.
    missingExtra.Lengths = {700, 650, 85}; // leaves 22 zero bits of padding, which are no frame
    headerDiffers.HeaderLast = 500; // the decoder goes by the frame's own count
    single.Frames = 1;
    // Two frames are written but the header counts one; the second only brings out the delayed
    // samples.
    single.Lengths = {400, 200}; // the filter's delay needs one more
    single.HeaderLast = single.LastValid = 0; // a whole frame
    // Without the gapless flag the count of the last frame is ignored and the delay is taken off
    // the total: 2 * 1152 - 481 = 1823 samples.
    notGapless.Gapless = false;
    notGapless.Frames = 2;
    notGapless.Lengths = {500, 500};
    // With 100 valid samples no further frame is due, so this one is left over behind the end of
    // the stream.
    extraUnneeded.Lengths.push_back(300);
    noFrames.Frames = 0;
    noFrames.Lengths = {};
    noBands.MaxBand = 0;
    // Raises the length field of the second frame to 0xFFFFF, the highest value 20 bits can hold,
    // in a file of only 216 bytes.
    runaway.Overclaim = 0xFFFFF - 650;
    // Fits the 11-bit field, which goes up to 2047, but not a frame of 1152 samples.
    badLast.LastValid = 1500;

    const std::string whole = Sv7File(base);
    const std::string ape = fixtures::ApeTag({{"Artist", "a", kApeText}});
    struct Case { const char* what; std::string bytes; bool complete; std::uint64_t samples, tagOffset; } cases[] = {
        {"whole", whole, true, 2 * 1152 + 100, whole.size()},
        {"one more frame for the delay", Sv7File(longLast), true, 2 * 1152 + 1000, Sv7File(longLast).size()},
        {"that frame missing", Sv7File(missingExtra), false, 2 * 1152 + 1000, Sv7File(missingExtra).size()},
        {"header's count differs", Sv7File(headerDiffers), true, 2 * 1152 + 100, whole.size()},
        {"one whole frame", Sv7File(single), true, 1152, Sv7File(single).size()},
        {"not gapless", Sv7File(notGapless), true, 2 * 1152 - 481, Sv7File(notGapless).size()},
        {"a frame too many", Sv7File(extraUnneeded), false, 2 * 1152 + 100, whole.size()},
        {"APEv2 after the stream", whole + ape, true, 2 * 1152 + 100, whole.size()},
        {"ID3v1 after the stream", whole + Id3v1(), true, 2 * 1152 + 100, whole.size()},
        {"a garbage word after the stream", whole + "junk", false, 2 * 1152 + 100, whole.size()},
        {"last word cut", whole.substr(0, whole.size() - 2), false, 0, whole.size() - 2},
        {"cut inside the header", whole.substr(0, 20), false, 0, 20},
        {"no frames", Sv7File(noFrames), false, 0, Sv7File(noFrames).size()},
        {"no bands", Sv7File(noBands), false, 0, whole.size()},
        {"frame length past the file", Sv7File(runaway), false, 0, Sv7File(runaway).size()},
        {"more valid samples than a frame", Sv7File(badLast), false, 0, whole.size()},
    };
    for (const auto& c : cases) {
        const TMpcInfo info = MpcOf(c.bytes);
        EXPECT_EQ(info.StreamVersion, 7) << c.what;
        EXPECT_EQ(info.Complete, c.complete) << c.what;
        // A 0 in the table means that the count is not checked for that case, not that it has to
        // be 0.
        if (c.samples != 0) {
            EXPECT_EQ(info.Samples, c.samples) << c.what;
        }
        EXPECT_EQ(info.TagOffset, c.tagOffset) << c.what;
        // The rate of 48000 belongs to index 1, the default in TSv7.
        if (c.complete) {
            EXPECT_EQ(info.SampleRate, 48000u) << c.what;
            EXPECT_EQ(info.Channels, 2u) << c.what;
        }
    }
    EXPECT_EQ(MpcOf(Patched(whole, 3, "\x06")).StreamVersion, 0) << "SV6 is not read";
    EXPECT_EQ(MpcOf(Patched(whole, 3, "\x17")).StreamVersion, 7) << "the high nibble is not the version";
}

// STREAMINFO ends at byte 42, after 4 bytes of magic, 4 of block header and 34 of data. The reader
// needs no more than that, so a file cut there is still read.
TEST(FormatsFlac, StreamInfoOfRealAndDamagedFiles)
{
    const std::string six = Fixture("six.flac");
    // The byte at 4 holds the block type, and 1 is not STREAMINFO. The rate is a 20-bit field
    // starting at byte 18; the last four bits of 48000 (0x0BB80) are zero already, so clearing two
    // bytes is enough to make it 0. The explicit length 2 is needed, as a plain literal would end
    // at its first zero and patch nothing.
    struct Case { const char* what; std::string bytes; bool read; } cases[] = {
        {"whole", six, true},
        {"cut after STREAMINFO", six.substr(0, 42), true},
        {"cut inside STREAMINFO", six.substr(0, 20), false},
        {"STREAMINFO not first", Patched(six, 4, "\x01"), false},
        {"a rate of 0", Patched(six, 18, std::string("\0\0", 2)), false},
        {"not FLAC", Patched(six, 0, "fLaX"), false},
    };
    for (const auto& c : cases) {
        TMemorySource source(c.bytes);
        const auto info = ReadFlac(source);
        ASSERT_EQ(info.has_value(), c.read) << c.what;
        if (!info)
            continue;
        EXPECT_EQ(info->SampleRate, 48000u) << c.what;
        EXPECT_EQ(info->Channels, 6u) << c.what;
        EXPECT_EQ(info->BitsPerSample, 24u) << c.what;
        EXPECT_EQ(info->TotalSamples, DecodedFrames("six.flac.dec.wav")) << c.what;
    }
    TMemorySource plain(Fixture("pcm16.flac"));
    const auto pcm16 = ReadFlac(plain);
    ASSERT_TRUE(pcm16);
    EXPECT_EQ(pcm16->TotalSamples, 2205u);
    EXPECT_EQ(pcm16->BitsPerSample, 16u);
}

TEST(FormatsWavPack, FilesFromWavpack)
{
    // Each compared with the WAV that wvunpack wrote back.
    for (const char* name : {"tagged", "raw", "six", "odd-rate"}) {
        TMemorySource source(Fixture(std::string(name) + ".wv"));
        const auto info = ReadWavPack(source);
        const auto decoded = WavOf(Fixture(std::string(name) + ".wv.dec.wav"));
        ASSERT_TRUE(info && decoded) << name;
        EXPECT_EQ(info->Channels, decoded->Channels) << name;
        EXPECT_EQ(info->SampleRate, decoded->SampleRate) << name;
        EXPECT_EQ(info->BitsPerSample, decoded->BitsPerSample) << name;
        EXPECT_EQ(info->Samples, decoded->Frames) << name;
        EXPECT_FALSE(info->Float) << name;
        EXPECT_FALSE(info->Dsd) << name;
    }
    // The same files against fixed numbers. The loop above only shows that two readers agree,
    // which they also could if both were wrong.
    struct Case { const char* name; unsigned channels; std::uint32_t rate; unsigned bits; std::uint64_t samples; } cases[] = {
        {"tagged.wv", 2, 44100, 16, 2205},
        {"raw.wv", 1, 22050, 24, 2205},
        {"six.wv", 6, 48000, 24, 480},
        {"odd-rate.wv", 2, 22222, 16, 1111},
    };
    for (const auto& c : cases) {
        TMemorySource source(Fixture(c.name));
        const auto info = ReadWavPack(source);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->Channels, c.channels) << c.name;
        EXPECT_EQ(info->SampleRate, c.rate) << c.name;
        EXPECT_EQ(info->BitsPerSample, c.bits) << c.name;
        EXPECT_EQ(info->Samples, c.samples) << c.name;
    }
}

namespace {

// A WavPack block: header, then metadata sub-blocks (id, size in words, data).
std::string WavPackBlock(std::uint32_t flags, std::uint32_t total, unsigned char totalHigh,
                         const std::string& metadata, std::uint16_t version = 0x410)
{
    // With the id and size the header is 32 bytes, but the size field leaves out those first 8, so
    // a block without metadata declares 24. Of the arguments, total is the low 32 bits of the
    // sample count and totalHigh the byte above them.
    const std::string body = Le16(version) + char(0) + char(totalHigh) + Le32(total) + Le32(0) + Le32(1024) +
                             Le32(flags) + Le32(0) + metadata;
    return "wvpk" + Le32(std::uint32_t(body.size())) + body;
}

std::string SubBlock(unsigned char id, const std::string& data)
{
    // Sizes are given in 16-bit words. Odd data gets a zero byte at the end and the flag 0x40 in
    // the id, which tells a reader to leave out the last byte: three bytes under id 0x27 become
    // 0x67, 2, the data and a zero. The size is a single byte here, so data must stay within 510
    // bytes.
    const bool odd = data.size() % 2 != 0;
    std::string out = std::string(1, char(id | (odd ? 0x40 : 0))) + char((data.size() + 1) / 2) + data;
    return odd ? out + '\0' : out;
}

} // namespace

TEST(FormatsWavPack, HeaderFlags)
{
    // The two lowest bits are the bytes per sample less one, and the four bits from 23 up are an
    // index of the rate, where 9 is 44100.
    constexpr std::uint32_t kStereo16At44100 = 1 | (9u << 23);
    // The highest index stands for a rate that the table does not have; the reader then looks for
    // it in a sub-block.
    constexpr std::uint32_t kCustom = 15u << 23;
    const std::string someAudio = SubBlock(0x0A, "bits");
    // The low count 0xFFFFFFFF is kept for unknown, so each unit of the high byte is worth
    // 0xFFFFFFFF and not 2 to the 32nd: 5 with a high byte of 1 is 5 + 0xFFFFFFFF. An unknown
    // count reads as 0, and so does a custom rate that is not stored. The long channel form holds
    // the count less one, 0x12B + 1 = 300. A sub-block claiming 0x40 words with one byte present
    // is ignored, which leaves the two channels of the flags.
    struct Case {
        const char* what; std::string bytes; unsigned channels; std::uint32_t rate; unsigned bits;
        std::uint64_t samples; bool isFloat, dsd;
    } cases[] = {
        {"stereo 16-bit", WavPackBlock(kStereo16At44100, 1000, 0, someAudio), 2, 44100, 16, 1000, false, false},
        {"mono 20 of 24 bits at 48000", WavPackBlock(2 | 4 | (4u << 13) | (10u << 23), 7, 0, ""), 1, 48000, 20, 7, false, false},
        {"float", WavPackBlock(3 | 0x80 | (13u << 23), 5, 0, ""), 2, 96000, 32, 5, true, false},
        {"40-bit count", WavPackBlock(kStereo16At44100, 5, 1, ""), 2, 44100, 16, 5 + 0xFFFFFFFFull, false, false},
        {"count unknown", WavPackBlock(kStereo16At44100, 0xFFFFFFFF, 3, ""), 2, 44100, 16, 0, false, false},
        {"custom rate, none stored", WavPackBlock(1 | kCustom, 10, 0, someAudio), 2, 0, 16, 10, false, false},
        {"custom rate of 3 bytes", WavPackBlock(1 | kCustom, 10, 0, SubBlock(0x27, "\x40\x42\x0F")), 2, 1000000, 16, 10, false, false},
        {"custom rate of 4 bytes", WavPackBlock(1 | kCustom, 10, 0, SubBlock(0x27, std::string("\x00\xE1\xF5\x05", 4))), 2, 100000000, 16, 10, false, false},
        {"channel info, short form", WavPackBlock(kStereo16At44100, 10, 0, SubBlock(0x0D, std::string("\x08\xFF\x00", 3))), 8, 44100, 16, 10, false, false},
        {"channel info, long form", WavPackBlock(kStereo16At44100, 10, 0, SubBlock(0x0D, std::string("\x2B\x00\x01\x00\x00\x00", 6))), 300, 44100, 16, 10, false, false},
        {"sub-block past the block", WavPackBlock(kStereo16At44100, 10, 0, "\x0D\x40\x06"), 2, 44100, 16, 10, false, false},
        // DSD64: bytes at 88200 x 4 in the header; the 1-bit rate and count are 8 times that.
        {"DSD", WavPackBlock(0x80000000u | (12u << 23), 100, 0, SubBlock(0x0E, std::string("\x02\x00", 2))), 2, 2822400, 1, 800, false, true},
    };
    for (const auto& c : cases) {
        TMemorySource source(c.bytes);
        const auto info = ReadWavPack(source);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->Channels, c.channels) << c.what;
        EXPECT_EQ(info->SampleRate, c.rate) << c.what;
        EXPECT_EQ(info->BitsPerSample, c.bits) << c.what;
        EXPECT_EQ(info->Samples, c.samples) << c.what;
        EXPECT_EQ(info->Float, c.isFloat) << c.what;
        EXPECT_EQ(info->Dsd, c.dsd) << c.what;
    }

    const std::string real = Fixture("raw.wv");
    const std::string block = WavPackBlock(kStereo16At44100, 10, 0, someAudio);
    // The first block has to lie in the file as a whole, so cutting after its header is refused
    // too. A size of 8 is below the 24 bytes that the rest of the header alone takes.
    struct Refused { const char* what; std::string bytes; } refused[] = {
        {"cut inside the header", real.substr(0, 20)},
        {"cut inside the block", real.substr(0, 100)},
        {"block size below a header", Patched(block, 4, Le32(8))},
        {"old stream version", WavPackBlock(kStereo16At44100, 10, 0, "", 0x3FF)},
        {"not WavPack", Patched(real, 0, "wvpc")},
    };
    for (const auto& c : refused) {
        TMemorySource source(c.bytes);
        EXPECT_FALSE(ReadWavPack(source)) << c.what;
    }
}

namespace {

std::string MacCurrent(std::uint16_t version, std::uint32_t descriptorBytes, std::uint16_t level,
                       std::uint32_t blocksPerFrame, std::uint32_t finalBlocks, std::uint32_t frames,
                       std::uint16_t bits, std::uint16_t channels, std::uint32_t rate)
{
    // These fields make up 52 bytes, the usual length of the descriptor, which also states its own
    // length at byte 8. Where the audio header starts depends on that number.
    std::string d = "MAC " + Le16(version) + Le16(0) + Le32(descriptorBytes) + Le32(24) + Le32(frames * 4) +
                    Le32(44) + Le32(123456) + Le32(0) + Le32(0) + std::string(16, '\x5A');
    // Makes the bytes agree with the stated length: for 60 it adds 8 zeros that a reader has to
    // step over. A value below 52 would cut fields off.
    d.resize(descriptorBytes, '\0');
    return d + Le16(level) + Le16(0) + Le32(blocksPerFrame) + Le32(finalBlocks) + Le32(frames) + Le16(bits) +
           Le16(channels) + Le32(rate) + std::string(64, '\0');
}

std::string MacOld(std::uint16_t version, std::uint16_t level, std::uint16_t flags, std::uint16_t channels,
                   std::uint32_t rate, std::uint32_t frames, std::uint32_t finalBlocks)
{
    // The old header is a single piece of 32 bytes and does not store the blocks per frame, so a
    // reader has to work them out from version and level.
    return "MAC " + Le16(version) + Le16(level) + Le16(flags) + Le16(channels) + Le32(rate) + Le32(44) + Le32(0) +
           Le32(frames) + Le32(finalBlocks) + std::string(64, '\0');
}

} // namespace

TEST(FormatsMonkeysAudio, Headers)
{
    // Samples are those of the full frames plus the final one: 2 * 73728 + 1000 = 148456. With no
    // frames the total must be 0, not a wrapped frame count less one. In the old headers the 3.81
    // files differ by level, 73728 blocks for 4000 and 9216 for 3000, while 3.97 has 294912. Their
    // flags give the sample size: 8 for 24 bits, 1 for 8 bits, and 16 bits without either.
    struct Case {
        const char* what; std::string bytes; unsigned channels; std::uint32_t rate; unsigned bits;
        std::uint32_t blocksPerFrame; std::uint64_t samples;
    } cases[] = {
        {"3.99", MacCurrent(3990, 52, 2000, 73728, 1000, 3, 16, 2, 44100), 2, 44100, 16, 73728, 2 * 73728 + 1000},
        {"longer descriptor", MacCurrent(3990, 60, 3000, 73728, 5, 1, 24, 1, 96000), 1, 96000, 24, 73728, 5},
        {"4.x, 32-bit", MacCurrent(4120, 52, 5000, 294912, 294912, 2, 32, 2, 48000), 2, 48000, 32, 294912, 2 * 294912},
        {"no frames", MacCurrent(3990, 52, 2000, 73728, 0, 0, 16, 2, 44100), 2, 44100, 16, 73728, 0},
        {"3.97, 24-bit", MacOld(3970, 2000, 8, 2, 44100, 2, 10), 2, 44100, 24, 294912, 294912 + 10},
        {"3.92", MacOld(3920, 2000, 0, 2, 44100, 2, 10), 2, 44100, 16, 73728, 73728 + 10},
        {"3.81 extra high", MacOld(3810, 4000, 0, 1, 22050, 3, 7), 1, 22050, 16, 73728, 2 * 73728 + 7},
        {"3.81 high, 8-bit", MacOld(3810, 3000, 1, 1, 8000, 3, 7), 1, 8000, 8, 9216, 2 * 9216 + 7},
    };
    for (const auto& c : cases) {
        TMemorySource source(c.bytes);
        const auto info = ReadMonkeysAudio(source);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->Channels, c.channels) << c.what;
        EXPECT_EQ(info->SampleRate, c.rate) << c.what;
        EXPECT_EQ(info->BitsPerSample, c.bits) << c.what;
        EXPECT_EQ(info->BlocksPerFrame, c.blocksPerFrame) << c.what;
        EXPECT_EQ(info->Samples, c.samples) << c.what;
    }

    const std::string good = MacCurrent(3990, 52, 2000, 73728, 1000, 3, 16, 2, 44100);
    // A final frame of 73729 blocks is one more than a frame holds; exactly a full frame is
    // allowed, as the 4.x case above shows. The old header is cut two bytes short of its 32.
    struct Refused { const char* what; std::string bytes; } refused[] = {
        {"cut inside the descriptor", good.substr(0, 40)},
        {"cut inside the header", good.substr(0, 60)},
        {"descriptor past the file", Patched(good, 8, Le32(0x7FFFFFF0))},
        {"descriptor too short", Patched(good, 8, Le32(20))},
        {"final frame longer than a frame", MacCurrent(3990, 52, 2000, 73728, 73729, 3, 16, 2, 44100)},
        {"no channels", MacCurrent(3990, 52, 2000, 73728, 1000, 3, 16, 0, 44100)},
        {"old header cut", MacOld(3970, 2000, 0, 2, 44100, 2, 10).substr(0, 30)},
        {"not Monkey's Audio", Patched(good, 0, "MAC_")},
    };
    for (const auto& c : refused) {
        TMemorySource source(c.bytes);
        EXPECT_FALSE(ReadMonkeysAudio(source)) << c.what;
    }
}

TEST(FormatsApeTag, TagsFromTheEncoders)
{
    // The literal is split because b and e are hex digits: written in one piece, the last escape
    // would run on into the name.
    const std::string asa = "\xC3\x85sa \xC3\x96" "berg";
    struct Case { const char* name; std::vector<TApeItem> items; } cases[] = {
        {"tagged.mpc", {{"Title", "Say \"hi\""}, {"Artist", asa}, {"Comment", "--not an option"}}},
        {"tagged.wv", {{"Artist", asa}, {"Title", "Wave"}}},
        {"big-tag.wv", {{"Lyrics", std::string(100 * 1024, 'x')}, {"Comment", "--say \"hi\""}}},
    };
    for (const auto& c : cases) {
        const std::string bytes = Fixture(c.name);
        TMemorySource source(bytes);
        // The second argument is the offset at which the tag is expected to end, here the end of
        // the file.
        const TApeTag tag = ReadApeTag(source, bytes.size());
        EXPECT_TRUE(tag.Present) << c.name;
        EXPECT_TRUE(tag.Valid) << c.name;
        EXPECT_EQ(tag.Version, 2000u) << c.name;
        EXPECT_EQ(bytes.substr(tag.Offset, 8), "APETAGEX") << c.name << ": Offset is the header's";
        EXPECT_EQ(tag.Items, c.items) << c.name;
    }
}

TEST(FormatsApeTag, BuiltAndReadBack)
{
    // Covers the item kinds: text, an empty value, binary data with a zero byte inside (hence the
    // explicit length), a link with the read-only flag, and a value of 100 KB. Reading back must
    // keep the order and the flags.
    const std::vector<TApeItem> items = {
        {"Title", "Say \"hi\""},
        {"Comment", "--not an option"},
        {"Artist", "\xC3\x85sa"},
        {"Empty", ""},
        {"Cover Art (Front)", std::string("\x89PNG\0\x01", 6), kApeBinary},
        {"Related", "http://example.org/", kApeLink | kApeReadOnly},
        {"Lyrics", std::string(100 * 1024, 'y')},
    };
    const std::string tag = fixtures::ApeTag(items);
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(tag.substr(0, 8), "APETAGEX");
    EXPECT_EQ(tag.substr(8, 4), Le32(2000));
    EXPECT_EQ(tag.substr(20, 4), Le32(0xA0000000)) << "the header says it is one";
    // The footer has the bit that says a header exists, but not the 0x20000000 that marks the
    // header itself.
    EXPECT_EQ(tag.substr(tag.size() - 12, 4), Le32(0x80000000));

    // The search goes backwards from `end`, whatever comes after it in the file. If the 128 bytes
    // before `end` are an ID3v1 tag, they are stepped over, so both ways of giving the end find
    // the same offset.
    struct Case { const char* what; std::string bytes; std::uint64_t end, offset; } cases[] = {
        {"alone", tag, tag.size(), 0},
        {"after audio", "audio" + tag, tag.size() + 5, 5},
        {"before ID3v1", "audio" + tag + Id3v1(), tag.size() + 5 + 128, 5},
        {"ending before ID3v1", "audio" + tag + Id3v1(), tag.size() + 5, 5},
        {"in the middle", "audio" + tag + "more audio", tag.size() + 5, 5},
    };
    for (const auto& c : cases) {
        TMemorySource source(c.bytes);
        const TApeTag read = ReadApeTag(source, c.end);
        EXPECT_TRUE(read.Present && read.Valid) << c.what;
        EXPECT_EQ(read.Offset, c.offset) << c.what;
        EXPECT_EQ(read.Items, items) << c.what;
    }

    TMemorySource empty(fixtures::ApeTag({}));
    const TApeTag none = ReadApeTag(empty, empty.Size());
    // Just a header and a footer. Such a tag is valid with no items, which is not the same as
    // having no tag.
    EXPECT_EQ(empty.Size(), 64u);
    EXPECT_TRUE(none.Valid);
    EXPECT_TRUE(none.Items.empty());

    // APEv1: no header, footer version 1000.
    const std::string item = Le32(3) + Le32(0) + "Title" + '\0' + "abc";
    // The size field counts the items and the footer, here 17 + 32 = 49, but would not count a
    // header. The two bytes in front put the expected offset at 2.
    const std::string v1 = "xx" + item + "APETAGEX" + Le32(1000) + Le32(std::uint32_t(item.size() + 32)) + Le32(1) +
                           Le32(0) + std::string(8, '\0');
    TMemorySource v1Source(v1);
    const TApeTag old = ReadApeTag(v1Source, v1.size());
    EXPECT_TRUE(old.Valid);
    EXPECT_EQ(old.Version, 1000u);
    EXPECT_EQ(old.Offset, 2u);
    EXPECT_EQ(old.Items, std::vector<TApeItem>({{"Title", "abc"}}));

}

// A damaged tag is refused as a whole. Present tells that a footer was found, but no items are
// handed out and Offset is the end that was passed in, as if no tag were there.
TEST(FormatsApeTag, DamagedTags)
{
    const std::string tag = fixtures::ApeTag({{"Title", "abc"}, {"Artist", "de"}});
    const std::size_t footer = tag.size() - 32;
    const std::size_t firstItem = 32;
    // The key comes after the 4 bytes of value size and 4 of flags.
    const std::size_t key = firstItem + 8;
    // Items and a footer alone, as they are given.
    const auto rawTag = [](const std::string& items, std::uint32_t count) {
        // The flags stay 0, so the missing header is correct here and cannot be the reason for a
        // refusal.
        const auto size = std::uint32_t(items.size() + 32);
        return items + "APETAGEX" + Le32(2000) + Le32(size) + Le32(count) + Le32(0) + std::string(8, '\0');
    };
    // One MiB over the limit of 16; size, count and key are consistent, so only the limit can
    // reject the tag.
    const std::string value17MiB(17u << 20, 'z');
    // Within the footer the version is at 8, the size at 12 and the count at 16. For the count
    // that is too small the header is patched as well, so that the leftover item is what is wrong
    // and not a difference between the two. Without its last byte the footer no longer starts 32
    // bytes before the end and is not found at all.
    struct Case { const char* what; std::string bytes; bool present; } cases[] = {
        {"count too large", Patched(tag, footer + 16, Le32(3)), true},
        {"count huge", Patched(tag, footer + 16, Le32(0xFFFFFFFF)), true},
        {"count too small", Patched(Patched(tag, footer + 16, Le32(1)), 16, Le32(1)), true},
        {"header's count differs", Patched(tag, 16, Le32(1)), true},
        {"size past the file", Patched(tag, footer + 12, Le32(std::uint32_t(tag.size() + 100))), true},
        {"size below a footer", Patched(tag, footer + 12, Le32(16)), true},
        {"value past the tag", Patched(tag, firstItem, Le32(1000)), true},
        {"key of one character", Patched(tag, key, std::string("T\0", 2)), true},
        {"key not printable", Patched(tag, key, "T\x7Ftle"), true},
        {"key without NUL", rawTag(Le32(0) + Le32(0) + "Title", 1), true},
        {"unknown version", Patched(tag, footer + 8, Le32(3000)), true},
        {"header missing", tag.substr(32), true},
        {"over 16 MiB, valid but for that", rawTag(Le32(17u << 20) + Le32(0) + "Big" + '\0' + value17MiB, 1), true},
        {"no footer", tag.substr(0, tag.size() - 1), false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        TMemorySource source(c.bytes);
        const TApeTag read = ReadApeTag(source, c.bytes.size());
        EXPECT_EQ(read.Present, c.present) << c.what;
        EXPECT_FALSE(read.Valid) << c.what;
        EXPECT_TRUE(read.Items.empty()) << c.what;
        EXPECT_EQ(read.Offset, c.bytes.size()) << c.what;
    }
}

TEST(FormatsApeTag, Keys)
{
    // A key has 2 to 255 characters from space to tilde. ID3, TAG, OggS and MP+ are reserved in
    // any case, but only as the whole key, so TAGS is allowed.
    struct Case { std::string key; bool valid; } cases[] = {
        {"Title", true}, {"Album Artist", true}, {"ab", true}, {std::string(255, 'k'), true},
        {"a", false}, {"", false}, {std::string(256, 'k'), false},
        {"tag", false}, {"ID3", false}, {"oggs", false}, {"MP+", false}, {"TAGS", true},
        {"Tab\there", false}, {"\xC3\x85sa", false}, {"Del\x7F", false}, {"~!", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidApeKey(c.key), c.valid) << c.key;
}

TEST(FormatsApeTag, Merging)
{
    // Holds Title twice in different case, to show when duplicates go: only if a winner replaces
    // that key. Otherwise both stay as they are.
    const std::vector<TApeItem> base = {{"Title", "old"}, {"Artist", "a"}, {"TITLE", "dup"}, {"Year", "1999"}};
    // A winner takes the place of the first item with its key, compared without regard to case,
    // and brings its own spelling, value and flags. Winners with no match go to the end in their
    // own order.
    struct Case { const char* what; std::vector<TApeItem> winners, expected; } cases[] = {
        {"nothing to add", {}, base},
        {"replaced in place, duplicates gone", {{"title", "new"}},
         {{"title", "new"}, {"Artist", "a"}, {"Year", "1999"}}},
        {"new keys appended in order", {{"Genre", "g"}, {"Album", "b"}},
         {{"Title", "old"}, {"Artist", "a"}, {"TITLE", "dup"}, {"Year", "1999"}, {"Genre", "g"}, {"Album", "b"}}},
        {"both", {{"Genre", "g"}, {"YEAR", "2001", kApeReadOnly}},
         {{"Title", "old"}, {"Artist", "a"}, {"TITLE", "dup"}, {"YEAR", "2001", kApeReadOnly}, {"Genre", "g"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeApeItems(base, c.winners), c.expected) << c.what;
    EXPECT_EQ(MergeApeItems({}, {{"Title", "t"}}), std::vector<TApeItem>({{"Title", "t"}}));
}

TEST(FormatsApeTag, FromVorbisComments)
{
    using TFields = std::vector<std::pair<std::string, std::string>>;
    // Several values of one key are joined by a zero byte. It has to be a string of length one,
    // since adding an empty-looking literal would add nothing.
    const std::string nul(1, '\0');
    // Fields for the same key join at the place of the first one and keep its spelling: Mood then
    // MOOD gives a single Mood. A total goes into the number whichever comes first, is not added
    // to one that already has it, and keeps its own name if there is no number. Names that
    // ValidApeKey would refuse are dropped with their values.
    struct Case { const char* what; TFields fields; std::vector<TApeItem> expected; } cases[] = {
        {"usual names",
         {{"TITLE", "T"}, {"ARTIST", "A"}, {"ALBUM", "B"}, {"DATE", "2001-05-03"}, {"GENRE", "G"}, {"COMPOSER", "C"}},
         {{"Title", "T"}, {"Artist", "A"}, {"Album", "B"}, {"Year", "2001-05-03"}, {"Genre", "G"}, {"Composer", "C"}}},
        {"names in any case", {{"title", "t"}, {"Album Artist", "x"}}, {{"Title", "t"}, {"Album Artist", "x"}}},
        {"album artist spelled both ways", {{"ALBUMARTIST", "x"}, {"ALBUM ARTIST", "y"}},
         {{"Album Artist", "x" + nul + "y"}}},
        {"comment and description", {{"DESCRIPTION", "d"}, {"COMMENT", "c"}}, {{"Comment", "d" + nul + "c"}}},
        {"track with total", {{"TRACKTOTAL", "12"}, {"TRACKNUMBER", "3"}}, {{"Track", "3/12"}}},
        {"track with the other total", {{"TRACKNUMBER", "3"}, {"TOTALTRACKS", "9"}}, {{"Track", "3/9"}}},
        {"track already with total", {{"TRACKNUMBER", "3/12"}, {"TRACKTOTAL", "12"}}, {{"Track", "3/12"}}},
        {"disc with total", {{"DISCNUMBER", "1"}, {"DISCTOTAL", "2"}}, {{"Disc", "1/2"}}},
        {"disc with the other total", {{"DISCNUMBER", "2"}, {"TOTALDISCS", "3"}}, {{"Disc", "2/3"}}},
        {"total without a number", {{"TRACKTOTAL", "12"}}, {{"TRACKTOTAL", "12"}}},
        {"repeated fields", {{"ARTIST", "a"}, {"TITLE", "t"}, {"artist", "b"}}, {{"Artist", "a" + nul + "b"}, {"Title", "t"}}},
        {"other names kept as written",
         {{"REPLAYGAIN_TRACK_GAIN", "-7.10 dB"}, {"Mood", "calm"}, {"MOOD", "warm"}},
         {{"REPLAYGAIN_TRACK_GAIN", "-7.10 dB"}, {"Mood", "calm" + nul + "warm"}}},
        {"names no key can hold",
         {{"X", "1"}, {"TAG", "2"}, {"N\xC3\x84ME", "3"}, {"ok", "4"}}, {{"ok", "4"}}},
        {"YEAR and DATE are one key", {{"DATE", "2001"}, {"YEAR", "2002"}}, {{"Year", "2001" + nul + "2002"}}},
        {"values as they are", {{"TITLE", "--\"q\" \xE2\x9C\x93"}}, {{"Title", "--\"q\" \xE2\x9C\x93"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApeItemsFromVorbis(c.fields), c.expected) << c.what;

}

TEST(FormatsSources, ReadOnlyWhatTheyNeed)
{
    // A WAV of 8 MB of samples and the real files: no single read may take
    // more than a header or a bounded block, whatever the file's size.
    const std::string bigWav = MakeWavHeader(2, 44100, 16, 8u << 20) + std::string(8u << 20, '\0');
    // The largest request is kept over the life of the source, so it covers both calls below.
    // Reading even a small part of the 8 MiB of samples at once would go past the limit.
    TWatchedSource wav(bigWav);
    ASSERT_TRUE(ReadWav(wav) && ReadWav(wav)->Complete);
    EXPECT_LE(wav.Largest, 64u);

    // The added megabyte is neither packets nor a tag, so the reader has to get through it or give
    // up in small steps. Completeness is not expected, only the version.
    const std::string mpcBytes = Fixture("tagged.mpc") + std::string(1 << 20, 'x');
    TWatchedSource mpc(mpcBytes);
    EXPECT_EQ(ReadMpc(mpc).StreamVersion, 8);
    EXPECT_LE(mpc.Largest, 256u);

    // Carries a tag with a 100 KB value, which reading the audio header must not load.
    TWatchedSource wv(Fixture("big-tag.wv"));
    EXPECT_TRUE(ReadWavPack(wv));
    EXPECT_LE(wv.Largest, 64u);

    TWatchedSource flac(Fixture("six.flac"));
    EXPECT_TRUE(ReadFlac(flac));
    EXPECT_LE(flac.Largest, 1024u) << "the comment block, not the audio";

    // The default stream is 216 bytes, more than the limit, so even this small file has to be read
    // in pieces while its frames are walked.
    TWatchedSource sv7(Sv7File(TSv7()));
    EXPECT_TRUE(ReadMpc(sv7).Complete);
    EXPECT_LE(sv7.Largest, 64u);
}
