#include "audio/GainPacket.h"
#include "audio/MpcAnalysis.h"
#include "audio/ReplayGain.h"
#include "formats/Mpc.h"
#include "support/FixtureFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// MPCs made by tests/fixtures/make-format-fixtures.sh, and copies Debian's
// mpcgain has gained.
std::string Fixture(const std::string& name)
{
    return FixtureBytes("gain/" + name);
}

TMpcAnalysis Analysed(const std::string& bytes)
{
    const std::atomic<bool> stop{false};
    TMemorySource source(bytes);
    return AnalyseMpc(source, stop);
}

TMpcReplayGain StoredBy(const std::string& bytes)
{
    TMemorySource source(bytes);
    return ReadMpc(source).ReplayGain;
}

void ExpectSameFields(const TMpcReplayGain& ours, const TMpcReplayGain& tools)
{
    EXPECT_EQ(ours.Version, tools.Version);
    EXPECT_EQ(ours.TitleGain, tools.TitleGain);
    EXPECT_EQ(ours.TitlePeak, tools.TitlePeak);
    EXPECT_EQ(ours.AlbumGain, tools.AlbumGain);
    EXPECT_EQ(ours.AlbumPeak, tools.AlbumPeak);
}

// Interleaved frames of a sine (or, `square`, its sign) at `amplitude`.
std::vector<float> Tone(std::size_t frames, unsigned channels, double amplitude, bool square = false,
                        double hz = 1000, std::uint32_t rate = 44100)
{
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * 3.14159265358979 * hz * static_cast<double>(i) / rate);
        const double v = square ? (s >= 0 ? amplitude : -amplitude) : amplitude * s;
        for (unsigned c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(v * (c == 1 ? 0.5 : 1)));
    }
    return samples;
}

// As the decoder hands them over: a frame at a time.
TLoudness AnalysedInFrames(const std::vector<float>& samples, unsigned channels, std::uint32_t rate = 44100)
{
    TGainAnalysis analysis(rate);
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames; at += 1152)
        analysis.Add(samples.data() + at * channels, std::min<std::size_t>(1152, frames - at), channels);
    return analysis.Result();
}

} // namespace

// Every stored value, bin for bin, and where it goes: our packet written
// into the ungained file makes it the gained one, byte for byte.
TEST(MpcGain, StoresWhatTheGainToolStores)
{
    const std::vector<std::vector<std::string>> albums = {
        {"tone44"},  {"square48"}, {"pink48"},   {"quiet32"},  {"music44"},
        {"music32"}, {"music48"},  {"silent44"}, {"album1", "album2", "album3"},
    }; // short44: see ShortAndSilentTitles
    for (const auto& names : albums) {
        std::vector<TLoudness> titles;
        TLoudness album;
        for (const std::string& name : names) {
            const TMpcAnalysis analysis = Analysed(Fixture(name + ".mpc"));
            ASSERT_TRUE(analysis.Done()) << name << ": " << analysis.Refusal;
            titles.push_back(analysis.Loudness);
            album += analysis.Loudness;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const std::string gained = Fixture(names[i] + ".gained.mpc");
            const TMpcReplayGain ours = GainPacket(titles[i], album);
            ExpectSameFields(ours, StoredBy(gained));
            TMemoryFile file(Fixture(names[i] + ".mpc"));
            ASSERT_TRUE(WriteGainPacket(file, ours));
            EXPECT_TRUE(file.Bytes == gained);
        }
    }
}

TEST(MpcGain, ShortAndSilentTitles)
{
    // Under 50 ms no window is whole: the tool's "not enough samples", as it stores it.
    const TMpcAnalysis shortTitle = Analysed(Fixture("short44.mpc"));
    EXPECT_EQ(shortTitle.Loudness.WindowCount(), 0u);
    EXPECT_EQ(StoredGain(shortTitle.Loudness), 59136);
    EXPECT_EQ(GainText(StoredGain(shortTitle.Loudness)), "-166.18 dB");
    // A gain a player would apply: none is stored for it, and the album's is the others'.
    const TMpcAnalysis tone = Analysed(Fixture("tone44.mpc"));
    TLoudness album = tone.Loudness;
    album += shortTitle.Loudness;
    const TMpcReplayGain gain = GainPacket(shortTitle.Loudness, album);
    EXPECT_EQ(gain.TitleGain, 0);
    EXPECT_EQ(gain.TitlePeak, StoredPeak(shortTitle.Loudness.Peak));
    EXPECT_EQ(gain.AlbumGain, StoredGain(tone.Loudness));
    EXPECT_EQ(GainPacket(shortTitle.Loudness, shortTitle.Loudness).AlbumGain, 0);
    // Silence is all in the lowest step, stored as 0: the same as no gain.
    const TMpcAnalysis silent = Analysed(Fixture("silent44.mpc"));
    EXPECT_GT(silent.Loudness.WindowCount(), 0u);
    EXPECT_EQ(silent.Loudness.Windows[0], silent.Loudness.WindowCount());
    EXPECT_EQ(StoredGain(silent.Loudness), 0);
}

// The tool's figures for mono read past the samples decoded; ours are its
// figures for the same sound as stereo.
TEST(MpcGain, MonoAsTheSameSoundInStereo)
{
    const TMpcAnalysis mono = Analysed(Fixture("mono44.mpc"));
    ASSERT_TRUE(mono.Done()) << mono.Refusal;
    ExpectSameFields(GainPacket(mono.Loudness, mono.Loudness), StoredBy(Fixture("monoAsStereo44.gained.mpc")));
}

TEST(MpcGain, Refusals)
{
    std::string noGainPacket = Fixture("tone44.mpc");
    noGainPacket.replace(noGainPacket.find("RG"), 2, "RX"); // a packet the decoder skips
    const std::string music = Fixture("music44.mpc");
    struct Case { const char* what; std::string bytes; const char* refusal; } cases[] = {
        {"SV7", "MP+\x07" + std::string(64, '\0'), "SV7: only an SV8 stream has a gain packet"},
        {"no MPC", "RIFF" + std::string(64, '\0'), "not an MPC"},
        {"37.8 kHz", Fixture("rate378.mpc"), "37.8 kHz: the gain analysis takes 32, 44.1 and 48 kHz"},
        {"chapters", Fixture("chapters.mpc"), "it has chapters"},
        {"no gain packet", noGainPacket, "its stream has no gain packet"},
        {"cut off", music.substr(0, music.size() / 2), "damaged: the decoder failed after "},
    };
    for (const auto& c : cases) {
        const TMpcAnalysis analysis = Analysed(c.bytes);
        EXPECT_FALSE(analysis.Stopped) << c.what;
        EXPECT_EQ(analysis.Refusal.substr(0, std::string(c.refusal).size()), c.refusal) << c.what;
    }
}

// The decoder library's shared tables: analyses on two threads at once give
// what they give one at a time.
TEST(MpcGain, TwoThreadsAtOnce)
{
    const std::vector<std::string> files = {Fixture("music44.mpc"), Fixture("pink48.mpc"), Fixture("tone44.mpc"),
                                            Fixture("mono44.mpc"), Fixture("music32.mpc")};
    std::vector<TLoudness> alone;
    for (const std::string& bytes : files)
        alone.push_back(Analysed(bytes).Loudness);

    constexpr int kRounds = 3;
    std::vector<TMpcAnalysis> forward(files.size() * kRounds), backward(files.size() * kRounds);
    // Opposite orders, so that one thread opens files while the other decodes.
    std::thread a([&] {
        for (std::size_t i = 0; i < forward.size(); ++i)
            forward[i] = Analysed(files[i % files.size()]);
    });
    std::thread b([&] {
        for (std::size_t i = 0; i < backward.size(); ++i)
            backward[i] = Analysed(files[files.size() - 1 - i % files.size()]);
    });
    a.join();
    b.join();
    for (std::size_t i = 0; i < forward.size(); ++i) {
        const std::size_t f = i % files.size(), r = files.size() - 1 - f;
        ASSERT_TRUE(forward[i].Done() && backward[i].Done());
        EXPECT_TRUE(forward[i].Loudness.Windows == alone[f].Windows) << i;
        EXPECT_EQ(forward[i].Loudness.Peak, alone[f].Peak) << i;
        EXPECT_TRUE(backward[i].Loudness.Windows == alone[r].Windows) << i;
        EXPECT_EQ(backward[i].Loudness.Peak, alone[r].Peak) << i;
    }
}

namespace {

// Raises the stop flag once the decoder reads past `after` bytes.
class TStoppingSource final : public IByteSource {
public:
    TStoppingSource(std::string bytes, std::uint64_t after, std::atomic<bool>& stop)
        : FInner(std::move(bytes)), FAfter(after), FStop(stop)
    {
    }
    std::uint64_t Size() const override { return FInner.Size(); }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        if (offset + count > FAfter)
            FStop = true;
        return FInner.ReadAt(offset, buffer, count);
    }

private:
    TMemorySource FInner;
    std::uint64_t FAfter;
    std::atomic<bool>& FStop;
};

} // namespace

TEST(MpcGain, StopFlag)
{
    const std::string music = Fixture("music44.mpc");
    ASSERT_GT(music.size(), 200000u); // more than the decoder reads at once
    {
        std::atomic<bool> stop{true};
        TMemorySource source(music);
        EXPECT_TRUE(AnalyseMpc(source, stop).Stopped);
    }
    // Raised halfway through the decoding.
    std::atomic<bool> stop{false};
    TStoppingSource source(music, music.size() / 2, stop);
    const TMpcAnalysis analysis = AnalyseMpc(source, stop);
    EXPECT_TRUE(analysis.Stopped);
    EXPECT_TRUE(analysis.Refusal.empty());
    EXPECT_EQ(analysis.Loudness.WindowCount(), 0u);
}

namespace {

// An MPC as its encoder writes it: the seek table's offset still zero, the
// bytes let out a step at a time when the analysis waits. A stingy writer
// lets out one step whatever was waited for.
class TGrowing final : public IGrowingSource {
public:
    TGrowing(std::string bytes, std::size_t step, bool stingy = false)
        : FBytes(std::move(bytes)), FStep(step), FStingy(stingy)
    {
    }
    std::size_t Read(std::uint64_t offset, void* buffer, std::size_t count, bool& final) override
    {
        final = FShown == FBytes.size();
        if (offset >= FShown)
            return 0;
        const std::size_t n = std::min<std::size_t>(count, FShown - offset);
        std::memcpy(buffer, FBytes.data() + offset, n);
        return n;
    }
    void WaitFor(std::uint64_t size, const std::atomic<bool>&) override
    {
        do
            FShown = std::min(FBytes.size(), FShown + FStep);
        while (!FStingy && FShown < size && FShown < FBytes.size());
    }

private:
    std::string FBytes;
    std::size_t FStep;
    bool FStingy;
    std::size_t FShown = 0;
};

// The file before its encoder wrote the seek table's offset.
std::string WhileWritten(std::string bytes)
{
    const std::size_t so = bytes.find("SO", 4);
    const std::size_t size = static_cast<unsigned char>(bytes.at(so + 2));
    if (so == std::string::npos || so > 200 || size < 4)
        throw std::runtime_error("no seek table offset");
    bytes.replace(so + 3, size - 3, size - 3, '\0');
    return bytes;
}

TLiveAnalysis Followed(const std::string& bytes, std::size_t step, bool stingy = false)
{
    const std::atomic<bool> stop{false};
    TGrowing growing(WhileWritten(bytes), step, stingy);
    return AnalyseGrowingMpc(growing, stop);
}

TMpcAnalysis AnalysedAfter(const std::string& bytes, const TLiveAnalysis& live)
{
    const std::atomic<bool> stop{false};
    TMemorySource source(bytes);
    return AnalyseMpc(source, stop, &live);
}

} // namespace

// Taken as the file is written, the figures are the finished file's own,
// whatever the steps it grew by; the finished file takes them.
TEST(MpcGain, TakenWhileWritten)
{
    for (const char* name : {"music44", "pink48", "mono44", "music32", "tone44"}) {
        const std::string bytes = Fixture(std::string(name) + ".mpc");
        const TMpcAnalysis alone = Analysed(bytes);
        ASSERT_TRUE(alone.Done()) << name;
        for (const std::size_t step : {std::size_t{4096}, std::size_t{1}, bytes.size()}) {
            SCOPED_TRACE(std::string(name) + ", steps of " + std::to_string(step));
            const TLiveAnalysis live = Followed(bytes, step);
            ASSERT_TRUE(live.Analysis.Done()) << live.Analysis.Refusal;
            EXPECT_TRUE(live.Analysis.Loudness.Windows == alone.Loudness.Windows);
            EXPECT_EQ(live.Analysis.Loudness.Peak, alone.Loudness.Peak);
            const TMpcAnalysis after = AnalysedAfter(bytes, live);
            EXPECT_TRUE(after.Live);
            EXPECT_TRUE(after.Loudness.Windows == alone.Loudness.Windows);
        }
    }
}

// A packet without audio is read whole, however long: it is waited for whole.
TEST(MpcGain, TakenWhileWrittenPastALongPacketWithoutAudio)
{
    std::string bytes = Fixture("music44.mpc");
    const std::size_t table = bytes.rfind("ST");
    ASSERT_NE(table, std::string::npos);
    const std::size_t size = 9004; // two bytes of key, two of size
    bytes.insert(table, "ZZ" + std::string{static_cast<char>(0x80 | (size >> 7)), static_cast<char>(size & 0x7F)} +
                            std::string(size - 4, '\x55'));
    const TMpcAnalysis alone = Analysed(bytes);
    ASSERT_TRUE(alone.Done()) << alone.Refusal;
    const TLiveAnalysis live = Followed(bytes, 1);
    ASSERT_TRUE(live.Analysis.Done()) << live.Analysis.Refusal;
    EXPECT_TRUE(live.Analysis.Loudness.Windows == alone.Loudness.Windows);
    EXPECT_TRUE(AnalysedAfter(bytes, live).Live);
}

// The finished file decoded again wherever it is not what was read: its
// header rewritten (the encoder does, when its source ran short), its audio
// other than what was read, or a read that came short before the end.
TEST(MpcGain, WrittenOtherwiseIsDecodedAgain)
{
    const std::string music = Fixture("music44.mpc");
    const TMpcAnalysis alone = Analysed(music);
    ASSERT_TRUE(alone.Done());
    TLiveAnalysis live = Followed(music, 4096);
    ASSERT_TRUE(live.Analysis.Done());
    // What was read, with other figures, so that taking them shows.
    live.Analysis.Loudness.Windows.assign(live.Analysis.Loudness.Windows.size(), 0);
    ASSERT_TRUE(AnalysedAfter(music, live).Live);

    std::string header = music;
    header[5] ^= 1; // in the stream header packet's CRC
    std::string audio = music;
    audio[music.size() / 2] ^= 1;
    std::string tagged = music + "APETAGEX"; // after the stream: what was read is still there
    for (const auto& [what, bytes, taken] : {std::tuple{"header", header, false}, std::tuple{"audio", audio, false},
                                             std::tuple{"tag after it", tagged, true}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(AnalysedAfter(bytes, live).Live, taken);
    }
    const TMpcAnalysis again = AnalysedAfter(audio, live);
    EXPECT_FALSE(again.Live);
    EXPECT_FALSE(again.Done() && again.Loudness.Windows == live.Analysis.Loudness.Windows);

    const TLiveAnalysis shortRead = Followed(music, 4096, true);
    EXPECT_FALSE(shortRead.Analysis.Done());
    const TMpcAnalysis decoded = AnalysedAfter(music, shortRead);
    EXPECT_FALSE(decoded.Live);
    EXPECT_TRUE(decoded.Loudness.Windows == alone.Loudness.Windows);
    // Not being written as an MPC at all.
    const std::atomic<bool> stop{false};
    TGrowing wav("RIFF" + std::string(64, '\0'), 16);
    EXPECT_FALSE(AnalyseGrowingMpc(wav, stop).Analysis.Done());
}

TEST(GainAnalysis, WindowsOf50Ms)
{
    // Windows of ceil(rate * 0.05) samples; a last one not whole is left out.
    for (std::uint32_t rate : {32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::size_t window = rate / 20;
        EXPECT_EQ(AnalysedInFrames(Tone(window - 1, 2, 0.5), 2, rate).WindowCount(), 0u);
        EXPECT_EQ(AnalysedInFrames(Tone(window, 2, 0.5), 2, rate).WindowCount(), 1u);
        EXPECT_EQ(AnalysedInFrames(Tone(3 * window - 1, 2, 0.5), 2, rate).WindowCount(), 2u);
    }
}

TEST(GainAnalysis, RatesTaken)
{
    for (std::uint32_t rate : {32000u, 44100u, 48000u})
        EXPECT_TRUE(TGainAnalysis::TakesRate(rate)) << rate;
    for (std::uint32_t rate : {0u, 22050u, 37800u, 96000u}) {
        EXPECT_FALSE(TGainAnalysis::TakesRate(rate)) << rate;
        EXPECT_THROW(TGainAnalysis{rate}, std::invalid_argument) << rate;
    }
}

TEST(GainAnalysis, PeaksAndSilence)
{
    // A full-scale square peaks at 1: 20 log10(32768) dB, times 256.
    const TLoudness square = AnalysedInFrames(Tone(44100, 2, 1.0, true), 2);
    EXPECT_EQ(square.Peak, 1.0f);
    EXPECT_EQ(StoredPeak(square.Peak), 23119);
    // Digital silence: every window in the lowest step, and no peak at all.
    const TLoudness silence = AnalysedInFrames(std::vector<float>(2 * 44100, 0.0f), 2);
    EXPECT_EQ(silence.Windows[0], 20u);
    EXPECT_EQ(StoredGain(silence), 0);
    EXPECT_EQ(StoredPeak(silence.Peak), 0);
    // A peak under 1/32768 is negative in dB, kept to its low 16 bits as the tool keeps it.
    EXPECT_EQ(StoredPeak(0.5f / 32768), 65536 - 1541);
}

TEST(GainAnalysis, MonoCountsForBothChannels)
{
    const std::vector<float> mono = Tone(30000, 1, 0.3);
    std::vector<float> stereo;
    for (float s : mono)
        stereo.insert(stereo.end(), {s, s});
    const TLoudness one = AnalysedInFrames(mono, 1), two = AnalysedInFrames(stereo, 2);
    EXPECT_GT(one.WindowCount(), 0u);
    EXPECT_TRUE(one.Windows == two.Windows);
    EXPECT_EQ(one.Peak, two.Peak);
}

TEST(GainAnalysis, AlbumIsItsTitlesSummed)
{
    const TLoudness loud = AnalysedInFrames(Tone(44100, 2, 0.8), 2);
    const TLoudness quiet = AnalysedInFrames(Tone(88200, 2, 0.01), 2);
    TLoudness album;
    album += loud;
    album += quiet;
    EXPECT_EQ(album.WindowCount(), loud.WindowCount() + quiet.WindowCount());
    EXPECT_EQ(album.Peak, loud.Peak);
    // The loudest 5 % of its windows decide, not an average: a third of the
    // album is loud, so the album is as loud as that title.
    EXPECT_GT(StoredGain(loud), StoredGain(quiet) + 256 * 30);
    EXPECT_EQ(StoredGain(album), StoredGain(loud));
}

TEST(GainAnalysis, LoudestWindowsCountedAsTheToolCounts)
{
    // The tool takes the step below the loudest ceil(n * (1 - 0.95)) windows,
    // and 1 - 0.95 is a little over 0.05 in doubles: for 20 windows, two.
    TLoudness title;
    title.Windows[5000] = 18;
    title.Windows[6000] = 1;
    title.Windows[7000] = 1;
    EXPECT_EQ(StoredGain(title), 6000 * 256 / 100);
    title.Windows[5000] = 19; // 21 windows: two still
    EXPECT_EQ(StoredGain(title), 6000 * 256 / 100);
    title.Windows[7000] = 2; // 22 windows: the second loudest is in the top step
    EXPECT_EQ(StoredGain(title), 7000 * 256 / 100);
}
