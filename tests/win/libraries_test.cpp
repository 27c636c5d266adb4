// The libraries built from Debian's sources (scripts/build-libs.sh), each
// doing real work in the Windows build.
#include "Support.h"
#include "formats/ByteSource.h"
#include "formats/Wav.h"

#include <gtest/gtest.h>
#include <mpc/mpcdec.h>
#include <soxr.h>
#include <sqlite3.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tbytevectorstream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Appends the low count bytes, highest first, and drops anything above them: 34 in 3 bytes becomes
// 00 00 22. count may be at most 8, the width of the value.
void PutBigEndian(std::string& bytes, std::uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Lengths inside a Vorbis comment are little-endian, unlike FLAC's own fields: 8 becomes 08 00 00
// 00.
void PutLittle32(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A FLAC of 2 s of 44.1 kHz stereo 16-bit that holds no frames, only its
// stream info and a Vorbis comment with these fields.
std::string FlacWithComments(const std::vector<std::string>& fields)
{
    std::string flac = "fLaC";
    // Added as a char, since a string literal "\0" would append nothing.
    flac += '\0'; // STREAMINFO, not the last block
    // The length of the block's body: 2 + 2 for the block sizes, 3 + 3 for the frame sizes, 8 for
    // the packed fields and 16 for the MD5.
    PutBigEndian(flac, 34, 3);
    PutBigEndian(flac, 4096, 2);
    PutBigEndian(flac, 4096, 2);
    PutBigEndian(flac, 0, 6); // frame sizes unknown
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of samples.
    PutBigEndian(flac, (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) | 88200,
                 8);
    flac += std::string(16, '\0'); // MD5 unknown
    std::string comment;
    const std::string vendor = "quorvane";
    PutLittle32(comment, static_cast<std::uint32_t>(vendor.size()));
    comment += vendor;
    PutLittle32(comment, static_cast<std::uint32_t>(fields.size()));
    // Each length counts bytes, not characters, and no zero follows the text, so a UTF-8 letter of
    // two bytes counts as two.
    for (const std::string& field : fields) {
        PutLittle32(comment, static_cast<std::uint32_t>(field.size()));
        comment += field;
    }
    // 0x80 marks the last block and 4 is the type. The comment was built apart because its length
    // has to stand before it.
    flac += '\x84'; // VORBIS_COMMENT, the last block
    PutBigEndian(flac, comment.size(), 3);
    return flac + comment;
}

struct TSoxrDelete {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
// sqlite3_close refuses while a statement is still open, so a TStatement has to be declared after
// its TDatabase in order to go first.
struct TSqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct TSqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TDatabase = std::unique_ptr<sqlite3, TSqliteClose>;
using TStatement = std::unique_ptr<sqlite3_stmt, TSqliteFinalize>;

TDatabase OpenDatabase(const std::string& path)
{
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    TDatabase owner(db); // a failed open still hands out a handle to close
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. Callers get
    // null on failure and have to test for it.
    EXPECT_EQ(result, SQLITE_OK) << (db ? sqlite3_errmsg(db) : "out of memory");
    if (result != SQLITE_OK)
        return nullptr;
    return owner;
}

// If the SQL does not compile the statement stays null, and the caller has to check before it
// binds or steps.
TStatement Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    return TStatement(statement);
}

struct TMpcReader {
    // Has to stand before Open: members are initialised in this order, and Open's initialiser
    // fills the reader, which {} would otherwise clear again.
    mpc_reader Reader{};
    bool Open = false;
    explicit TMpcReader(const std::string& path) : Open(mpc_reader_init_stdio(&Reader, path.c_str()) == MPC_STATUS_OK) {}
    ~TMpcReader()
    {
        if (Open)
            mpc_reader_exit_stdio(&Reader);
    }
    // A copy would close the same reader a second time.
    TMpcReader(const TMpcReader&) = delete;
    TMpcReader& operator=(const TMpcReader&) = delete;
};
struct TMpcDemuxExit {
    void operator()(mpc_demux* demux) const { mpc_demux_exit(demux); }
};

} // namespace

TEST(Libraries, TagLibReadsAFlacsVorbisCommentFromMemory)
{
    // The literal is split after \x9F because a hex escape takes in all the hex digits that
    // follow, and the "e" is one.
    const std::string flac = FlacWithComments({"TITLE=Gr\xC3\xBC\xC3\x9F" "e an \xE6\x9B\xB2", "ARTIST=Someone"});
    // The file reads through this stream, so the stream is declared first and outlives it.
    TagLib::ByteVectorStream stream(TagLib::ByteVector(flac.data(), static_cast<unsigned>(flac.size())));
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
    ASSERT_TRUE(file.isValid());
    // to8Bit(true) gives UTF-8; Latin-1, the default, has no place for the last character.
    EXPECT_EQ(file.tag()->title().to8Bit(true), "Gr\xC3\xBC\xC3\x9F" "e an \xE6\x9B\xB2");
    EXPECT_EQ(file.tag()->artist().to8Bit(true), "Someone");
    ASSERT_NE(file.audioProperties(), nullptr);
    EXPECT_EQ(file.audioProperties()->sampleRate(), 44100);
    EXPECT_EQ(file.audioProperties()->channels(), 2);
    // There are no frames to measure, so this comes from the stream info: 88200 samples / 44100 =
    // 2 s.
    EXPECT_EQ(file.audioProperties()->lengthInMilliseconds(), 2000);
}

TEST(Libraries, SoxrHalvesTheRateOfAToneAndKeepsItsLevel)
{
    constexpr int kInFrames = 9600, kOutFrames = 4800;
    constexpr double kLeft = 0.5, kRight = 0.25; // unequal, so that swapped channels show
    std::vector<float> in(2 * kInFrames);
    for (int i = 0; i < kInFrames; ++i) {
        // 96 samples to a period, so the 9600 frames hold 100 whole periods.
        const double wave = std::sin(2 * kPi * 1000 * i / 96000);
        in[2 * i] = static_cast<float>(kLeft * wave);
        in[2 * i + 1] = static_cast<float>(kRight * wave);
    }

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const std::unique_ptr<soxr, TSoxrDelete> resampler(soxr_create(96000, 48000, 2, &error, &io, &quality, nullptr));
    ASSERT_EQ(error, nullptr) << error;
#if defined(__x86_64__)
    // The SSE engine: on x86_64 it is always there.
    EXPECT_STREQ(soxr_engine(resampler.get()), "cr32s");
#endif
    // Room for 100 frames more than expected, so that a surplus shows in the count instead of
    // being cut off.
    std::vector<float> out(2 * (kOutFrames + 100));
    size_t used = 0, made = 0;
    // soxr counts frames, not floats: each frame is two values here, which is why the buffers are
    // twice as long.
    ASSERT_EQ(soxr_process(resampler.get(), in.data(), kInFrames, &used, out.data(), kOutFrames + 100, &made), nullptr);
    EXPECT_EQ(used, size_t{kInFrames});
    // No more input: what the filter still holds comes out.
    for (size_t more = 1; more > 0; made += more)
        ASSERT_EQ(soxr_process(resampler.get(), nullptr, 0, nullptr, out.data() + 2 * made, kOutFrames + 100 - made,
                               &more),
                  nullptr);
    ASSERT_EQ(made, size_t{kOutFrames});

    // Away from the ends, where the filter starts and stops: whole periods.
    constexpr int kFrom = 480, kTo = kOutFrames - 480;
    // At 48 kHz a period is 48 frames, so 480 skips ten at each end and leaves 80. Over whole
    // periods the mean square of a sine is exactly half its amplitude squared.
    double left = 0, right = 0, worst = 0;
    for (int i = kFrom; i < kTo; ++i) {
        left += out[2 * i] * out[2 * i];
        right += out[2 * i + 1] * out[2 * i + 1];
        worst = std::max(worst, std::abs(out[2 * i] - kLeft * std::sin(2 * kPi * 1000 * i / 48000)));
    }
    const double rmsOfSine = 1 / std::sqrt(2.0);
    // The level against the ideal in dB; 0.01 dB is about 0.12 %. Swapped channels would be off by
    // 6 dB, one down and the other up.
    EXPECT_NEAR(20 * std::log10(std::sqrt(left / (kTo - kFrom)) / (kLeft * rmsOfSine)), 0, 0.01);
    EXPECT_NEAR(20 * std::log10(std::sqrt(right / (kTo - kFrom)) / (kRight * rmsOfSine)), 0, 0.01);
    EXPECT_LT(worst, 1e-4); // in phase: the filter's delay is taken out
}

TEST(Libraries, SqliteKeepsARowInAFile)
{
    EXPECT_EQ(sqlite3_threadsafe(), 1);
    EXPECT_EQ(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"), 1);
    // SQLite takes file names as UTF-8, and the umlaut puts that to the test.
    const std::string path = test::NewTempDir() + "\\St\xC3\xA4nde.db";
    const std::string source = "Z:\\Musik\\Gr\xC3\xBC\xC3\x9F" "e.wav";
    constexpr sqlite3_int64 kBytes = 5'000'000'123; // past 32 bits
    {
        // This block closes the database at its end, so the row read below has to come from the
        // file.
        const TDatabase db = OpenDatabase(path);
        ASSERT_TRUE(db);
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE runs (source TEXT NOT NULL, bytes INTEGER NOT NULL)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db.get());
        const TStatement insert = Prepare(db.get(), "INSERT INTO runs VALUES (?, ?)");
        ASSERT_TRUE(insert);
        // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT
        // makes SQLite take its own copy of the text.
        sqlite3_bind_text(insert.get(), 1, source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 2, kBytes);
        ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE) << sqlite3_errmsg(db.get());
    }
    ASSERT_TRUE(test::Exists(path));

    const TDatabase db = OpenDatabase(path);
    ASSERT_TRUE(db);
    const TStatement select = Prepare(db.get(), "SELECT source, bytes FROM runs");
    ASSERT_TRUE(select);
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
    // The text pointer is good until the next step, so it is compared before the statement moves
    // on. That last step has to find no second row.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)), source);
    EXPECT_EQ(sqlite3_column_int64(select.get(), 1), kBytes);
    EXPECT_EQ(sqlite3_step(select.get()), SQLITE_DONE);
}

// An MPC from Debian's encoder, against what Debian's own decoder made of it.
TEST(Libraries, MpcdecDecodesAnMpcAsDebiansDecoderDoes)
{
    const std::string fixtures = test::FromUnix(QUORVANE_FORMAT_FIXTURES);
    TMemorySource wavBytes(test::ReadFile(fixtures + "\\tone.dec.wav"));
    const std::optional<TWavInfo> wav = ReadWav(wavBytes);
    // The comparison below reads two bytes per value and two interleaved channels, so any other
    // format stops the test here.
    ASSERT_TRUE(wav && wav->Complete && wav->BitsPerSample == 16 && wav->Channels == 2);

    // The demuxer keeps using this reader, so it is declared first and closed last.
    TMpcReader reader(fixtures + "\\tone.mpc");
    ASSERT_TRUE(reader.Open);
    const std::unique_ptr<mpc_demux, TMpcDemuxExit> demux(mpc_demux_init(&reader.Reader));
    ASSERT_TRUE(demux);
    mpc_streaminfo info;
    mpc_demux_get_info(demux.get(), &info);
    EXPECT_EQ(info.sample_freq, 44100u);
    ASSERT_EQ(info.channels, 2u);
    // 0.3 s at 44.1 kHz.
    EXPECT_EQ(mpc_streaminfo_get_length_samples(&info), 13230);

    std::vector<MPC_SAMPLE_FORMAT> samples;
    std::vector<MPC_SAMPLE_FORMAT> buffer(MPC_DECODER_BUFFER_LENGTH);
    for (;;) {
        // Cleared on each pass, so the buffer has to be set again every time.
        mpc_frame_info frame{};
        frame.buffer = buffer.data();
        ASSERT_EQ(mpc_demux_decode(demux.get(), &frame), MPC_STATUS_OK);
        // The end of the stream is told by bits, while the status is still OK.
        if (frame.bits == -1)
            break;
        // frame.samples counts one channel; times the channels it gives the values written to the
        // buffer.
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + frame.samples * info.channels);
    }
    EXPECT_EQ(samples.size() / 2, 13230u);
    // An ASSERT, as the loop below takes its length from our samples and reads the WAV at the same
    // positions.
    ASSERT_EQ(samples.size() / 2, wav->Frames);

    // Its decoder writes each sample times 0x8000, cut towards zero.
    int worst = 0, peak = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        std::int16_t theirs = 0;
        ASSERT_TRUE(wavBytes.ReadAt(wav->DataOffset + 2 * i, &theirs, 2));
        // The cast cuts towards zero as well: 0.5 gives 16384, and -1.6 after scaling gives -1. An
        // int also holds 32768, which a sample of 1.0 would give.
        const int ours = static_cast<int>(samples[i] * 0x8000);
        worst = std::max(worst, std::abs(ours - theirs));
        peak = std::max(peak, std::abs(ours));
    }
    EXPECT_LE(worst, 1);
    // -6 dB is about half of full scale, near 16400, well above 0x3000, which is 12288.
    EXPECT_GT(peak, 0x3000); // the -6 dB tone, not silence
}
