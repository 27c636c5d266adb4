// The settings file through the system's profile-string calls.
#include "Support.h"
#include "options/Settings.h"
#include "options/WinProfile.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// Checks the settings file as it lands on disk: the tests write raw text or save through
// TWinProfile, then compare what LoadSettings, ReadString and the file's own bytes give back.
// TWindow stands in for the placed window and only holds the two coordinates that loading and
// saving pass through IPlacedWindow. The files live in folders from NewTempDir. Where a save must
// be read back by something else, the first profile sits in its own block, so it is gone before
// the file is opened again.
struct TWindow : IPlacedWindow {
    // The tests expect these very numbers where the file gives no usable Left or Top, so a change
    // here also changes the expected 197 and 112 below.
    int L = 197, T = 112;
    int Left() const override { return L; }
    int Top() const override { return T; }
    void SetLeft(int v) override { L = v; }
    void SetTop(int v) override { T = v; }
};
} // namespace

TEST(WinProfile, FirstSaveCreatesTheFileWithEveryKeyInOrder)
{
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    TWindow window;
    TOptions options;
    {
        TWinProfile profile(path);
        LoadSettings(profile, window, options); // no file: defaults
        EXPECT_EQ(window.L, 197);
        EXPECT_EQ(options.Encoder, "mppenc.exe");
        window.L = -20;
        // An empty value must still be written as a key with nothing after the equals sign, not
        // left out.
        options.DecoderSwitches = "";
        SaveSettings(profile, window, options);
    }
    // Comparing the whole file pins the key order, the CRLF line ends and flags written as 1 or 0.
    // Left shows the changed -20, Top the untouched 112.
    EXPECT_EQ(test::ReadFile(path),
              "[Options]\r\nLeft=-20\r\nTop=112\r\nEncoder=mppenc.exe\r\nDecoder=mppdec16.exe\r\n"
              "Switches=--standard\r\nDecoderSwitches=\r\nImage=\r\nOutputDir=\r\nStayOnTop=1\r\n"
              "Minimize=0\r\nDeleteSource=0\r\nParallel=0\r\nReplayGain=0\r\nSkipExisting=0\r\n");
}

TEST(WinProfile, ReadsEmptyValuesHexAndLongValuesAsTheRulesSay)
{
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    // 0x20 is read as hex, giving 32, while $-1 is no valid number and leaves Top at 112. Minimize
    // is 0 by default, so its 2 shows that a number other than 1 also counts as on.
    test::WriteFile(path, "[Options]\r\nLeft=0x20\r\nTop=$-1\r\nSwitches=\r\nStayOnTop=yes\r\nMinimize=2\r\n"
                          "Image=" + std::string(1500, 'i') + "\r\n");
    TWinProfile profile(path);
    TWindow window;
    TOptions options;
    LoadSettings(profile, window, options);
    EXPECT_EQ(window.L, 32);
    EXPECT_EQ(window.T, 112);
    // The key is present but empty, and that wins over the default --standard.
    EXPECT_EQ(options.Switches, "");
    EXPECT_EQ(options.DecoderSwitches, "");
    EXPECT_TRUE(options.StayOnTop);
    EXPECT_TRUE(options.Minimize);
    // Of the 1500 characters the first 1023 are kept: a value that is too long is cut, not
    // rejected.
    EXPECT_EQ(options.Image, std::string(1023, 'i'));
}

// The section is read whole; each value must come out as the system's own
// per-key call gives it.
TEST(WinProfile, GivesEachKeyAsThePerKeyCallDoes)
{
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    // Each line is an awkward case: another section first, odd letter case, blanks and tabs round
    // a value, Left given twice, paired and unpaired quotes, a key without an equals sign, a
    // second equals sign inside a value, and a second [Options] section.
    test::WriteFile(path, "; a comment\r\n[Other]\r\nLeft=99\r\n"
                          "[options]\r\n  Left  =  7  \r\nleft=8\r\nTOP=\"12\"\r\nEncoder='C:\\a b.exe'\r\n"
                          "Decoder=\"unmatched\r\nSwitches=\"\"\r\nImage\r\n;OutputDir=commented\r\n"
                          "DecoderSwitches=a=b\r\nMinimize=\t1\t\r\nDeleteSource=\r\n"
                          "[Options]\r\nStayOnTop=0\r\n");
    TWinProfile profile(path);
    // OutputDir stands only in a comment line and Missing nowhere, so both test the default.
    for (const char* key : {"Left", "Top", "Encoder", "Decoder", "Switches", "Image", "OutputDir",
                            "DecoderSwitches", "Minimize", "DeleteSource", "StayOnTop", "Missing"}) {
        // One more than the longest value, for the terminating null, which the returned length
        // leaves out.
        wchar_t buffer[kMaxValueLength + 1];
        const DWORD length = ::GetPrivateProfileStringW(L"Options", Widen(key).c_str(), L"(default)", buffer,
                                                        kMaxValueLength + 1, Widen(path).c_str());
        EXPECT_EQ(profile.ReadString("Options", key, "(default)"), Narrow(std::wstring_view(buffer, length)))
            << key;
    }
    EXPECT_EQ(profile.ReadString("OTHER", "left", ""), "99") << "another section";
    // The section has already been read by now, so a value kept from before the write would show
    // up here as a wrong answer.
    profile.WriteString("Options", "Left", "3");
    EXPECT_EQ(profile.ReadString("Options", "Left", ""), "3") << "read again after a write";
}

TEST(WinProfile, UnwritableFileRaisesTheErrorWithThePath)
{
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    ::CreateDirectoryA(path.c_str(), nullptr); // a folder cannot be written as a file
    // Built outside the try block: opening a profile on a bad path must not throw, only saving
    // must.
    TWinProfile profile(path);
    TWindow window;
    TOptions options;
    try {
        SaveSettings(profile, window, options);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

TEST(WinProfile, TheFileStaysInTheAnsiCodePage)
{
    // "café" and "曲" in our UTF-8; the file holds the code page's byte for é.
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    TWinProfile profile(path);
    // The two UTF-8 bytes C3 A9 must become the single byte E9 in the file, and turn back into two
    // when read.
    profile.WriteString("Options", "Image", "C:\\caf\xC3\xA9.bmp");
    EXPECT_EQ(test::ReadFile(path), "[Options]\r\nImage=C:\\caf\xE9.bmp\r\n");
    EXPECT_EQ(profile.ReadString("Options", "Image", ""), "C:\\caf\xC3\xA9.bmp");
}

TEST(WinProfile, PlacesForTheSettingsFile)
{
    TWinSettingsPlaces places;
    EXPECT_EQ(places.BesideProgram(), test::ExeDir() + "Quorvane.ini");
    const std::string user = places.UserFile();
    EXPECT_TRUE(user.ends_with("\\Quorvane\\Quorvane.ini")) << user;
    EXPECT_NE(user.find("AppData"), std::string::npos) << user;

    const std::string dir = test::NewTempDir();
    const std::string missing = dir + "\\Quorvane.ini";
    // The file does not exist yet, so this asks whether it could be created.
    EXPECT_TRUE(places.Writable(missing));
    EXPECT_FALSE(test::Exists(missing)) << "the probe leaves nothing behind";
    test::WriteFile(missing, "[Options]\r\nLeft=5\r\n");
    EXPECT_TRUE(places.Writable(missing));
    EXPECT_EQ(test::ReadFile(missing), "[Options]\r\nLeft=5\r\n");
    const std::string folder = dir + "\\in the way.ini";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    EXPECT_FALSE(places.Writable(folder));
    EXPECT_FALSE(places.Writable(dir + "\\no such folder\\Quorvane.ini"));
}

TEST(WinProfile, QuotedAndBlankEdgedValuesRoundTripAndAUtf16FileKeepsWorking)
{
    const std::string path = test::NewTempDir() + "\\Quorvane.ini";
    TWindow window;
    TOptions saved;
    // The system's read call strips one pair of outer quotes and the blanks at the edges. Without
    // extra care in writing, "a" "b" would come back as a" "b and the leading blank of --prev
    // would be lost.
    saved.Switches = "\"a\" \"b\"";
    saved.DecoderSwitches = " --prev";
    saved.Image = "'C:\\p.bmp'";
    {
        TWinProfile profile(path);
        SaveSettings(profile, window, saved);
    }
    TWinProfile profile(path);
    TOptions loaded;
    LoadSettings(profile, window, loaded);
    EXPECT_EQ(loaded.Switches, saved.Switches);
    EXPECT_EQ(loaded.DecoderSwitches, saved.DecoderSwitches);
    EXPECT_EQ(loaded.Image, saved.Image);

    // A file someone saved as UTF-16, with its byte-order mark: read, and written to, as before.
    const std::string wide = test::NewTempDir() + "\\Quorvane.ini";
    const std::wstring text = L"\xFEFF[Options]\r\nLeft=40\r\nSwitches=--\x66F2\r\nEncoder=enc.exe\r\n";
    // A wchar_t is two bytes on Windows, so the text goes out as raw UTF-16 with its mark first.
    test::WriteFile(wide, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    {
        TWinProfile utf16(wide);
        TOptions options;
        LoadSettings(utf16, window, options);
        EXPECT_EQ(window.L, 40);
        // These three bytes are U+66F2 in UTF-8.
        EXPECT_EQ(options.Switches, "--\xE6\x9B\xB2");
        EXPECT_EQ(options.Encoder, "enc.exe");
        utf16.WriteString("Options", "Top", "9");
    }
    TWinProfile again(wide);
    EXPECT_EQ(again.ReadString("Options", "Top", ""), "9");
    // Adding Top must not have turned the file into code-page text, which could lose this
    // character.
    EXPECT_EQ(again.ReadString("Options", "Switches", ""), "--\xE6\x9B\xB2");
}
