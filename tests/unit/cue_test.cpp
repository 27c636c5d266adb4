/*
 * Checks how a cue sheet becomes a list of audio cuts, one stage at a time: bytes to UTF-8 text,
 * text to a parsed sheet, FILE names to paths, indexes to sample ranges, and cuts to file names
 * and tags. A test either feeds one stage by hand or chains several, the parsed sheet going on to
 * the path, plan and tag calls. Nothing is read from disk: a lambda over a set of paths answers
 * whether a file exists, and rates and lengths are plain numbers. Frames count 75 to the second
 * throughout. A stage that can refuse its input gives a Reason, and an empty one means success, so
 * tests look at it before the results.
 */
#include "formats/CueSheet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Encodes one code point as one, two or three bytes. There is no four-byte form, so it must not be
// given anything above 0xFFFF; its caller passes only a byte value or a char16_t from the table,
// which keeps to that. For example 0x20AC takes the last branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 as the system's code page: Latin-1 but for 0x80-0x9F.
std::string FromWindows1252(std::string_view bytes)
{
    // Indexed by byte minus 0x80, so the order of the entries is the mapping. The five bytes 0x81,
    // 0x8D, 0x8F, 0x90 and 0x9D stand for themselves, which makes the conversion total: there is
    // no byte it has to refuse.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
    };
    std::string out;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative. Without this cast it would fail
        // the range test below and widen to a huge code point.
        const auto b = static_cast<unsigned char>(c);
        // Byte 0x96 picks entry 22, 0x2013, an en dash. From 0xA0 up the byte value is already the
        // code point, so 0xE9 goes through as U+00E9.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
    }
    return out;
}

// `text` as UTF-16 with its byte-order mark.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    std::string out;
    // The mark is put in front as an ordinary unit, so the loop writes it in the same byte order
    // as the text: FF FE for little-endian, FE FF for big-endian. Unpaired surrogates pass
    // unchanged, which one of the encoding cases relies on.
    for (char16_t unit : std::u16string(u"\uFEFF") + std::u16string(text)) {
        const char high = char(unit >> 8), low = char(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// Parses a sheet the test expects to be accepted, with Windows-1252 as the fallback code page. It
// uses EXPECT, since the ASSERT macros of GoogleTest can only be used in a function returning
// void. A refusal is therefore reported along with the sheet's text, and the caller carries on
// with whatever sheet came back.
TCueSheet Sheet(const std::string& text)
{
    TCueRead read = ReadCueSheet(text, FromWindows1252);
    EXPECT_EQ(read.Reason, "") << text;
    return read.Sheet;
}

// Describes the audio files as if they had been opened: one entry per length, all at one rate,
// named 1.flac, 2.flac and so on. The names need not match the sheet's, because a plan pairs files
// with FILE lines by position; they do turn up in the reasons a plan gives.
std::vector<TCueFileInfo> Files(std::uint32_t rate, const std::vector<std::uint64_t>& samples)
{
    std::vector<TCueFileInfo> files;
    for (std::size_t i = 0; i < samples.size(); ++i)
        files.push_back({"C:\\rip\\" + std::to_string(i + 1) + ".flac", rate, samples[i]});
    return files;
}

// Every track's pieces follow one another over the timeline, with no sample lost or repeated.
void ExpectTiled(const TCuePlan& plan, const std::vector<TCueFileInfo>& files, std::uint64_t leftOut)
{
    // An ASSERT here leaves only this helper, not the test that called it. It also keeps the walk
    // below from running over a plan that was refused.
    ASSERT_EQ(plan.Reason, "");
    std::size_t file = 0;
    std::uint64_t next = leftOut, sum = 0, total = 0;
    for (const TCueFileInfo& info : files)
        total += info.Samples;
    // Turns the count of left-out samples into a file and an offset in it. The comparison is >= so
    // that leaving out exactly one whole file lands on sample 0 of the next, not on the end of the
    // first.
    while (file < files.size() && next >= files[file].Samples)
        next -= files[file++].Samples;
    // Walks the pieces in playing order, with `file` and `next` holding the place where the coming
    // piece has to begin. A gap, an overlap or a wrong file shows up as a mismatch at the first
    // piece after it.
    for (const TCueCut& track : plan.Tracks)
        for (const TCuePiece& piece : track.Pieces) {
            EXPECT_EQ(piece.File, file) << "track " << track.Number;
            EXPECT_EQ(piece.First, next) << "track " << track.Number;
            // An empty piece would sit at the right place and add nothing to the sum, so the other
            // checks would let it pass.
            EXPECT_GT(piece.Count, 0u);
            next += piece.Count;
            sum += piece.Count;
            // A piece that ends exactly at the end of its file moves the expected place to sample
            // 0 of the next one. A piece running over the end never meets this equality, so the
            // pieces after it fail the file check.
            if (file < files.size() && next == files[file].Samples)
                ++file, next = 0;
        }
    // The walk alone can't tell that a plan stops too early, since there is no further piece to
    // compare. Comparing the sum with the whole length catches a missing tail.
    EXPECT_EQ(sum, total - leftOut);
}

// 44.1 kHz: 588 samples to a frame.
constexpr std::uint64_t kCd = 588;

} // namespace

// Pins down how CueText picks an encoding. A UTF-16 mark selects UTF-16; otherwise the bytes are
// UTF-8 if they are valid as a whole, and go through the code page if not. Validity is strict:
// cut, overlong and surrogate forms all fall back, so ED A0 80 becomes three Windows-1252
// characters. In UTF-16 an unpaired surrogate turns into U+FFFD and an odd last byte is dropped.
TEST(CueSheetText, Encodings)
{
    const std::string expected = "TITLE \"Café – Ölmühle € ♪\"";
    // One literal below is split after \xBF because a hex escape takes in as many hex digits as
    // follow: joined to `Caf`, it would swallow the C, the a and the f. The Windows-1252 case ends
    // in a plain x since that code page has no note sign.
    struct Case { const char* what; std::string bytes; std::string text; } cases[] = {
        {"UTF-8", expected, expected},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + expected, expected},
        {"UTF-16 LE", Utf16(u"TITLE \"Café – Ölmühle € ♪\"", false), expected},
        {"UTF-16 BE", Utf16(u"TITLE \"Café – Ölmühle € ♪\"", true), expected},
        {"Windows-1252", "TITLE \"Caf\xE9 \x96 \xD6lm\xFChle \x80 x\"", "TITLE \"Café – Ölmühle € x\""},
        // Valid UTF-8 decides, not the mark.
        {"a mark before Windows-1252", "\xEF\xBB\xBF" "Caf\xE9", "Café"},
        {"UTF-8 cut in a character", "Caf\xC3", "CafÃ"},
        {"an overlong UTF-8 form", "\xC0\xAF", "À¯"},
        {"a UTF-8 surrogate", "\xED\xA0\x80", "í\xC2\xA0€"},
        {"UTF-16 beyond the BMP", Utf16(u"\U0001F3B5!", false), "\xF0\x9F\x8E\xB5!"},
        {"an unpaired UTF-16 surrogate", Utf16(u"a\xD800z", true), "a\xEF\xBF\xBDz"},
        {"an odd UTF-16 byte", Utf16(u"ab", false) + "c", "ab"},
        {"plain ASCII", "FILE \"a.wav\" WAVE", "FILE \"a.wav\" WAVE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CueText(c.bytes, FromWindows1252), c.text) << c.what;
}

TEST(CueSheetText, EveryEncodingReadsTheSameSheet)
{
    // This text and the UTF-8 literal after it must be kept the same by hand. The loop compares
    // against one set of expected values, so a change to only one of them fails for half of the
    // encodings.
    const std::u16string sheet =
        u"PERFORMER \"Dvořák Ensemble\"\r\nTITLE \"Symphonie № 9 – Live\"\r\nFILE \"Dvořák.flac\" WAVE\r\n"
        u"  TRACK 01 AUDIO\r\n    TITLE \"Largo — Ünd\"\r\n    INDEX 01 00:00:00\r\n";
    const std::string utf8 =
        "PERFORMER \"Dvořák Ensemble\"\r\nTITLE \"Symphonie № 9 – Live\"\r\nFILE \"Dvořák.flac\" WAVE\r\n"
        "  TRACK 01 AUDIO\r\n    TITLE \"Largo — Ünd\"\r\n    INDEX 01 00:00:00\r\n";
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, Utf16(sheet, false), Utf16(sheet, true)}) {
        const TCueSheet read = Sheet(bytes);
        EXPECT_EQ(read.Performer, "Dvořák Ensemble");
        EXPECT_EQ(read.Title, "Symphonie № 9 – Live");
        ASSERT_EQ(read.Files, std::vector<std::string>{"Dvořák.flac"});
        ASSERT_EQ(read.Tracks.size(), 1u);
        EXPECT_EQ(read.Tracks[0].Fields.Title, "Largo — Ünd");
    }
    // The byte F6 can't occur in valid UTF-8, so this sheet takes the code page route. The bytes
    // 93 and 94 become curly quotes, which are part of the title: only the straight quotes around
    // them delimit the value.
    const TCueSheet ansi = Sheet("PERFORMER \"Bj\xF6rk\"\nFILE \"Bj\xF6rk.wav\" WAVE\nTRACK 01 AUDIO\n"
                                 "TITLE \"\x93Quoted\x94\"\nINDEX 01 00:00:00\n");
    EXPECT_EQ(ansi.Performer, "Björk");
    EXPECT_EQ(ansi.Files, std::vector<std::string>{"Björk.wav"});
    EXPECT_EQ(ansi.Tracks[0].Fields.Title, "“Quoted”");
}

TEST(CueSheetRead, EveryCommand)
{
    // Holds the commands that are used next to some that leave no trace in the result. CDTEXTFILE,
    // PREGAP, POSTGAP, INDEX 02 and the comment line are accepted without a note or an error, and
    // they shift none of the indexes. TITLE, PERFORMER and SONGWRITER belong to the disc before
    // the first TRACK and to the current track after it.
    const TCueSheet sheet = Sheet("REM GENRE \"Post Rock\"\r\n"
                                  "REM DATE 2004\r\n"
                                  "REM DISCNUMBER 1\r\n"
                                  "REM TOTALDISCS 3\r\n"
                                  "REM COMMENT \"Ripper 2.1\"\r\n"
                                  "CATALOG 0724384260927\r\n"
                                  "PERFORMER \"Disc Artist\"\r\n"
                                  "TITLE \"Disc Title\"\r\n"
                                  "SONGWRITER \"Disc Writer\"\r\n"
                                  "CDTEXTFILE \"disc.cdt\"\r\n"
                                  "FILE \"Disc Artist - Disc Title.wav\" WAVE\r\n"
                                  "  TRACK 01 AUDIO\r\n"
                                  "    TITLE \"One\"\r\n"
                                  "    PERFORMER \"Guest\"\r\n"
                                  "    SONGWRITER \"Writer\"\r\n"
                                  "    ISRC USRC17607839\r\n"
                                  "    FLAGS DCP PRE\r\n"
                                  "    INDEX 01 00:00:00\r\n"
                                  "    INDEX 02 01:00:00\r\n"
                                  "    POSTGAP 00:02:00\r\n"
                                  "  TRACK 02 AUDIO\r\n"
                                  "    TITLE \"Two \"Quoted\" Words\"\r\n"
                                  "    PREGAP 00:01:00\r\n"
                                  "    INDEX 00 03:58:10\r\n"
                                  "    INDEX 01 04:00:74\r\n"
                                  "  TRACK 03 AUDIO\r\n"
                                  "    TITLE Unquoted title here\r\n"
                                  "    INDEX 01 123:45:67\r\n");
    EXPECT_EQ(sheet.Genre, "Post Rock");
    EXPECT_EQ(sheet.Date, "2004");
    EXPECT_EQ(sheet.DiscNumber, "1");
    EXPECT_EQ(sheet.TotalDiscs, "3");
    EXPECT_EQ(sheet.Catalog, "0724384260927");
    EXPECT_EQ(sheet.Performer, "Disc Artist");
    EXPECT_EQ(sheet.Title, "Disc Title");
    EXPECT_EQ(sheet.Songwriter, "Disc Writer");
    EXPECT_EQ(sheet.Files, std::vector<std::string>{"Disc Artist - Disc Title.wav"});
    ASSERT_EQ(sheet.Tracks.size(), 3u);

    const TCueTrack& one = sheet.Tracks[0];
    EXPECT_EQ(one.Number, 1u);
    // The fields are in the order title, performer, songwriter, ISRC, pre-emphasis. Of the two
    // flags on the line only PRE is kept, as the boolean.
    EXPECT_EQ(one.Fields, (TCueTrackFields{"One", "Guest", "Writer", "USRC17607839", true}));
    // A track without an INDEX 00 line has no such place at all, which is not the same as a place
    // at frame 0.
    EXPECT_FALSE(one.Index00);
    EXPECT_EQ(one.Index01, (TCuePlace{0, 0}));

    const TCueTrack& two = sheet.Tracks[1];
    // The value runs to the last quote on the line, so the quotes inside it survive. The performer
    // stays empty although the disc has one: reading doesn't copy the disc's fields down, and it
    // is CueTrackTags that falls back to them.
    EXPECT_EQ(two.Fields, (TCueTrackFields{"Two \"Quoted\" Words", "", "", "", false}));
    // A place is the index of the file and a frame count within it. 03:58:10 is 238 seconds, so
    // 238 * 75 + 10 = 17860 frames.
    EXPECT_EQ(two.Index00, (TCuePlace{0, (3 * 60 + 58) * 75 + 10}));
    EXPECT_EQ(two.Index01, (TCuePlace{0, 4 * 60 * 75 + 74}));

    EXPECT_EQ(sheet.Tracks[2].Fields.Title, "Unquoted title here");
    // Minutes aren't limited to two digits, as one image can be longer than a disc: 123:45:67 is
    // 7425 * 75 + 67 = 556942 frames.
    EXPECT_EQ(sheet.Tracks[2].Index01, (TCuePlace{0, (123 * 60 + 45) * 75 + 67})) << "minutes past 99";
    EXPECT_EQ(sheet.Notes, std::vector<std::string>{"track 1 has pre-emphasis (FLAGS PRE), which is not undone"});
}

TEST(CueSheetRead, CommandsInAnyCaseAndSpacing)
{
    // Mixes upper and lower case, tabs, repeated spaces, missing indentation and numbers without
    // leading zeros. None of that may change the meaning, so `track 1` is the same as `TRACK 01`.
    const TCueSheet sheet = Sheet("rem date 1999\n"
                                  "performer Someone Unquoted\n"
                                  "\tTitle   \"  Spaced  Out  \"  \n"
                                  "file CDImage.ape wave\n"
                                  "track 1 audio\n"
                                  "\t\tflags pre\n"
                                  "isrc GBAYE0000001\n"
                                  "index 1 0:00:00\n"
                                  "Track 02 Audio\n"
                                  "Index 01 1:2:3\n");
    EXPECT_EQ(sheet.Date, "1999");
    EXPECT_EQ(sheet.Performer, "Someone Unquoted");
    EXPECT_EQ(sheet.Title, "  Spaced  Out  ") << "quoted spaces are kept";
    EXPECT_EQ(sheet.Files, std::vector<std::string>{"CDImage.ape"});
    ASSERT_EQ(sheet.Tracks.size(), 2u);
    EXPECT_TRUE(sheet.Tracks[0].Fields.PreEmphasis);
    EXPECT_EQ(sheet.Tracks[0].Fields.Isrc, "GBAYE0000001");
    EXPECT_EQ(sheet.Tracks[1].Number, 2u);
    // 1:2:3 is read as one minute, two seconds and three frames, which makes 62 * 75 + 3 = 4653,
    // although each field has a single digit.
    EXPECT_EQ(sheet.Tracks[1].Index01.Frame, (60u + 2) * 75 + 3);
}

// The type after the name is optional and doesn't affect the result. A quoted name ends at its
// closing quote, or at the end of the line if that quote is missing. An unquoted name may hold
// spaces: in `my image.wav MP3` only the last word is the type, while a single word is the whole
// name.
TEST(CueSheetRead, FileLines)
{
    struct Case { const char* line; const char* name; } cases[] = {
        {"FILE \"Artist - Album.flac\" WAVE", "Artist - Album.flac"},
        {"FILE \"Artist - Album.flac\" FLAC", "Artist - Album.flac"},
        {"FILE \"image.wv\" WAVE", "image.wv"},
        {"FILE \"image.wav\"", "image.wav"},
        {"FILE \"sub dir\\01 - a b.wav\" WAVE", "sub dir\\01 - a b.wav"},
        {"FILE image.wav WAVE", "image.wav"},
        {"FILE image.wav", "image.wav"},
        {"FILE my image.wav MP3", "my image.wav"},
        {"FILE \"unclosed name.wav", "unclosed name.wav"},
        {"FILE   \"C:\\Rips\\x.ape\"   BINARY  ", "C:\\Rips\\x.ape"},
    };
    for (const auto& c : cases) {
        // A sheet without a track is refused, so each FILE line gets the smallest track that makes
        // the sheet valid.
        const TCueSheet sheet = Sheet(std::string(c.line) + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
        EXPECT_EQ(sheet.Files, std::vector<std::string>{c.name}) << c.line;
    }
}

TEST(CueSheetRead, TracksThatAreNotAudio)
{
    // A mixed-mode disc: the data track and the FILE that only it uses are left out.
    const TCueSheet sheet = Sheet("FILE \"data.bin\" BINARY\n"
                                  "  TRACK 01 MODE1/2352\n"
                                  "    TITLE \"Data\"\n"
                                  "    INDEX 01 00:00:00\n"
                                  "FILE \"audio.wav\" WAVE\n"
                                  "  TRACK 02 AUDIO\n"
                                  "    TITLE \"Song\"\n"
                                  "    INDEX 01 00:00:00\n"
                                  "  TRACK 03 CDG\n"
                                  "    INDEX 01 02:00:00\n");
    EXPECT_EQ(sheet.Files, std::vector<std::string>{"audio.wav"});
    ASSERT_EQ(sheet.Tracks.size(), 1u);
    EXPECT_EQ(sheet.Tracks[0].Number, 2u);
    EXPECT_EQ(sheet.Tracks[0].Fields.Title, "Song");
    // The file index is counted after unused files are dropped. audio.wav is the second FILE line
    // but the only file left, so it becomes 0. The track's number is not shifted in the same way:
    // it stays 2, as printed on the disc.
    EXPECT_EQ(sheet.Tracks[0].Index01.File, 0u);
    EXPECT_EQ(sheet.Notes, (std::vector<std::string>{"track 1 is not audio (MODE1/2352): left out",
                                                     "track 3 is not audio (CDG): left out"}));
}

// Each case gives the exact reason expected, with an empty one for a sheet that must pass, so
// limits are tried from both sides. Order is checked file by file: within one file each track has
// to start later than the one before, an INDEX 00 can't lie after its INDEX 01 or before the
// previous track's start, and a new FILE begins again from zero.
TEST(CueSheetRead, SheetsThatCannotBeUsed)
{
    const std::string head = "FILE \"a.wav\" WAVE\n";
    const std::string one = head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    std::string tracks99 = head, tracks100 = head;
    for (int n = 1; n <= 100; ++n) {
        // The number is also used as the minute, so the starts keep rising. The sheet of 100
        // tracks then fails for its count and not for indexes out of order.
        const std::string track = "TRACK " + std::to_string(n) + " AUDIO\nINDEX 01 " + std::to_string(n) + ":00:00\n";
        tracks100 += track;
        if (n <= 99)
            tracks99 += track;
    }
    // TITLE, a space and two quotes take 8 bytes, so this line is exactly as long as allowed. The
    // next case adds one x and goes over.
    const std::string longTitle = "TITLE \"" + std::string(kMaxCueLineBytes - 8, 'x') + "\"";
    // Fills the sheet up to exactly the size limit. The padding needs line breaks, as one long run
    // of spaces would be refused for its line length first. A break every kMaxCueLineBytes leaves
    // lines one byte shorter than the limit.
    std::string padding(kMaxCueSheetBytes - one.size(), ' ');
    for (std::size_t i = 0; i < padding.size(); i += kMaxCueLineBytes)
        padding[i] = '\n';
    // The limit of 99 applies to the number of tracks as well as to the number written on one: a
    // repeated 99 is fine in a short sheet, but not as the hundredth track. TRACK 100 gives the
    // same reason, while four digits count as malformed. An INDEX whose number is otherwise
    // ignored still has to be well formed.
    struct Case { const char* what; std::string bytes; std::string reason; } cases[] = {
        {"an empty file", "", "no track"},
        {"a FILE alone", head, "no track"},
        {"only data", head + "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", "no audio track"},
        {"99 tracks", tracks99, ""},
        {"100 tracks", tracks100, "more than 99 tracks"},
        {"100 tracks, numbers repeated", tracks99 + "TRACK 99 AUDIO\nINDEX 01 200:00:00\n", "more than 99 tracks"},
        {"a line of 4 KB", longTitle + "\n" + one, ""},
        {"a longer line", longTitle + "x\n" + one, "line 1 is longer than 4 KB"},
        {"a longer last line", one + "REM " + std::string(kMaxCueLineBytes, 'x'), "line 4 is longer than 4 KB"},
        {"1 MB", one + padding, ""},
        {"over 1 MB", one + padding + "\n", "larger than 1 MB"},
        {"INDEX without a time", one + "TRACK 02 AUDIO\nINDEX 01\n", "malformed INDEX on line 5"},
        {"INDEX with 60 seconds", one + "TRACK 02 AUDIO\nINDEX 01 01:60:00\n", "malformed INDEX on line 5"},
        {"INDEX with 75 frames", one + "TRACK 02 AUDIO\nINDEX 01 01:00:75\n", "malformed INDEX on line 5"},
        {"INDEX with two fields", one + "TRACK 02 AUDIO\nINDEX 01 01:00\n", "malformed INDEX on line 5"},
        {"INDEX with a letter", one + "TRACK 02 AUDIO\nINDEX 01 01:0a:00\n", "malformed INDEX on line 5"},
        {"INDEX with a sign", one + "TRACK 02 AUDIO\nINDEX 01 -1:00:00\n", "malformed INDEX on line 5"},
        {"INDEX number 100", one + "INDEX 100 05:00:00\n", "malformed INDEX on line 4"},
        {"an ignored INDEX, malformed", one + "INDEX 02 5:00\n", "malformed INDEX on line 4"},
        {"INDEX with a word more", one + "TRACK 02 AUDIO\nINDEX 01 01:00:00 x\n", "malformed INDEX on line 5"},
        {"INDEX before any TRACK", head + "INDEX 01 00:00:00\n", "INDEX outside a track on line 2"},
        {"TRACK without a type", head + "TRACK 01\nINDEX 01 00:00:00\n", "malformed TRACK on line 2"},
        {"TRACK 00", head + "TRACK 00 AUDIO\nINDEX 01 00:00:00\n", "malformed TRACK on line 2"},
        {"TRACK 100", head + "TRACK 100 AUDIO\nINDEX 01 00:00:00\n", "more than 99 tracks"},
        {"TRACK 1000", head + "TRACK 1000 AUDIO\nINDEX 01 00:00:00\n", "malformed TRACK on line 2"},
        {"TRACK 99 twice", one + "TRACK 99 AUDIO\nINDEX 01 01:00:00\nTRACK 99 AUDIO\nINDEX 01 02:00:00\n", ""},
        {"TRACK before any FILE", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n" + head, "TRACK before any FILE on line 1"},
        {"FILE without a name", "FILE \"\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "malformed FILE on line 1"},
        {"a track without INDEX 01", one + "TRACK 02 AUDIO\nINDEX 00 03:00:00\n", "track 2 has no INDEX 01"},
        {"a track with no index", one + "TRACK 02 AUDIO\nTRACK 03 AUDIO\nINDEX 01 05:00:00\n", "track 2 has no INDEX 01"},
        {"INDEX 01 twice", one + "INDEX 01 00:00:10\n", "track 1 has INDEX 01 twice"},
        {"INDEX 00 twice", head + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 00 00:00:00\nINDEX 01 00:00:10\n",
         "track 1 has INDEX 00 twice"},
        {"a track starting before the one before", one + "TRACK 02 AUDIO\nINDEX 01 03:00:00\nTRACK 03 AUDIO\nINDEX 01 02:59:74\n",
         "indexes out of order in \"a.wav\""},
        {"two tracks starting together", one + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", "indexes out of order in \"a.wav\""},
        {"INDEX 00 after INDEX 01", one + "TRACK 02 AUDIO\nINDEX 01 03:00:00\nINDEX 00 02:58:00\n",
         "indexes out of order in \"a.wav\""},
        {"INDEX 00 past INDEX 01", one + "TRACK 02 AUDIO\nINDEX 00 03:00:01\nINDEX 01 03:00:00\n",
         "indexes out of order in \"a.wav\""},
        {"a pregap before the track before", head + "TRACK 01 AUDIO\nINDEX 01 01:00:00\nTRACK 02 AUDIO\nINDEX 00 00:59:00\nINDEX 01 02:00:00\n",
         "indexes out of order in \"a.wav\""},
        {"out of order in the second file", one + "FILE \"b.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 01:00:00\nTRACK 03 AUDIO\nINDEX 01 00:30:00\n",
         "indexes out of order in \"b.wav\""},
        {"a new file starts again", one + "FILE \"b.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", ""},
    };
    for (const auto& c : cases) {
        const TCueRead read = ReadCueSheet(c.bytes, FromWindows1252);
        EXPECT_EQ(read.Reason, c.reason) << c.what;
        if (!c.reason.empty()) {
            // A refused sheet comes back empty, without the tracks and files read before the
            // error, so a caller can't go on with half of it.
            EXPECT_TRUE(read.Sheet.Tracks.empty() && read.Sheet.Files.empty()) << c.what;
        }
    }
}

TEST(CueSheetFiles, Resolved)
{
    // The order is the order of preference. The name as written is tried first, then its last
    // ending is replaced by these in turn. With both CDImage.wv and CDImage.flac there,
    // CDImage.bin resolves to the .flac, which comes earlier here. `Disc.One.wav` loses only
    // `.wav`, and a name with no ending gets one added.
    const std::vector<std::string> endings = {".wav", ".flac", ".fla", ".wv", ".ape"};
    const char* const sheetPath = "C:\\Music\\Album\\image.cue";
    struct Case { const char* sheet; const char* name; std::set<std::string> there; const char* path; } cases[] = {
        {sheetPath, "CDImage.wav", {"C:\\Music\\Album\\CDImage.wav"}, "C:\\Music\\Album\\CDImage.wav"},
        {sheetPath, "a b\\01 - x.flac", {"C:\\Music\\Album\\a b\\01 - x.flac"}, "C:\\Music\\Album\\a b\\01 - x.flac"},
        {sheetPath, "a b/01 - x.flac", {"C:\\Music\\Album\\a b\\01 - x.flac"}, "C:\\Music\\Album\\a b\\01 - x.flac"},
        {sheetPath, ".\\x.wav", {"C:\\Music\\Album\\x.wav"}, "C:\\Music\\Album\\x.wav"},
        {sheetPath, "..\\Other\\x.wav", {"C:\\Music\\Other\\x.wav"}, "C:\\Music\\Other\\x.wav"},
        {sheetPath, "..\\..\\..\\..\\x.wav", {"C:\\x.wav"}, "C:\\x.wav"},
        {sheetPath, "D:\\Rips\\x.ape", {"D:\\Rips\\x.ape"}, "D:\\Rips\\x.ape"},
        {sheetPath, "d:/Rips/x.ape", {"d:\\Rips\\x.ape"}, "d:\\Rips\\x.ape"},
        {sheetPath, "\\\\nas\\music\\x.wv", {"\\\\nas\\music\\x.wv"}, "\\\\nas\\music\\x.wv"},
        {sheetPath, "\\Rips\\x.wav", {"C:\\Rips\\x.wav"}, "C:\\Rips\\x.wav"},
        {"\\\\nas\\music\\Album\\a.cue", "x.wav", {"\\\\nas\\music\\Album\\x.wav"}, "\\\\nas\\music\\Album\\x.wav"},
        {"\\\\nas\\music\\Album\\a.cue", "\\x.wav", {"\\\\nas\\music\\x.wav"}, "\\\\nas\\music\\x.wav"},
        {"C:/Music/Album/image.cue", "x.wav", {"C:\\Music\\Album\\x.wav"}, "C:\\Music\\Album\\x.wav"},
        {"\\\\nas\\music\\a.cue", "..\\x.wav", {"\\\\nas\\music\\x.wav"}, "\\\\nas\\music\\x.wav"},
        {"\\\\?\\C:\\Music\\a.cue", "..\\x.wav", {"\\\\?\\C:\\x.wav"}, "\\\\?\\C:\\x.wav"},
        {"\\\\?\\UNC\\nas\\music\\a.cue", "x.wav", {"\\\\?\\UNC\\nas\\music\\x.wav"}, "\\\\?\\UNC\\nas\\music\\x.wav"},
        // The image compressed after its sheet was written.
        {sheetPath, "CDImage.wav", {"C:\\Music\\Album\\CDImage.flac"}, "C:\\Music\\Album\\CDImage.flac"},
        {sheetPath, "CDImage.WAV", {"C:\\Music\\Album\\CDImage.ape"}, "C:\\Music\\Album\\CDImage.ape"},
        {sheetPath, "CDImage", {"C:\\Music\\Album\\CDImage.wv"}, "C:\\Music\\Album\\CDImage.wv"},
        {sheetPath, "Disc.One.wav", {"C:\\Music\\Album\\Disc.One.fla"}, "C:\\Music\\Album\\Disc.One.fla"},
        {sheetPath, "CDImage.bin", {"C:\\Music\\Album\\CDImage.wv", "C:\\Music\\Album\\CDImage.flac"},
         "C:\\Music\\Album\\CDImage.flac"},
        {sheetPath, "CDImage.wav", {"C:\\Music\\Album\\CDImage.wav", "C:\\Music\\Album\\CDImage.flac"},
         "C:\\Music\\Album\\CDImage.wav"},
        {sheetPath, "CDImage.wav", {"C:\\Music\\Album\\CDImage.mp3"}, ""},
        {sheetPath, "CDImage.wav", {"C:\\Music\\CDImage.wav"}, ""},
        {sheetPath, "CDImage.wav", {}, ""},
    };
    for (const auto& c : cases) {
        // Looks for the exact spelling of the path, unlike a Windows file system. A path with a
        // forward slash or a leftover `..` in it would not be found, so these cases also prove
        // that the path is normalised before the question is asked.
        const auto exists = [&](const std::string& path) { return c.there.count(path) > 0; };
        EXPECT_EQ(ResolveCueFile(c.sheet, c.name, endings, exists), c.path) << c.name << " from " << c.sheet;
    }
}

TEST(CueSheetFiles, NamesThatLeadNowhere)
{
    // Whatever the file system would say, these never reach it.
    const char* const names[] = {
        "*.wav", "image?.wav", "a<b.wav", "a|b.wav", "x.wav:stream", "sub:dir\\x.wav", "\\\\.\\PhysicalDrive0",
        "\\\\?\\C:\\x.wav", "NUL", "con.wav", "sub\\AUX.flac", "COM1.wav", "C:x.wav", "a\tb.wav", "\\\\server",
        "..", "",
    };
    for (const char* name : names) {
        int asked = 0;
        // Says yes to whatever it is asked and counts the questions. A name that slipped through
        // would therefore both give a path and raise the count, so a refusal can't be mistaken for
        // a file that happened to be missing.
        const auto exists = [&](const std::string&) { return ++asked > 0; };
        EXPECT_EQ(ResolveCueFile("C:\\Music\\image.cue", name, {".wav"}, exists), "") << name;
        EXPECT_EQ(asked, 0) << name;
    }
}

TEST(CueSheetFiles, EveryFileOfTheSheet)
{
    const TCueSheet sheet = Sheet("FILE \"01.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE \"02.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    std::set<std::string> there = {"C:\\a\\01.wav", "C:\\a\\02.flac"};
    // Holds the set by reference, so erasing a path further down changes the answer of this same
    // lambda for the second call.
    const auto exists = [&](const std::string& path) { return there.count(path) > 0; };
    const TCueFiles found = ResolveCueFiles(sheet, "C:\\a\\x.cue", {".wav", ".flac"}, exists);
    EXPECT_EQ(found.Reason, "");
    EXPECT_EQ(found.Paths, (std::vector<std::string>{"C:\\a\\01.wav", "C:\\a\\02.flac"}));

    there.erase("C:\\a\\02.flac");
    const TCueFiles missing = ResolveCueFiles(sheet, "C:\\a\\x.cue", {".wav", ".flac"}, exists);
    // The reason quotes the name as the sheet has it, not the endings that were tried. One missing
    // file is enough to empty the list of paths, including the one that was found.
    EXPECT_EQ(missing.Reason, "\"02.wav\" is not there");
    EXPECT_TRUE(missing.Paths.empty());
}

TEST(CueSheetPlan, CutsAtEachRate)
{
    // Frames 1 and 2 at 32 kHz are 426.67 and 853.33 samples: rounded, not cut down.
    const TCueSheet sheet = Sheet("FILE \"CDImage.wav\" WAVE\n"
                                  "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                  "TRACK 02 AUDIO\nINDEX 01 00:00:01\n"
                                  "TRACK 03 AUDIO\nINDEX 01 00:00:02\n"
                                  "TRACK 04 AUDIO\nINDEX 00 03:10:00\nINDEX 01 03:12:41\n");
    // The start of track 4 in frames: 192 * 75 + 41 = 14441. At 32 kHz this is 6161493.33 samples,
    // given as 6161493 below. Rounding has to be done once on the whole product; 14441 frames of
    // 427 samples would be 6166307.
    const std::uint64_t t4 = (3 * 60 + 12) * 75 + 41;
    struct Case { std::uint32_t rate; std::uint64_t samples; std::vector<std::uint64_t> starts; } cases[] = {
        {44100, 10000000, {0, 588, 1176, t4 * 588}},
        {48000, 10000000, {0, 640, 1280, t4 * 640}},
        {32000, 7000000, {0, 427, 853, 6161493}},
    };
    for (const auto& c : cases) {
        const auto files = Files(c.rate, {c.samples});
        const TCuePlan plan = PlanCueTracks(sheet, files);
        ASSERT_EQ(plan.Reason, "") << c.rate;
        EXPECT_EQ(plan.SampleRate, c.rate);
        EXPECT_EQ(plan.TrackTotal, 4u);
        EXPECT_TRUE(plan.Notes.empty());
        ASSERT_EQ(plan.Tracks.size(), 4u) << c.rate;
        for (std::size_t i = 0; i < 4; ++i) {
            // A track ends where the next one's INDEX 01 begins, and the last one ends with the
            // file. Track 4's INDEX 00 at 03:10:00 makes no cut, so those two seconds and 41
            // frames stay at the end of track 3.
            const std::uint64_t end = i + 1 < 4 ? c.starts[i + 1] : c.samples;
            EXPECT_EQ(plan.Tracks[i].Number, i + 1);
            EXPECT_EQ(plan.Tracks[i].Pieces, (std::vector<TCuePiece>{{0, c.starts[i], end - c.starts[i]}}))
                << c.rate << " track " << i + 1;
        }
        ExpectTiled(plan, files, 0);
    }
}

TEST(CueSheetPlan, AudioBeforeTrackOne)
{
    struct Case { const char* index01; std::uint32_t rate; bool track0; std::uint64_t before; const char* note; } cases[] = {
        {"00:00:00", 44100, false, 0, nullptr},
        {"00:00:01", 44100, false, 588, "the 0.01 s before track 1 are left out"},
        {"00:01:74", 44100, false, 149 * 588, "the 1.99 s before track 1 are left out"},
        {"00:02:00", 44100, false, 150 * 588, "the 2.00 s before track 1 are left out"},
        {"00:02:01", 44100, true, 151 * 588, nullptr},
        {"00:02:01", 32000, true, 64427, nullptr},
        {"01:30:00", 48000, true, 90 * 48000, nullptr},
    };
    for (const auto& c : cases) {
        const TCueSheet sheet = Sheet(std::string("FILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"First\"\nINDEX 00 00:00:00\nINDEX 01 ") +
                                      c.index01 + "\nTRACK 02 AUDIO\nINDEX 01 05:00:00\n");
        // 400 seconds at any of the rates, so that track 2 at five minutes lies well inside the
        // file.
        const auto files = Files(c.rate, {std::uint64_t(c.rate) * 400});
        const TCuePlan plan = PlanCueTracks(sheet, files);
        ASSERT_EQ(plan.Reason, "") << c.index01;
        // Track 0 is not counted in the total, which goes into the tags as the second half of
        // `1/2`.
        EXPECT_EQ(plan.TrackTotal, 2u);
        EXPECT_EQ(plan.Notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{}) << c.index01;
        ASSERT_EQ(plan.Tracks.size(), c.track0 ? 3u : 2u) << c.index01;
        if (c.track0) {
            EXPECT_EQ(plan.Tracks[0].Number, 0u);
            EXPECT_EQ(plan.Tracks[0].Fields, TCueTrackFields{}) << "track 1's fields are its own";
            EXPECT_EQ(plan.Tracks[0].Pieces, (std::vector<TCuePiece>{{0, 0, c.before}}));
        }
        // The flag serves as an index: with a track 0 in front, track 1 is at position 1,
        // otherwise at 0.
        EXPECT_EQ(plan.Tracks[c.track0].Number, 1u);
        EXPECT_EQ(plan.Tracks[c.track0].Fields.Title, "First");
        EXPECT_EQ(plan.Tracks[c.track0].Pieces.front().First, c.before) << c.index01;
        // Audio that was dropped is passed as left out, and audio kept as track 0 is not, so in
        // both cases the samples have to add up to the whole file.
        ExpectTiled(plan, files, c.track0 ? 0 : c.before);
    }
}

TEST(CueSheetPlan, FilesThatDoNotFit)
{
    const TCueSheet one = Sheet("FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "TRACK 02 AUDIO\nINDEX 00 00:59:00\nINDEX 01 01:00:00\n");
    const TCueSheet two = Sheet("FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "TRACK 02 AUDIO\nINDEX 00 01:00:00\n"
                                "FILE \"b.wav\" WAVE\nINDEX 01 00:00:00\n");
    // One minute in samples at 44.1 kHz, exactly where track 2's index lies in both sheets. The
    // cases move the file's length by one sample around it. An INDEX 00 at the very end is fine,
    // as it only marks a gap of no length there, but an INDEX 01 there would leave track 2 empty.
    // One sample more is enough for a track.
    const std::uint64_t minute = 60 * 75 * kCd;
    // The sheets are held by reference, so they have to be declared before this array and outlive
    // it. The reasons name a file without its folder: C:\r\a.wav is reported as a.wav.
    struct Case { const char* what; const TCueSheet& sheet; std::vector<TCueFileInfo> files; std::string reason; } cases[] = {
        {"two rates", two, {{"C:\\a.wav", 44100, minute}, {"C:\\b.wav", 48000, minute}},
         "its files are of different sample rates"},
        {"no rate", one, {{"C:\\r\\a.wav", 0, minute}}, "the sample rate of a.wav is not known"},
        {"no length", one, {{"C:\\r\\a.flac", 44100, 0}}, "the length of a.flac is not known"},
        {"INDEX 01 past the end", one, Files(44100, {minute - 1}), "track 2's INDEX 01 is past the end of 1.flac"},
        {"INDEX 00 past the end", two, Files(44100, {minute - 1, minute}), "track 2's INDEX 00 is past the end of 1.flac"},
        {"INDEX 00 at the very end", two, Files(44100, {minute, minute}), ""},
        {"INDEX 01 at the very end", one, Files(44100, {minute}), "track 2 is empty"},
        {"INDEX 01 just before it", one, Files(44100, {minute + 1}), ""},
        {"files not of the sheet", one, Files(44100, {minute, minute}), "the files do not match the sheet"},
    };
    for (const auto& c : cases) {
        const TCuePlan plan = PlanCueTracks(c.sheet, c.files);
        EXPECT_EQ(plan.Reason, c.reason) << c.what;
        if (c.reason.empty()) {
            ExpectTiled(plan, c.files, 0);
        } else {
            EXPECT_TRUE(plan.Tracks.empty()) << c.what;
        }
    }
}

// Exact Audio Copy's sheet for a single-file image, as it writes it (CRLF,
// its REM lines), for an image compressed to FLAC afterwards.
TEST(CueSheetRippers, ExactAudioCopyImage)
{
    const TCueSheet sheet = Sheet("\xEF\xBB\xBF"
                                  "REM GENRE \"Trip Hop\"\r\n"
                                  "REM DATE 1994\r\n"
                                  "REM DISCID 780A6E09\r\n"
                                  "REM COMMENT \"ExactAudioCopy v1.6\"\r\n"
                                  "CATALOG 0042282855329\r\n"
                                  "PERFORMER \"Halden Vey\"\r\n"
                                  "TITLE \"Lanterns Over Kestrel Bay\"\r\n"
                                  "FILE \"Halden Vey - Lanterns Over Kestrel Bay.wav\" WAVE\r\n"
                                  "  TRACK 01 AUDIO\r\n"
                                  "    TITLE \"Mysterium\"\r\n"
                                  "    PERFORMER \"Halden Vey\"\r\n"
                                  "    ISRC GBF089400001\r\n"
                                  "    INDEX 01 00:00:00\r\n"
                                  "  TRACK 02 AUDIO\r\n"
                                  "    TITLE \"Sour Times: Again?\"\r\n"
                                  "    PERFORMER \"Halden Vey\"\r\n"
                                  "    ISRC GBF089400002\r\n"
                                  "    INDEX 00 05:02:10\r\n"
                                  "    INDEX 01 05:04:12\r\n"
                                  "  TRACK 03 AUDIO\r\n"
                                  "    TITLE \"Strangers\"\r\n"
                                  "    PERFORMER \"Halden Vey feat. Ora\"\r\n"
                                  "    SONGWRITER \"Ora Minsk\"\r\n"
                                  "    FLAGS DCP PRE\r\n"
                                  "    INDEX 00 09:13:70\r\n"
                                  "    INDEX 01 09:15:00\r\n");
    // Only the .flac is there while the sheet says .wav, so the path has to be found through the
    // list of endings.
    const std::set<std::string> there = {"E:\\Rips\\Halden Vey - Lanterns Over Kestrel Bay.flac"};
    const TCueFiles found = ResolveCueFiles(sheet, "E:\\Rips\\Halden Vey - Lanterns Over Kestrel Bay.cue",
                                            {".wav", ".flac", ".fla", ".wv", ".ape"},
                                            [&](const std::string& path) { return there.count(path) > 0; });
    ASSERT_EQ(found.Paths, std::vector<std::string>(there.begin(), there.end()));

    const std::uint64_t length = ((13 * 60 + 1) * 75 + 33) * kCd;
    const std::vector<TCueFileInfo> files = {{found.Paths[0], 44100, length}};
    const TCuePlan plan = PlanCueTracks(sheet, files);
    ASSERT_EQ(plan.Reason, "");
    ASSERT_EQ(plan.Tracks.size(), 3u);
    // The starts of tracks 2 and 3 from their INDEX 01 lines: 05:04:12 is 22812 frames and
    // 09:15:00 is 41625 frames. The INDEX 00 times, about two seconds earlier, don't appear in the
    // expected pieces.
    const std::uint64_t two = (5 * 60 * 75 + 4 * 75 + 12) * kCd, three = (9 * 60 * 75 + 15 * 75) * kCd;
    EXPECT_EQ(plan.Tracks[0].Pieces, (std::vector<TCuePiece>{{0, 0, two}})) << "track 2's pregap ends track 1";
    EXPECT_EQ(plan.Tracks[1].Pieces, (std::vector<TCuePiece>{{0, two, three - two}}));
    EXPECT_EQ(plan.Tracks[2].Pieces, (std::vector<TCuePiece>{{0, three, length - three}}));
    ExpectTiled(plan, files, 0);
    EXPECT_EQ(sheet.Notes, std::vector<std::string>{"track 3 has pre-emphasis (FLAGS PRE), which is not undone"});

    EXPECT_EQ(CueTrackFileName(plan.Tracks[1], 255), "02 - Sour Times_ Again_.mpc");
    // The order of the items is part of the check, as vectors are compared element by element.
    // Track 3 has no ISRC and the sheet no disc number, so neither item appears. The catalogue
    // number, the disc id and the comment are not written as tags.
    EXPECT_EQ(CueTrackTags(sheet, plan.Tracks[2], plan.TrackTotal),
              (std::vector<TApeItem>{{"Album", "Lanterns Over Kestrel Bay"},
                                     {"Album Artist", "Halden Vey"},
                                     {"Artist", "Halden Vey feat. Ora"},
                                     {"Title", "Strangers"},
                                     {"Track", "3/3"},
                                     {"Year", "1994"},
                                     {"Genre", "Trip Hop"},
                                     {"Composer", "Ora Minsk"}}));
}

// Exact Audio Copy's "gaps appended" sheet, one file a track: the next
// track's INDEX 00 lies at the end of the file before it.
TEST(CueSheetRippers, ExactAudioCopyGapsAppended)
{
    const TCueSheet sheet = Sheet("REM GENRE Jazz\r\n"
                                  "REM DATE 1959\r\n"
                                  "REM DISCID 5F09A505\r\n"
                                  "REM COMMENT \"ExactAudioCopy v1.6\"\r\n"
                                  "PERFORMER \"The Ostrava Quartet\"\r\n"
                                  "TITLE \"Blue Hours\"\r\n"
                                  "FILE \"01 - First Light.wav\" WAVE\r\n"
                                  "  TRACK 01 AUDIO\r\n"
                                  "    TITLE \"First Light\"\r\n"
                                  "    PERFORMER \"The Ostrava Quartet\"\r\n"
                                  "    INDEX 01 00:00:00\r\n"
                                  "  TRACK 02 AUDIO\r\n"
                                  "    TITLE \"Second Wind\"\r\n"
                                  "    PERFORMER \"The Ostrava Quartet\"\r\n"
                                  "    INDEX 00 04:10:20\r\n"
                                  "FILE \"02 - Second Wind.wav\" WAVE\r\n"
                                  "    INDEX 01 00:00:00\r\n"
                                  "  TRACK 03 AUDIO\r\n"
                                  "    TITLE \"Ninth Street\"\r\n"
                                  "    PERFORMER \"The Ostrava Quartet\"\r\n"
                                  "    INDEX 00 06:01:00\r\n"
                                  "FILE \"03 - Ninth Street.wav\" WAVE\r\n"
                                  "    INDEX 01 00:00:00\r\n");
    ASSERT_EQ(sheet.Tracks.size(), 3u);
    // INDEX 00 and INDEX 01 of one track may lie in different files. The FILE line between them
    // changes the current file without ending the track, so the second index is in file 1 while
    // the first stays at frame 18770 of file 0.
    EXPECT_EQ(sheet.Tracks[1].Index00, (TCuePlace{0, (4 * 60 + 10) * 75 + 20}));
    EXPECT_EQ(sheet.Tracks[1].Index01, (TCuePlace{1, 0}));

    // The first two lengths run two seconds past the INDEX 00 in the same file, 04:12:20 against
    // 04:10:20 and 06:03:00 against 06:01:00, so each pregap reaches exactly to the end of its
    // file.
    const std::vector<std::uint64_t> lengths = {((4 * 60 + 12) * 75 + 20) * kCd, (6 * 60 + 3) * 75 * kCd,
                                                 3 * 60 * 75 * kCd};
    const auto files = Files(44100, lengths);
    const TCuePlan plan = PlanCueTracks(sheet, files);
    ASSERT_EQ(plan.Reason, "");
    ASSERT_EQ(plan.Tracks.size(), 3u);
    // The gap at the end of a file already belongs to the track before it, and the next track
    // starts at sample 0 of its own file. No file has to be split, and each plan entry is a single
    // piece.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(plan.Tracks[i].Pieces, (std::vector<TCuePiece>{{i, 0, lengths[i]}})) << "each file is its track";
    ExpectTiled(plan, files, 0);
    EXPECT_EQ(CueTrackFileName(plan.Tracks[0], 255), "01 - First Light.mpc");
}

// One file a track with each pregap at the start of its own track's file:
// the pregap still goes to the end of the track before.
TEST(CueSheetRippers, GapsPrepended)
{
    const TCueSheet sheet = Sheet("PERFORMER \"Mirela Kos\"\n"
                                  "TITLE \"Salt & Cedar\"\n"
                                  "REM DATE 2011\n"
                                  "REM GENRE Folk\n"
                                  "REM COMMENT \"generated by a ripper\"\n"
                                  "FILE \"01. Mirela Kos - Harbour.flac\" WAVE\n"
                                  "  TRACK 01 AUDIO\n"
                                  "    TITLE \"Harbour\"\n"
                                  "    INDEX 01 00:00:00\n"
                                  "FILE \"02. Mirela Kos - Cedar.flac\" WAVE\n"
                                  "  TRACK 02 AUDIO\n"
                                  "    TITLE \"Cedar\"\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 01 00:01:62\n"
                                  "FILE \"03. Mirela Kos - Salt.flac\" WAVE\n"
                                  "  TRACK 03 AUDIO\n"
                                  "    TITLE \"Salt\"\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 01 00:02:00\n");
    const std::vector<std::uint64_t> lengths = {200 * 75 * kCd, 180 * 75 * kCd, 240 * 75 * kCd};
    const auto files = Files(44100, lengths);
    const TCuePlan plan = PlanCueTracks(sheet, files);
    ASSERT_EQ(plan.Reason, "");
    ASSERT_EQ(plan.Tracks.size(), 3u);
    // 00:01:62 is 75 + 62 = 137 frames and 00:02:00 is 150.
    const std::uint64_t gap2 = 137 * kCd, gap3 = 150 * kCd;
    // Two pieces in different files: all of the first file, then the gap from the head of the
    // second. A track has to be read as a list of pieces, because its audio need not be in one
    // file.
    EXPECT_EQ(plan.Tracks[0].Pieces, (std::vector<TCuePiece>{{0, 0, lengths[0]}, {1, 0, gap2}}));
    EXPECT_EQ(plan.Tracks[1].Pieces, (std::vector<TCuePiece>{{1, gap2, lengths[1] - gap2}, {2, 0, gap3}}));
    EXPECT_EQ(plan.Tracks[2].Pieces, (std::vector<TCuePiece>{{2, gap3, lengths[2] - gap3}}));
    // Samples() covers all the pieces of a track: 180 seconds less 137 frames, plus the 150 frames
    // taken from the third file, 13513 frames in all.
    EXPECT_EQ(plan.Tracks[1].Samples(), lengths[1] - gap2 + gap3);
    ExpectTiled(plan, files, 0);
}

// XLD's sheet for a single FLAC image (LF, FILE typed WAVE) of a disc with
// audio hidden before track 1, and the disc's number in the set.
TEST(CueSheetRippers, XldImageWithHiddenTrack)
{
    const TCueSheet sheet = Sheet("REM DISCID 9B0CA40B\n"
                                  "REM COMMENT \"XLD 20240511\"\n"
                                  "REM DATE 2003\n"
                                  "REM GENRE \"Alternative Rock\"\n"
                                  "REM DISCNUMBER 2\n"
                                  "REM TOTALDISCS 2\n"
                                  "TITLE \"Northbound (Disc 2)\"\n"
                                  "PERFORMER \"Velvet Harrow\"\n"
                                  "FILE \"Velvet Harrow - Northbound (Disc 2).flac\" WAVE\n"
                                  "  TRACK 01 AUDIO\n"
                                  "    TITLE \"Intro / Outro\"\n"
                                  "    PERFORMER \"Velvet Harrow\"\n"
                                  "    ISRC USVH10300001\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 01 00:42:17\n"
                                  "  TRACK 02 AUDIO\n"
                                  "    TITLE \"Coda\"\n"
                                  "    PERFORMER \"Velvet Harrow\"\n"
                                  "    INDEX 00 04:53:00\n"
                                  "    INDEX 01 04:55:03\n");
    const std::uint64_t length = 9 * 60 * 75 * kCd;
    const auto files = Files(44100, {length});
    const TCuePlan plan = PlanCueTracks(sheet, files);
    ASSERT_EQ(plan.Reason, "");
    ASSERT_EQ(plan.Tracks.size(), 3u);
    // Three cuts but a total of two, because the 42 seconds in front became track 0.
    EXPECT_EQ(plan.TrackTotal, 2u);
    const std::uint64_t one = (42 * 75 + 17) * kCd, two = ((4 * 60 + 55) * 75 + 3) * kCd;
    EXPECT_EQ(plan.Tracks[0].Pieces, (std::vector<TCuePiece>{{0, 0, one}}));
    EXPECT_EQ(plan.Tracks[1].Pieces, (std::vector<TCuePiece>{{0, one, two - one}}));
    ExpectTiled(plan, files, 0);

    // Track 0 has no title, so its name is the number alone, without the dash.
    EXPECT_EQ(CueTrackFileName(plan.Tracks[0], 255), "00.mpc");
    EXPECT_EQ(CueTrackFileName(plan.Tracks[1], 255), "01 - Intro _ Outro.mpc");
    // Title, track number and ISRC are missing here, though track 1 has all three: the hidden
    // audio doesn't borrow from it. The artist still comes from the disc. The disc item joins the
    // number and the total from the two REM lines.
    EXPECT_EQ(CueTrackTags(sheet, plan.Tracks[0], plan.TrackTotal),
              (std::vector<TApeItem>{{"Album", "Northbound (Disc 2)"},
                                     {"Album Artist", "Velvet Harrow"},
                                     {"Artist", "Velvet Harrow"},
                                     {"Disc", "2/2"},
                                     {"Year", "2003"},
                                     {"Genre", "Alternative Rock"}}));
    EXPECT_EQ(CueTrackTags(sheet, plan.Tracks[1], plan.TrackTotal),
              (std::vector<TApeItem>{{"Album", "Northbound (Disc 2)"},
                                     {"Album Artist", "Velvet Harrow"},
                                     {"Artist", "Velvet Harrow"},
                                     {"Title", "Intro / Outro"},
                                     {"Track", "1/2"},
                                     {"Disc", "2/2"},
                                     {"Year", "2003"},
                                     {"Genre", "Alternative Rock"},
                                     {"ISRC", "USVH10300001"}}));
}

// Exact Audio Copy, gaps appended, with the hidden audio in a file of its
// own that holds only track 1's INDEX 00.
TEST(CueSheetRippers, ExactAudioCopyHiddenTrackFile)
{
    const TCueSheet sheet = Sheet("PERFORMER \"A\"\r\nTITLE \"B\"\r\n"
                                  "FILE \"00 - (HTOA).wav\" WAVE\r\n"
                                  "  TRACK 01 AUDIO\r\n"
                                  "    TITLE \"One\"\r\n"
                                  "    INDEX 00 00:00:00\r\n"
                                  "FILE \"01 - One.wav\" WAVE\r\n"
                                  "    INDEX 01 00:00:00\r\n"
                                  "  TRACK 02 AUDIO\r\n"
                                  "    TITLE \"Two\"\r\n"
                                  "FILE \"02 - Two.wav\" WAVE\r\n"
                                  "    INDEX 01 00:00:00\r\n");
    // The first file lasts 61 seconds, more than the two that would be dropped, so it is kept as
    // track 0.
    const std::vector<std::uint64_t> lengths = {61 * 75 * kCd, 120 * 75 * kCd, 90 * 75 * kCd};
    const auto files = Files(44100, lengths);
    const TCuePlan plan = PlanCueTracks(sheet, files);
    ASSERT_EQ(plan.Reason, "");
    ASSERT_EQ(plan.Tracks.size(), 3u);
    // The loop variable is both the track number and the file index, since file 0 holds track 0.
    // Track 1 begins at its INDEX 01 in file 1, and all of the file before that is the audio in
    // front of it.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.Tracks[i].Number, i);
        EXPECT_EQ(plan.Tracks[i].Pieces, (std::vector<TCuePiece>{{i, 0, lengths[i]}}));
    }
    ExpectTiled(plan, files, 0);
}

// Forbidden characters, control characters and bytes that aren't valid UTF-8 are replaced one for
// one by an underscore. Spaces are trimmed at both ends, but dots only at the end, so `.hidden`
// stays. A Windows device name gets an underscore after the part before the first dot, whatever
// its case: `Nul.live` becomes `Nul_.live`. `CONSOLE` and `COM10` only start like one and are left
// alone.
TEST(CueSheetNames, SafeFileNames)
{
    // The literal with \x01 is split before `bell`, as the b and e would otherwise be read as more
    // hex digits of the escape.
    struct Case { std::string stem; std::size_t max; std::string name; } cases[] = {
        {"Plain", 255, "Plain.mpc"},
        {"a\\b/c:d*e?f\"g<h>i|j", 255, "a_b_c_d_e_f_g_h_i_j.mpc"},
        {"tab\there\x01" "bell\x7F", 255, "tab_here_bell_.mpc"},
        {"bad \xFF byte \xC3", 255, "bad _ byte _.mpc"},
        {"  spaced out  ", 255, "spaced out.mpc"},
        {"Why...", 255, "Why.mpc"},
        {"dots . . .", 255, "dots.mpc"},
        {"...", 255, "_.mpc"},
        {"", 255, "_.mpc"},
        {".hidden", 255, ".hidden.mpc"},
        {"CON", 255, "CON_.mpc"},
        {"con", 255, "con_.mpc"},
        {"Nul.live", 255, "Nul_.live.mpc"},
        {"AUX .x", 255, "AUX_ .x.mpc"},
        {"PRN", 255, "PRN_.mpc"},
        {"COM1", 255, "COM1_.mpc"},
        {"lpt9", 255, "lpt9_.mpc"},
        {"COM0", 255, "COM0_.mpc"},
        {"COM¹", 255, "COM¹_.mpc"},
        {"CONIN$", 255, "CONIN$_.mpc"},
        {"CONSOLE", 255, "CONSOLE.mpc"},
        {"COM10", 255, "COM10.mpc"},
        {"LPT", 255, "LPT.mpc"},
        // Cut on characters, counted in UTF-16 units: é and 曲 one each, 🎵 two.
        {"Café", 8, "Café.mpc"},
        {"Cafés", 8, "Café.mpc"},
        {"曲曲曲曲曲", 7, "曲曲曲.mpc"},
        {"a🎵b", 7, "a🎵.mpc"},
        {"ab🎵", 7, "ab.mpc"},
        {"a b.c", 6, "a.mpc"},
        {"AUXILIARY", 7, "AU_.mpc"},
        {"AUXILIARY", 8, "AUXI.mpc"},
        {"Anything", 5, "A.mpc"},
        {"Anything", 4, ""},
    };
    // The limit includes the four characters of the ending. At 7 there is room for three units, so
    // `ab🎵` loses the whole emoji, not half of it. Trimming and the device check come after the
    // cut: `AUXILIARY` cut to `AUX` would be a device, and with no room to add an underscore it
    // becomes `AU_`. A limit of 4 leaves nothing for the stem and gives an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileName(c.stem, ".mpc", c.max), c.name) << c.stem << " in " << c.max;
}

// The number takes at least two digits. A title that is blank or only dots leaves the number
// alone, and `CON` needs no change once a number stands in front of it. At a limit of 17, 13 units
// remain: `99 - Ünïcødé` and a space, which is then trimmed, so 16 gives the same name.
TEST(CueSheetNames, TrackFileNames)
{
    struct Case { unsigned number; std::string title; std::size_t max; std::string name; } cases[] = {
        {1, "Intro", 255, "01 - Intro.mpc"},
        {12, "", 255, "12.mpc"},
        {0, "", 255, "00.mpc"},
        {3, "  ", 255, "03.mpc"},
        {4, "...", 255, "04.mpc"},
        {5, "CON", 255, "05 - CON.mpc"},
        {6, "What? / Why: \"Now\" <*> |", 255, "06 - What_ _ Why_ _Now_ ___ _.mpc"},
        {99, "Ünïcødé Tïtlé", 17, "99 - Ünïcødé.mpc"},
        {99, "Ünïcødé Tïtlé", 16, "99 - Ünïcødé.mpc"},
        {99, "Ünïcødé Tïtlé", 15, "99 - Ünïcød.mpc"},
        {7, "Ωmega 🎵🎵", 17, "07 - Ωmega 🎵.mpc"},
        {7, "Ωmega 🎵🎵", 16, "07 - Ωmega.mpc"},
        {8, "Long title", 9, "08 -.mpc"},
    };
    for (const auto& c : cases) {
        // The pieces are left empty, as the name depends only on the number and the title.
        const TCueCut track{c.number, {}, {c.title, "", "", "", false}};
        EXPECT_EQ(CueTrackFileName(track, c.max), c.name) << c.title;
    }
}

TEST(CueSheetTags, Items)
{
    TCueSheet disc;
    disc.Title = "Album";
    disc.Performer = "Band";
    disc.Songwriter = "House Writer";
    disc.Date = "2020-05-01";
    disc.Genre = "Rock";
    disc.DiscNumber = "1";
    // Set so that the comparisons below would fail if a catalogue number were ever written as a
    // tag.
    disc.Catalog = "0000000000000";
    const TCueSheet bare;
    TCueSheet totalOnly;
    // A total without a disc number has nothing to be a total of, so no disc item is expected for
    // this sheet.
    totalOnly.TotalDiscs = "2";

    // Covers the fallback from track to disc: artist and composer come from the disc only if the
    // track has none of its own. Fields holding only spaces count as absent. The date goes into
    // the year item whole. Track 0 gets neither a title nor a track item, even when a total is
    // given.
    struct Case { const char* what; const TCueSheet& sheet; TCueCut track; unsigned total; std::vector<TApeItem> items; } cases[] = {
        {"the disc's fields", disc, {4, {}, {"Song", "", "", "", false}}, 9,
         {{"Album", "Album"}, {"Album Artist", "Band"}, {"Artist", "Band"}, {"Title", "Song"}, {"Track", "4/9"},
          {"Disc", "1"}, {"Year", "2020-05-01"}, {"Genre", "Rock"}, {"Composer", "House Writer"}}},
        {"the track's own", disc, {4, {}, {"Song", "Guest", "Writer", "GBAAA0000001", true}}, 9,
         {{"Album", "Album"}, {"Album Artist", "Band"}, {"Artist", "Guest"}, {"Title", "Song"}, {"Track", "4/9"},
          {"Disc", "1"}, {"Year", "2020-05-01"}, {"Genre", "Rock"}, {"Composer", "Writer"}, {"ISRC", "GBAAA0000001"}}},
        {"nothing but a number", bare, {2, {}, {}}, 3, {{"Track", "2/3"}}},
        {"blank fields", bare, {2, {}, {"  ", " ", "", "", false}}, 3, {{"Track", "2/3"}}},
        {"a total without a number", totalOnly, {1, {}, {}}, 1, {{"Track", "1/1"}}},
        {"track 0", disc, {0, {}, {}}, 9,
         {{"Album", "Album"}, {"Album Artist", "Band"}, {"Artist", "Band"}, {"Disc", "1"}, {"Year", "2020-05-01"},
          {"Genre", "Rock"}, {"Composer", "House Writer"}}},
    };
    for (const auto& c : cases) {
        const std::vector<TApeItem> items = CueTrackTags(c.sheet, c.track, c.total);
        EXPECT_EQ(items, c.items) << c.what;
        // Equality with the expected items doesn't prove that the keys may be written to a tag, so
        // each one also has to pass the APE writer's own check.
        for (const TApeItem& item : items)
            EXPECT_TRUE(ValidApeKey(item.Key)) << item.Key;
    }
}

TEST(CueSheetTags, ValuesHoldNoControlCharacters)
{
    // A NUL would make an APEv2 list of the title.
    const TCueSheet sheet = Sheet("FILE a.wav WAVE\nTRACK 01 AUDIO\nTITLE \"a" + std::string(1, '\0') +
                                  "b\tc\"\nINDEX 01 00:00:00\n");
    // Each control character becomes one space, the tab as well as the NUL. The NUL has to be
    // added as a std::string of its own when the sheet is built, because a literal appended as a C
    // string would end there.
    EXPECT_EQ(sheet.Tracks[0].Fields.Title, "a b c");
}
