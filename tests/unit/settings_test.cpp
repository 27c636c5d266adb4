/*
 * Checks how options and the window position travel between memory and an ini file. The value
 * rules and the load and save order run against an in-memory profile and a fake window that record
 * what is done to them. The file tests put a real TIniText in a temporary folder and compare its
 * exact bytes, or save through one object and load through a second. Text fields, numbers and
 * flags are all stored as strings, so much of the work is in telling an absent value from an empty
 * or malformed one.
 */
#include "support/IniText.h"
#include "options/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// A profile held in memory; a write to `failKey` fails like a locked file.
class TMemoryProfile : public IProfile {
public:
    // Filled by a test before loading. WriteString leaves it alone, so a save into this profile
    // cannot be read back from it.
    std::map<std::string, std::string> Values;
    // Holds "key=value" in call order, which lets a test check the sequence of writes as well as
    // their content.
    std::vector<std::string> Written;
    std::string FailKey;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) override
    {
        EXPECT_EQ(section, "Options");
        const auto it = Values.find(key);
        return it == Values.end() ? def : it->second;
    }
    // The failure comes before the record is made, so Written lists just the writes that
    // succeeded.
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override
    {
        EXPECT_EQ(section, "Options");
        if (key == FailKey)
            throw std::runtime_error("Unable to write to X:\\Quorvane.ini");
        Written.push_back(key + "=" + value);
    }
};

struct TWindow : IPlacedWindow {
    int FLeft = 197, FTop = 112;
    std::vector<std::string> Moves;
    int Left() const override { return FLeft; }
    int Top() const override { return FTop; }
    void SetLeft(int v) override { FLeft = v; Moves.push_back("left"); }
    void SetTop(int v) override { FTop = v; Moves.push_back("top"); }
};

// The folder name joins the run's seed and the current test's name, which keeps tests apart.
// Whatever an earlier run left there is deleted first, so a second call within one test would wipe
// the first call's files.
std::filesystem::path TempDir()
{
    auto dir = std::filesystem::temp_directory_path() /
               ("quorvane-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps "\r\n" as two characters; in text mode Windows would fold them into one and
// the line-ending checks would mean nothing.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(SettingsValues, IntegerRules)
{
    // Text that is not wholly a number gives the default, 197. Hex may use all 32 bits, so
    // $FFFFFFFF wraps to -1, but decimal 2147483648 is out of range and falls back. The lowest int
    // is written as a subtraction because the literal 2147483648 does not fit an int.
    struct Case { const char* stored; int expected; } cases[] = {
        {"32", 32}, {"-40", -40}, {"+7", 7}, {"0x20", 32}, {"0X20", 32}, {"$20", 32},
        {"$ff", 255}, {"-$10", -16}, {"$FFFFFFFF", -1}, {"0x", 197}, {"$", 197},
        {"abc", 197}, {"", 197}, {"12a", 197}, {"1 2", 197}, {"2147483647", 2147483647},
        {"2147483648", 197}, {"-2147483648", -2147483647 - 1}, {"0x1G", 197}, {"00x20", 197},
    };
    for (const auto& c : cases) {
        TMemoryProfile profile;
        profile.Values["Left"] = c.stored;
        EXPECT_EQ(ReadInteger(profile, "Left", 197), c.expected) << "stored '" << c.stored << "'";
    }
}

TEST(SettingsValues, BooleanAndStringRules)
{
    // A flag is false when its number is zero, in hex too. The default passed here is true, so
    // text that is no number yields true, even the word "false".
    struct Case { const char* stored; bool expected; } cases[] = {
        {"0", false}, {"1", true}, {"2", true}, {"-1", true}, {"0x0", false},
        {"", true}, {"yes", true}, {"false", true},
    };
    for (const auto& c : cases) {
        TMemoryProfile profile;
        profile.Values["StayOnTop"] = c.stored;
        EXPECT_EQ(ReadBool(profile, "StayOnTop", true), c.expected) << "stored '" << c.stored << "'";
    }

    TMemoryProfile profile;
    profile.Values["Switches"] = "";
    // A stored text is cut to 1023 characters on reading, so the last 477 of these 1500 are lost.
    profile.Values["Image"] = std::string(1500, 'x');
    EXPECT_EQ(ReadString(profile, "Switches", "--standard"), "") << "an empty value is not absent";
    EXPECT_EQ(ReadString(profile, "Encoder", "mppenc.exe"), "mppenc.exe");
    EXPECT_EQ(ReadString(profile, "Image", ""), std::string(1023, 'x'));
}

TEST(Settings, LoadWithoutFileGivesDefaultsAndKeepsPosition)
{
    TMemoryProfile profile;
    TWindow window;
    TOptions options;
    // Two fields start away from their defaults, which shows that loading overwrites them when the
    // key is absent instead of leaving them as they were.
    options.Encoder = "changed";
    options.StayOnTop = false;
    LoadSettings(profile, window, options);

    // Both setters run once, left before top, even though no position is stored.
    EXPECT_EQ(window.Moves, (std::vector<std::string>{"left", "top"}));
    EXPECT_EQ(window.FLeft, 197);
    EXPECT_EQ(window.FTop, 112);
    EXPECT_EQ(options.Encoder, "mppenc.exe");
    EXPECT_EQ(options.Decoder, "mppdec16.exe");
    EXPECT_EQ(options.Switches, "--standard");
    EXPECT_EQ(options.DecoderSwitches, "");
    EXPECT_EQ(options.Image, "");
    EXPECT_EQ(options.OutputDir, "");
    EXPECT_TRUE(options.StayOnTop);
    EXPECT_FALSE(options.Minimize);
    EXPECT_FALSE(options.DeleteSource);
    EXPECT_FALSE(options.Parallel) << "an older file without the key runs one at a time";
    EXPECT_FALSE(options.ReplayGain) << "an older file without the key writes no gain";
    EXPECT_FALSE(options.SkipExisting) << "an older file without the key converts every file";
}

TEST(Settings, LoadReadsEveryKey)
{
    TMemoryProfile profile;
    // The values differ from the defaults, so a key that was skipped or misspelt would show up
    // below. Top also proves that positions take hex: 0x40 is 64.
    profile.Values = {{"Left", "-30"}, {"Top", "0x40"}, {"Encoder", "C:\\t\\enc.exe"},
                      {"Decoder", "dec.exe"}, {"Switches", "--quality 4"},
                      {"DecoderSwitches", "--prev"}, {"Image", "C:\\p.bmp"},
                      {"OutputDir", "D:\\out"}, {"StayOnTop", "0"}, {"Minimize", "1"},
                      {"DeleteSource", "1"}, {"Parallel", "1"}, {"ReplayGain", "1"},
                      {"SkipExisting", "1"}};
    TWindow window;
    TOptions options;
    LoadSettings(profile, window, options);
    EXPECT_EQ(window.FLeft, -30);
    EXPECT_EQ(window.FTop, 64);
    EXPECT_EQ(options.Encoder, "C:\\t\\enc.exe");
    EXPECT_EQ(options.Decoder, "dec.exe");
    EXPECT_EQ(options.Switches, "--quality 4");
    EXPECT_EQ(options.DecoderSwitches, "--prev");
    EXPECT_EQ(options.Image, "C:\\p.bmp");
    EXPECT_EQ(options.OutputDir, "D:\\out");
    EXPECT_FALSE(options.StayOnTop);
    EXPECT_TRUE(options.Minimize);
    EXPECT_TRUE(options.DeleteSource);
    EXPECT_TRUE(options.Parallel);
    EXPECT_TRUE(options.ReplayGain);
    EXPECT_TRUE(options.SkipExisting);
}

TEST(Settings, SaveWritesFourteenKeysInOrderAndStopsAtAFailedWrite)
{
    TWindow window;
    window.FLeft = -5;
    TOptions options;
    options.DeleteSource = true;
    TMemoryProfile profile;
    SaveSettings(profile, window, options);
    EXPECT_EQ(profile.Written,
              (std::vector<std::string>{"Left=-5", "Top=112", "Encoder=mppenc.exe",
                                        "Decoder=mppdec16.exe", "Switches=--standard",
                                        "DecoderSwitches=", "Image=", "OutputDir=",
                                        "StayOnTop=1", "Minimize=0", "DeleteSource=1", "Parallel=0", "ReplayGain=0",
                                        "SkipExisting=0"}));

    TMemoryProfile failing;
    failing.FailKey = "Switches";
    // The exception leaves SaveSettings at the fifth key. The four writes before it stay done, and
    // no later key is tried.
    EXPECT_THROW(SaveSettings(failing, window, options), std::runtime_error);
    EXPECT_EQ(failing.Written,
              (std::vector<std::string>{"Left=-5", "Top=112", "Encoder=mppenc.exe",
                                        "Decoder=mppdec16.exe"}));
}

TEST(IniText, CreatesFileOnFirstWriteAndRoundTrips)
{
    const auto dir = TempDir();
    const auto path = (dir / "Quorvane.ini").string();
    TWindow window;
    window.FLeft = 10;
    TOptions saved;
    // The default is "--standard", so an empty text can come back only if the file's empty entry
    // counts as present.
    saved.Switches = "";
    saved.OutputDir = "D:\\";
    {
        TIniText ini(path);
        SaveSettings(ini, window, saved);
    }
    EXPECT_EQ(ReadAll(path),
              "[Options]\r\nLeft=10\r\nTop=112\r\nEncoder=mppenc.exe\r\nDecoder=mppdec16.exe\r\n"
              "Switches=\r\nDecoderSwitches=\r\nImage=\r\nOutputDir=D:\\\r\nStayOnTop=1\r\n"
              "Minimize=0\r\nDeleteSource=0\r\nParallel=0\r\nReplayGain=0\r\nSkipExisting=0\r\n");

    // A new object on the same path, so the values have to come from the file and not from what
    // the writer held.
    TIniText ini(path);
    TWindow loadedWindow;
    TOptions loaded;
    LoadSettings(ini, loadedWindow, loaded);
    EXPECT_EQ(loadedWindow.FLeft, 10);
    EXPECT_EQ(loaded.Switches, "") << "a stored empty value is not replaced by the default";
    EXPECT_EQ(loaded.OutputDir, "D:\\");
}

TEST(IniText, MatchesNamesWithoutCaseAndUpdatesInPlace)
{
    const auto dir = TempDir();
    const auto path = (dir / "q.ini").string();
    {
        std::ofstream out(path, std::ios::binary);
        // The input has bare "\n" endings, a Left in another section, and blanks around the name
        // and value, so a lookup must respect the section and trim.
        out << "[Other]\nLeft=1\n\n[options]\n  left = 5 \nExtra=x\n\n[Last]\nA=b\n";
    }
    TIniText ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Left", "?"), "5");
    EXPECT_EQ(ini.ReadString("Options", "Top", "?"), "?");
    ini.WriteString("Options", "LEFT", "7");
    ini.WriteString("Options", "Top", "8");
    // The first write rewrites the whole file with "\r\n". LEFT replaces the old line where it
    // stood and in the caller's spelling, while the new Top goes after Extra, ahead of the blank
    // line that ends the section. The header keeps its lower case.
    EXPECT_EQ(ReadAll(path),
              "[Other]\r\nLeft=1\r\n\r\n[options]\r\nLEFT=7\r\nExtra=x\r\nTop=8\r\n\r\n"
              "[Last]\r\nA=b\r\n");
}

TEST(IniText, WriteToUnwritablePathThrowsWithThePath)
{
    const auto dir = TempDir();
    const auto path = (dir / "Quorvane.ini");
    std::filesystem::create_directory(path); // a folder cannot be written as a file
    TIniText ini(path.string());
    try {
        ini.WriteString("Options", "Left", "1");
        // Reached only if the write returns normally; without it a silent failure to write would
        // pass the test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
    }
}

TEST(SettingsValues, ValuesWithBlanksOrQuotesAtTheirEndsReadBackAsTheyWere)
{
    // Quotes are added when a value starts or ends with a blank, or when it starts and ends with
    // the same quote mark, since reading would strip those. A lone quote or a mismatched pair is
    // stored bare.
    struct Case { const char* value; const char* stored; } cases[] = {
        {"--standard", "--standard"},
        {"\"a\" \"b\"", "\"\"a\" \"b\"\""},
        {"'x'", "\"'x'\""},
        {" lead", "\" lead\""},
        {"trail\t", "\"trail\t\""},
        {"\"", "\""},
        {"'a\"", "'a\""},
        {"\"half", "\"half"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileValue(c.value), c.stored) << c.value;
        EXPECT_EQ(StoredValue(ProfileValue(c.value)), c.value) << c.value;
    }
    // Outer blanks go first, then one pair of matching quotes.
    EXPECT_EQ(StoredValue("  'q'  "), "q") << "as the system reads a value";

    // The whole way through a settings file.
    const auto dir = TempDir();
    const auto path = (dir / "Quorvane.ini").string();
    TWindow window;
    TOptions saved;
    // Stored bare, this would lose its outer quotes on loading and come back as a" "b, so it needs
    // the extra pair that saving adds.
    saved.Switches = "\"a\" \"b\"";
    saved.DecoderSwitches = " --prev ";
    {
        TIniText ini(path);
        SaveSettings(ini, window, saved);
    }
    TIniText ini(path);
    TOptions loaded;
    LoadSettings(ini, window, loaded);
    EXPECT_EQ(loaded.Switches, saved.Switches);
    EXPECT_EQ(loaded.DecoderSwitches, saved.DecoderSwitches);
}
