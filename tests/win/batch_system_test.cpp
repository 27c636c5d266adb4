// The batch's Windows side against real processes: the stand-in tool
// beside this exe records how it was started.
#include "Support.h"
#include "batch/Batch.h"
#include "batch/WinBatchSystem.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TRun {
    unsigned long long Start = 0, End = 0;
    int Show = -1;
    std::string CommandLine;
};

std::vector<TRun> ReadLog(const std::string& path)
{
    std::vector<TRun> runs;
    const std::string text = test::ReadFile(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        TRun run;
        char show[16] = {};
        if (std::sscanf(line.c_str(), "%llu %llu show=%15s", &run.Start, &run.End, show) == 3) {
            run.Show = std::atoi(show);
            run.CommandLine = line.substr(line.find(" cmd=") + 5);
            runs.push_back(run);
        }
        pos = end + 1;
    }
    return runs;
}

int ticks;
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }

BOOL CALLBACK CloseIfDialog(HWND window, LPARAM)
{
    char cls[16] = {};
    ::GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == "#32770" && ::IsWindowVisible(window))
        ::PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

void CALLBACK CloseShellBoxes(HWND, UINT, UINT_PTR, DWORD)
{
    ::EnumThreadWindows(::GetCurrentThreadId(), &CloseIfDialog, 0);
}

// A view that keeps the batch's messages and answers No to the warning.
class TQuietView : public IBatchView {
public:
    std::vector<std::string> Messages;
    TAnswer AskDeleteSourceWarning(const std::string&, const std::string&) override { return TAnswer::No; }
    void ShowInformation(const std::string& text, const std::string&) override { Messages.push_back(text); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void DeleteSourceTurnedOff() override {}
    void ShowRunning() override {}
    void ShowIdle() override {}
    void ShowProgress(const TBatchProgress&) override {}
    void ShowBatchEnded() override {}
};

class BatchSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = test::NewTempDir();
        Log = Dir + "\\standin.log";
        ::SetEnvironmentVariableA("QV_STANDIN_LOG", Log.c_str());
        ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", nullptr);
        ::SetEnvironmentVariableA("QV_STANDIN_EXIT", nullptr);
        ::SetEnvironmentVariableA("QV_STANDIN_OUTPUT", nullptr);
    }

    std::string Dir, Log;
    std::string Standin = test::ExeDir() + "standin.exe";
    TWinBatchSystem System{[] { return HWND{}; }, [] {
                               MSG msg;
                               if (::GetMessageA(&msg, nullptr, 0, 0) <= 0)
                                   return false; // a quit
                               ::DispatchMessageA(&msg);
                               return true;
                           }};
};

} // namespace

TEST_F(BatchSystemTest, ToolGetsTheParametersAsTheyAreAndIsWaitedFor)
{
    const std::string params[] = {
        " --standard \"" + Dir + "\\a b.wav\" \"" + Dir + "\\a b.mpc\"",
        "  \"" + Dir + "\\x.mpc\" \"" + Dir + "\\x.wav\"", // empty switches: two spaces
    };
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "700");
    // A timer that must keep firing while the tool runs.
    ticks = 0;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &CountTick);
    for (const auto& p : params) {
        const ULONGLONG before = ::GetTickCount64();
        ticks = 0;
        const TExecResult result = System.ExecAppWait(Standin, p, false, {});
        EXPECT_TRUE(result.Launched);
        EXPECT_TRUE(result.Exited);
        EXPECT_EQ(result.ExitCode, 0u);
        EXPECT_GE(::GetTickCount64() - before, 700u) << "returned before the tool ended";
        EXPECT_GE(ticks, 3) << "the timer was not served during the wait";
    }
    ::KillTimer(nullptr, timer);

    const auto runs = ReadLog(Log);
    ASSERT_EQ(runs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& cmd = runs[i].CommandLine;
        EXPECT_TRUE(cmd.ends_with(params[i])) << "command line: [" << cmd << "]";
        EXPECT_NE(cmd.find("standin.exe"), std::string::npos) << cmd;
        EXPECT_EQ(runs[i].Show, SW_SHOWNORMAL);
    }
    EXPECT_GE(runs[1].Start, runs[0].End) << "the second run started before the first ended";
}

TEST_F(BatchSystemTest, ExitCodeAndMinimisedStateArePassedOn)
{
    ::SetEnvironmentVariableA("QV_STANDIN_EXIT", "3");
    const TExecResult result = System.ExecAppWait(Standin, " \"i\" \"o\"", true, {});
    EXPECT_TRUE(result.Exited);
    EXPECT_EQ(result.ExitCode, 3u);
    const auto runs = ReadLog(Log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Show, SW_SHOWMINIMIZED);
}

TEST_F(BatchSystemTest, ProgramsThatCannotStartAreNotLaunched)
{
    // The shell says why in a box of its own; a timer closes it, as a user would.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 200, &CloseShellBoxes);
    const std::string notExe = Dir + "\\text.exe";
    test::WriteFile(notExe, "this is not a program");
    for (const std::string& program : {Dir + "\\missing.exe", notExe}) {
        const TExecResult result = System.ExecAppWait(program, " \"i\" \"o\"", false, {});
        EXPECT_FALSE(result.Launched) << program;
        EXPECT_FALSE(result.Exited) << program;
    }
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(ReadLog(Log).size(), 0u);
}

TEST_F(BatchSystemTest, ShutdownStopsTheWaitButNotTheTool)
{
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "1500");
    ::PostQuitMessage(0);
    const ULONGLONG before = ::GetTickCount64();
    const TExecResult result = System.ExecAppWait(Standin, " \"" + Dir + "\\in.wav\" \"" + Dir + "\\out.mpc\"", false, {});
    EXPECT_TRUE(result.Launched);
    EXPECT_TRUE(result.Abandoned);
    EXPECT_FALSE(result.Exited);
    EXPECT_LT(::GetTickCount64() - before, 1200u);
    EXPECT_TRUE(test::PumpUntil([&] { return ReadLog(Log).size() == 1; }, 10000)) << "the tool did not finish";
    EXPECT_EQ(test::ReadFile(Dir + "\\out.mpc").substr(0, 4), "MPCK");
}

TEST_F(BatchSystemTest, RecycleFileMovesTheFileToTheTrash)
{
    // The test runner points XDG_DATA_HOME at a folder of its own.
    ASSERT_NE(test::Env("XDG_DATA_HOME"), "");
    ::CreateDirectoryA(test::FromUnix(test::Env("XDG_DATA_HOME")).c_str(), nullptr);
    const std::string trash = test::FromUnix(test::Env("XDG_DATA_HOME")) + "\\Trash\\files\\";
    const std::string name = "recycled-" + std::to_string(::GetTickCount64()) + ".wav"; // new in the trash too
    const std::string path = Dir + "\\" + name;
    test::WriteFile(path, "RIFF source");
    EXPECT_TRUE(System.RecycleFile(path));
    EXPECT_FALSE(test::Exists(path));
    EXPECT_EQ(test::ReadFile(trash + name), "RIFF source");
}

TEST_F(BatchSystemTest, FilesAndPaths)
{
    const std::string file = Dir + "\\Song.WAV";
    test::WriteFile(file, "RIFFdata");
    EXPECT_TRUE(System.FileExists(file));
    EXPECT_FALSE(System.FileExists(Dir));
    EXPECT_TRUE(System.DirectoryExists(Dir));
    EXPECT_FALSE(System.DirectoryExists(file));
    EXPECT_TRUE(System.SamePath(file, Dir + "\\song.wav"));
    EXPECT_TRUE(System.SamePath(file, Dir + "\\sub\\..\\SONG.wav"));
    EXPECT_TRUE(System.SamePath(file, Dir + "\\\\Song.WAV")) << "a doubled backslash names the same file";
    EXPECT_FALSE(System.SamePath(file, Dir + "\\Song.mpc"));
    EXPECT_EQ(System.ReadHead(file, 4), "RIFF");
    EXPECT_EQ(System.ReadHead(Dir + "\\none", 4), "");
    const TFileStamp stamp = System.Stamp(file);
    EXPECT_TRUE(stamp.Exists);
    EXPECT_EQ(stamp.Size, 8u);
    EXPECT_NE(stamp.WriteTime, 0u);
    EXPECT_FALSE(System.Stamp(Dir).Exists);
}

// The whole per-file loop for real: folders made, tool run, sources recycled.
TEST_F(BatchSystemTest, BatchConvertsRealFilesIntoANewOutputFolder)
{
    TQuietView view;
    TOptions options;
    options.Encoder = Standin;
    options.OutputDir = Dir + "\\out\\new\\";
    options.DeleteSource = true;
    const std::string a = Dir + "\\a.wav", b = Dir + "\\b.WAV";
    test::WriteFile(a, "RIFF a");
    test::WriteFile(b, "RIFF b");
    TBatch batch(options, view, System);
    batch.FilesDropped({a, b});

    EXPECT_EQ(view.Messages, std::vector<std::string>{});
    EXPECT_EQ(test::ReadFile(Dir + "\\out\\new\\a.mpc").substr(0, 4), "MPCK");
    EXPECT_EQ(test::ReadFile(Dir + "\\out\\new\\b.mpc").substr(0, 4), "MPCK");
    EXPECT_FALSE(test::Exists(a));
    EXPECT_FALSE(test::Exists(b));

    // A tool that exits 0 without writing its output fails, and keeps the source.
    ::SetEnvironmentVariableA("QV_STANDIN_OUTPUT", "none");
    const std::string c = Dir + "\\c.wav";
    test::WriteFile(c, "RIFF c");
    batch.FilesDropped({c});
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Encoding failed!"});
    EXPECT_TRUE(test::Exists(c));
}

TEST_F(BatchSystemTest, NamesOutsideTheCodePage)
{
    // 曲 is outside the code page; é inside it.
    const std::string song = Dir + "\\\xE6\x9B\xB2 01.wav";
    test::WriteFile(song, "RIFF song");
    EXPECT_TRUE(System.FileExists(song));
    EXPECT_FALSE(System.ToolCanTake(song));
    EXPECT_TRUE(System.ToolCanTake(Dir + "\\caf\xC3\xA9.wav"));
    const std::string shortName = System.ShortPath(song);
    ASSERT_FALSE(shortName.empty());
    EXPECT_TRUE(System.ToolCanTake(shortName)) << shortName;
    EXPECT_EQ(System.ReadHead(shortName, 4), "RIFF");

    const std::string link = Dir + "\\~Quorvane.wav";
    EXPECT_TRUE(System.MakeHardLink(link, song));
    EXPECT_EQ(test::ReadFile(link), "RIFF song");
    EXPECT_TRUE(System.RemoveFile(link));
    EXPECT_TRUE(test::Exists(song)) << "removing the link keeps the file";

    const std::string other = Dir + "\\other.wav";
    test::WriteFile(other, "RIFF other");
    EXPECT_FALSE(System.RenameFile(other, song)) << "a rename never replaces a file";
    EXPECT_EQ(test::ReadFile(song), "RIFF song");
    EXPECT_TRUE(System.RenameFile(other, Dir + "\\\xE2\x9C\x93.wav"));
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE2\x9C\x93.wav"), "RIFF other");
}

TEST_F(BatchSystemTest, TheToolGetsNamesItCanTakeAndTheResultItsRealName)
{
    TQuietView view;
    TOptions options;
    options.Encoder = Standin;
    const std::string song = Dir + "\\\xE6\x9B\xB2 01.wav", naive = Dir + "\\na\xC3\xAFve \xE2\x9C\x93.wav";
    test::WriteFile(song, "RIFF song");
    test::WriteFile(naive, "RIFF naive");
    test::WriteFile(Dir + "\\\xE6\x9B\xB2 01.mpc", "MPCK earlier");
    TBatch batch(options, view, System);
    batch.FilesDropped({song, naive});

    EXPECT_EQ(view.Messages, std::vector<std::string>{});
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE6\x9B\xB2 01.mpc"), "MPCK earlier");
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE6\x9B\xB2 01 (2).mpc").substr(0, 4), "MPCK");
    EXPECT_EQ(test::ReadFile(Dir + "\\na\xC3\xAFve \xE2\x9C\x93.mpc").substr(0, 4), "MPCK");
    const auto runs = ReadLog(Log);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs)
        for (const char c : run.CommandLine)
            EXPECT_NE(c, '?') << "a name the tool could not take: " << run.CommandLine;
    // Nothing temporary is left.
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(Widen(Dir + "\\~Quorvane*").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        ::FindClose(find);
}

namespace {
// Sends `size` bytes of `text` to the dispatcher as the encoder would.
LRESULT SendToDispatcher(ULONG_PTR kind, const void* data, DWORD size)
{
    HWND window = ::FindWindowW(nullptr, L"mpcdispatcher");
    if (!window)
        return -1;
    COPYDATASTRUCT copy{kind, size, const_cast<void*>(data)};
    return ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}
} // namespace

TEST(DispatcherWindow, TakesOnlySmallNulEndedTextsOfTheEncodersKindAndOnlyWhileListening)
{
    std::vector<std::string> received;
    TDispatcherWindow dispatcher;
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), -1) << "a dispatcher before any run";
    dispatcher.Listen([&](const std::string& text) { received.push_back(text); });
    ASSERT_NE(dispatcher.Handle(), nullptr);
    EXPECT_FALSE(::IsWindowVisible(dispatcher.Handle()));
    const char stat[] = "#STAT#  37k 61.92x  50.0%#";
    EXPECT_EQ(SendToDispatcher(3, stat, sizeof stat), TRUE);
    EXPECT_EQ(SendToDispatcher(2, stat, sizeof stat), FALSE) << "another kind";
    EXPECT_EQ(SendToDispatcher(3, stat, sizeof stat - 1), FALSE) << "no NUL";
    EXPECT_EQ(SendToDispatcher(3, stat, 0), FALSE);
    EXPECT_EQ(SendToDispatcher(3, nullptr, 10), FALSE);
    std::string big(300, 'x');
    EXPECT_EQ(SendToDispatcher(3, big.c_str(), static_cast<DWORD>(big.size() + 1)), FALSE) << "too long";
    std::string limit(255, 'y');
    EXPECT_EQ(SendToDispatcher(3, limit.c_str(), 256), TRUE);
    const char early[] = "#EOF#\0garbage";
    EXPECT_EQ(SendToDispatcher(3, early, sizeof early), TRUE) << "up to the first NUL";

    // Between two files nothing is handled: the next run finds it as it was.
    dispatcher.StopListening();
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), FALSE) << "taken between two runs";
    dispatcher.Listen([&](const std::string& text) { received.push_back(text); });
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), TRUE) << "not found by the next run";

    dispatcher.StopListening();
    EXPECT_TRUE(test::PumpUntil([] { return ::FindWindowW(nullptr, L"mpcdispatcher") == nullptr; }, 2000))
        << "found by its title once the batch handles its messages again";
    COPYDATASTRUCT copy{3, 6, const_cast<char*>("#EOF#")};
    EXPECT_EQ(::SendMessageW(dispatcher.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), FALSE)
        << "taken after the run";
    dispatcher.Listen([&](const std::string& text) { received.push_back(text); });
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), TRUE) << "not found by a later batch";
    dispatcher.StopListening();
    EXPECT_EQ(received, (std::vector<std::string>{"#STAT#  37k 61.92x  50.0%#", std::string(255, 'y'), "#EOF#",
                                                  "#EOF#", "#EOF#"}));
}
