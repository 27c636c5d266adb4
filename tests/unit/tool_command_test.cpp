/*
 * Fixes the text that the program's string functions give, mostly through tables of input and
 * expected result. The first tests follow a conversion: the parameters for a tool, the output path
 * made from an input path, and a free name when that path is taken. The others cover link
 * addresses, the name hash, and the repair and passing on of paths from the command line. The path
 * list is built and parsed again in one test, so both sides must agree on its layout.
 */
#include "app/CommandLine.h"
#include "batch/NameHash.h"
#include "batch/ToolCommand.h"
#include "components/UrlAddress.h"

#include <gtest/gtest.h>

#include <set>

TEST(ToolCommand, Parameters)
{
    // Paths are quoted because they may hold spaces. The text begins with a space and the options
    // are followed by one, so empty options leave two spaces in the next case.
    EXPECT_EQ(BuildParameters("--standard", "C:\\a b\\x.wav", "C:\\a b\\x.mpc"),
              " --standard \"C:\\a b\\x.wav\" \"C:\\a b\\x.mpc\"");
    EXPECT_EQ(BuildParameters("", "a.mpc", "a.wav"), "  \"a.mpc\" \"a.wav\"");
    EXPECT_EQ(BuildParameters("--quality 4 --verbose", "i", "o"), " --quality 4 --verbose \"i\" \"o\"");
}

TEST(ToolCommand, OutputPaths)
{
    // A dot counts as the start of the extension only after the last backslash, so "C:\a.b\noext"
    // gets an ending added and its folder stays whole. Only the last dot counts: "x.y.wav" becomes
    // "x.y.mpc". With a dir given, the input's folder or bare drive is dropped. The separator is
    // added even when dir ends in one, hence the two backslashes after "D:".
    struct Case { const char* input; const char* ending; const char* dir; const char* expected; } cases[] = {
        {"C:\\a\\song.wav", "mpc", "", "C:\\a\\song.mpc"},
        {"C:\\a\\song.mpc", "wav", "", "C:\\a\\song.wav"},
        {"C:\\a\\SONG.WAV", "mpc", "", "C:\\a\\SONG.mpc"},
        {"C:\\a\\song.wav", "mpc", "D:\\out", "D:\\out\\song.mpc"},
        {"C:\\a\\song.wav", "mpc", "D:\\", "D:\\\\song.mpc"},
        // The real extension is replaced, whatever its length.
        {"C:\\a\\a.wv", "mpc", "", "C:\\a\\a.mpc"},
        {"C:\\a\\track.flac", "mpc", "", "C:\\a\\track.mpc"},
        {"C:\\a\\noext", "mpc", "", "C:\\a\\noext.mpc"},
        {"C:\\a.b\\noext", "mpc", "", "C:\\a.b\\noext.mpc"},
        {"C:\\a\\x.y.wav", "mpc", "D:\\o", "D:\\o\\x.y.mpc"},
        {"C:song.wav", "mpc", "D:\\o", "D:\\o\\song.mpc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputPathFor(c.input, c.ending, c.dir), c.expected) << c.input << " in '" << c.dir << "'";
}

TEST(ToolCommand, Extensions)
{
    // The dot belongs to the result and the case is kept, so a caller that compares endings has to
    // lower them first. A name that is nothing but ".wav" counts as all extension.
    EXPECT_EQ(ExtractFileExt("C:\\a\\song.WAV"), ".WAV");
    EXPECT_EQ(ExtractFileExt("C:\\a.dir\\song"), "");
    EXPECT_EQ(ExtractFileExt("C:\\a\\.wav"), ".wav");
    EXPECT_EQ(ExtractFileExt("C:\\a\\song."), ".");
    EXPECT_EQ(LowerCase("A.WaV"), "a.wav");
}

TEST(ToolCommand, FreeNames)
{
    // The path itself is tried first, then numbers from 2 upwards, placed before the extension. A
    // number already in the name is not counted on: "song (2).wav" becomes "song (2) (2).wav".
    struct Case { const char* path; std::set<std::string> taken; const char* expected; } cases[] = {
        {"C:\\a\\song.wav", {}, "C:\\a\\song.wav"},
        {"C:\\a\\song.wav", {"C:\\a\\song.wav"}, "C:\\a\\song (2).wav"},
        {"C:\\a\\song.wav", {"C:\\a\\song.wav", "C:\\a\\song (2).wav", "C:\\a\\song (3).wav"},
         "C:\\a\\song (4).wav"},
        {"C:\\a\\x.y.mpc", {"C:\\a\\x.y.mpc"}, "C:\\a\\x.y (2).mpc"},
        {"C:\\a.b\\noext", {"C:\\a.b\\noext"}, "C:\\a.b\\noext (2)"},
        {"C:\\a\\song (2).wav", {"C:\\a\\song (2).wav"}, "C:\\a\\song (2) (2).wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FreeName(c.path, [&](const std::string& p) { return c.taken.count(p) > 0; }), c.expected)
            << c.path;
    // The search gives up even if every name is taken, so a caller must be ready for an empty
    // result.
    EXPECT_EQ(FreeName("C:\\a\\b.wav", [](const std::string&) { return true; }), "") << "nothing free";
}

TEST(LinkAddresses, OneForEachType)
{
    struct Case { TUrlType type; const char* caption; const char* expected; } cases[] = {
        {TUrlType::Http, "www.musepack.net", "http://www.musepack.net"},
        {TUrlType::Mail, "team@example.org", "mailto:team@example.org?Subject=Hi there"},
        {TUrlType::Ftp, "ftp.example.org/pub", "ftp://ftp.example.org/pub"},
        {TUrlType::Custom, "example.org", "news://example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlAddress(c.type, c.caption, "news://", "Hi there"), c.expected) << c.caption;
    EXPECT_EQ(UrlAddress(TUrlType::Mail, "a@b", "", ""), "mailto:a@b?Subject=") << "an empty subject";
}

TEST(NameHash, Fnv1a64AsPublished)
{
    // The hash of no bytes is FNV's start value. Hex64 writes 16 upper-case digits with no prefix.
    EXPECT_EQ(Hex64(Fnv1a64("")), "CBF29CE484222325");
    EXPECT_EQ(Hex64(Fnv1a64("a")), "AF63DC4C8601EC8C");
    EXPECT_EQ(Hex64(Fnv1a64("foobar")), "85944171F73967E8");
    // UTF-16 LE bytes, as a path is named
    EXPECT_NE(Fnv1a64(std::string_view("A\0", 2)), Fnv1a64(std::string_view("a\0", 2)));
}

TEST(CommandLine, ArgumentsAndPathListsBetweenCopies)
{
    // In a quoted "D:\" the Windows rules take the backslash and quote as an escaped quote, so the
    // program receives D: and a quote. The repair puts the backslash back.
    EXPECT_EQ(RepairArgument("D:\""), "D:\\");
    EXPECT_EQ(RepairArgument("D:\\"), "D:\\");
    EXPECT_EQ(RepairArgument("C:\\music\\x.wav"), "C:\\music\\x.wav");
    EXPECT_EQ(RepairArgument("a\""), "a\"") << "only a drive root";

    const std::vector<std::u16string> paths{u"C:\\a b\\x.wav", u"D:\\\u66F2"};
    const std::u16string list = BuildPathList(paths);
    // Gives the raw bytes, two for each UTF-16 unit, so that the cases below can break a list at
    // any byte.
    const auto bytes = [](const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); };
    EXPECT_EQ(ParsePathList(list.data(), list.size() * 2), paths);
    // One NUL unit is a valid list without paths, which differs from the missing result that the
    // bad data below must give.
    EXPECT_EQ(ParsePathList(u"\0", 2), std::vector<std::u16string>{}) << "no paths: an empty list";
    // Each path ends in a NUL and one more NUL ends the list. The lengths 17 and 9 keep the NULs
    // inside the literals: 8 + 1 + 8 units leave the second path open, and 8 + 1 lack the closing
    // NUL.
    struct Case { const char* what; std::string data; } bad[] = {
        {"odd size", bytes(list) + "x"},
        {"no terminator at all", bytes(u"C:\\x.wav")},
        {"a path without its NUL", bytes(std::u16string(u"C:\\x.wav\0C:\\y.wav", 17))},
        {"not ended by a second NUL", bytes(std::u16string(u"C:\\x.wav\0", 9))},
        {"something after the list", bytes(list) + std::string("\x41\0", 2)},
        {"empty", ""},
        {"oversized", std::string(kMaxPathList + 2, '\0')},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(ParsePathList(c.data.data(), c.data.size())) << c.what;
    EXPECT_FALSE(ParsePathList(nullptr, 4));
    // The path's own NUL and the closing one take the two units left free, so the list is exactly
    // kMaxPathList bytes long. One more letter below makes it two bytes too long.
    const std::u16string largest = BuildPathList({std::u16string(kMaxPathList / 2 - 2, u'a')});
    EXPECT_TRUE(ParsePathList(largest.data(), largest.size() * 2)) << "one MiB in all";
    const std::u16string larger = BuildPathList({std::u16string(kMaxPathList / 2 - 1, u'a')});
    EXPECT_FALSE(ParsePathList(larger.data(), larger.size() * 2));
}
