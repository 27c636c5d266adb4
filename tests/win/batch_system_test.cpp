// The batch's Windows side against real processes: the stand-in tool
// beside this exe records how it was started.
#include "Support.h"
#include "batch/Batch.h"
#include "batch/WinBatchSystem.h"
#include "ui/Dialogs.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct TRun {
    unsigned long long Start = 0, End = 0;
    int Show = -1;
    std::string CommandLine;
};

// Cuts the log into lines and keeps those that begin with two numbers and a show= field; other
// lines are skipped, and an empty log gives no runs. The line `5 9 show=4 cmd="x" y` becomes Start
// 5, End 9, Show 4 and the command line `"x" y`.
std::vector<TRun> ReadLog(const std::string& path)
{
    std::vector<TRun> runs;
    const std::string text = test::ReadFile(path);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line break still counts: it reaches to the end of the text, and
        // the step to end + 1 then ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        TRun run;
        char show[16] = {};
        // The width 15 leaves room for the final NUL in the 16 bytes of show.
        if (std::sscanf(line.c_str(), "%llu %llu show=%15s", &run.Start, &run.End, show) == 3) {
            run.Show = std::atoi(show);
            // Taken by position and not by sscanf, whose %s would stop at the first space. The 5
            // is the length of " cmd=", so the spaces that follow stay and the tests can check
            // them.
            run.CommandLine = line.substr(line.find(" cmd=") + 5);
            runs.push_back(run);
        }
        pos = end + 1;
    }
    return runs;
}

// A view that keeps the batch's messages and answers No to the warning.
class TQuietView : public IBatchView {
public:
    // Holds both the information texts and the reports of finished batches, in order of arrival. A
    // test of a good batch expects it to be empty.
    std::vector<std::string> Messages;
    TAnswer AskDeleteSourceWarning(const std::string&, const std::string&) override { return TAnswer::No; }
    void ShowInformation(const std::string& text, const std::string&) override { Messages.push_back(text); }
    void DeleteSourceTurnedOff() override {}
    TAnswer AskDeleteForGood(const std::string&) override { return TAnswer::No; }
    void ShowRunning() override {}
    void ShowIdle() override {}
    void ShowProgress(const TBatchProgress&) override {}
    void ShowBatchEnded() override {}
    void BatchFinished(const std::string& report) override
    {
        // An empty report means there is nothing to tell; keeping it would spoil the comparison
        // with an empty list.
        if (!report.empty())
            Messages.push_back(report);
    }
};

// What the system tells of the processes it started.
class TEvents : public IBatchEvents {
public:
    // Wait with count(), not with operator[]: the latter would add an empty result for a process
    // that is still running, and the wait would then see it as ended.
    std::map<TProcessId, TExitResult> Ended;
    // In order of arrival, with the texts of several processes mixed; a test that wants one run's
    // texts has to pick them out by process.
    std::vector<std::pair<TProcessId, std::string>> Texts;
    // A count and not a flag, so that a second wake for one request shows.
    int Wakes = 0;
    std::map<TExpansionId, TExpansion> Expanded;
    void ProcessEnded(TProcessId process, const TExitResult& result) override { Ended[process] = result; }
    void ExpansionEnded(TExpansionId expansion, TExpansion result) override { Expanded[expansion] = result; }
    std::set<TWorkId> Worked;
    void WorkEnded(TWorkId work) override { Worked.insert(work); }
    void ToolMessage(TProcessId process, const std::string& text) override { Texts.emplace_back(process, text); }
    void Wake() override { ++Wakes; }
};

// Gives a test a new folder, an empty log and a system of its own. Events is declared before
// System on purpose: members are destroyed in reverse order, so the object that SetEvents points
// to outlives the system that calls it.
class BatchSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = test::NewTempDir();
        // The log lies in the test's new folder, so runs of earlier tests can't be counted here.
        Log = Dir + "\\standin.log";
        ::SetEnvironmentVariableA("QV_STANDIN_LOG", Log.c_str());
        // The environment belongs to the whole process, so what an earlier test set would still
        // steer the tool. A null value removes the variable.
        for (const char* name : {"QV_STANDIN_SLEEP_MS", "QV_STANDIN_EXIT", "QV_STANDIN_OUTPUT", "QV_STANDIN_MESSAGES",
                                 "QV_STANDIN_MESSAGE_MS", "QV_STANDIN_CHILD"})
            ::SetEnvironmentVariableA(name, nullptr);
        System.SetEvents(&Events);
    }
    // The parameters are handed on untouched: the caller writes the leading space and the quotes,
    // as in " \"in.wav\" \"out.mpc\"".
    TLaunch Standin(const std::string& parameters, bool minimized = false, bool reports = false) const
    {
        return {StandinPath, parameters, minimized, reports, ""};
    }
    // Pumps instead of blocking on the process, because the end comes in as a window message that
    // this thread must handle. Returns false if the end isn't recorded within ms.
    bool WaitEnded(TProcessId process, DWORD ms = 10000)
    {
        return test::PumpUntil([&] { return Events.Ended.count(process) > 0; }, ms);
    }

    std::string Dir, Log;
    std::string StandinPath = test::ExeDir() + "standin.exe";
    TEvents Events;
    // The first function gives no window. The second fails the test, so an error that reaches the
    // window doesn't go unnoticed.
    TWinBatchSystem System{[] { return HWND{}; }, [] { ADD_FAILURE() << "an error reached the window"; }};
};

// A process handle is signalled once the process has ended, so a wait of 0 ms that times out means
// it is still running. A process that can't be opened counts as ended.
bool ProcessAlive(DWORD pid)
{
    const TOwnedHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

} // namespace

TEST_F(BatchSystemTest, ARunGetsItsParametersAsTheyAreAndItsEndArrivesAsAWindowMessage)
{
    const std::string params[] = {
        " --standard \"" + Dir + "\\a b.wav\" \"" + Dir + "\\a b.mpc\"",
        "  \"" + Dir + "\\x.mpc\" \"" + Dir + "\\x.wav\"", // empty switches: two spaces
    };
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "700");
    const ULONGLONG before = ::GetTickCount64();
    const TProcessId first = System.Launch(Standin(params[0]));
    ::SetEnvironmentVariableA("QV_STANDIN_EXIT", "3");
    const TProcessId second = System.Launch(Standin(params[1], true));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(Events.Ended.empty()) << "Launch waits for nothing";
    // Once both are made, the batch is woken.
    EXPECT_TRUE(System.Launching());
    ASSERT_TRUE(test::PumpUntil([&] { return !System.Launching(); }, 5000));
    EXPECT_GE(Events.Wakes, 1);
    // Only a window message tells of the end: a thread message would be lost in a modal loop.
    ASSERT_TRUE(WaitEnded(first) && WaitEnded(second));
    EXPECT_GE(::GetTickCount64() - before, 700u);
    EXPECT_TRUE(Events.Ended[first].Exited);
    EXPECT_EQ(Events.Ended[first].ExitCode, 0u);
    EXPECT_EQ(Events.Ended[second].ExitCode, 3u);

    auto runs = ReadLog(Log);
    ASSERT_EQ(runs.size(), 2u);
    std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Show < b.Show; });
    EXPECT_TRUE(runs[0].CommandLine.ends_with(params[0])) << runs[0].CommandLine;
    EXPECT_TRUE(runs[1].CommandLine.ends_with(params[1])) << runs[1].CommandLine;
    EXPECT_EQ(runs[0].CommandLine.rfind("\"" + StandinPath + "\"", 0), 0u) << "the program's full path comes first";
    // The console never takes the keyboard.
    EXPECT_EQ(runs[0].Show, SW_SHOWNOACTIVATE);
    EXPECT_EQ(runs[1].Show, SW_SHOWMINNOACTIVE);
}

TEST_F(BatchSystemTest, ARunCanBeGivenACurrentFolderOfItsOwn)
{
    // The stand-in writes its output by a bare name: into its current folder.
    const std::string folder = Dir + "\\albums \xE6\x9B\xB2";
    test::MakeDir(folder);
    TLaunch launch = Standin(" \"in.wav\" \"out.mpc\"");
    launch.Directory = folder;
    const TProcessId run = System.Launch(launch);
    ASSERT_NE(run, 0u);
    ASSERT_TRUE(WaitEnded(run));
    // Both checks are needed: the first finds the file in the given folder, the second rules out a
    // tool that ran in the folder of the exe.
    EXPECT_TRUE(test::Exists(folder + "\\out.mpc"));
    EXPECT_FALSE(test::Exists(test::ExeDir() + "out.mpc"));
}

TEST_F(BatchSystemTest, ProgramsThatCannotStartEndNotStartedInTheSystemsWords)
{
    const std::string notExe = Dir + "\\text.exe";
    test::WriteFile(notExe, "this is not a program");
    for (const std::string& program : {Dir + "\\missing.exe", notExe, Dir}) {
        const TProcessId run = System.Launch({program, " \"i\" \"o\"", false, false, ""});
        ASSERT_NE(run, 0u) << program;
        ASSERT_TRUE(WaitEnded(run)) << program;
        EXPECT_FALSE(Events.Ended[run].Started) << program;
        EXPECT_FALSE(Events.Ended[run].Error.empty()) << program;
        EXPECT_EQ(Events.Ended[run].Error.find("error "), std::string::npos) << "the system's words: " << program;
        EXPECT_FALSE(System.Launching()) << program;
    }
    // Stopped at once, before or after the launcher came to it: it ends, and never runs its course.
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "10000");
    const TProcessId stopped = System.Launch(Standin(" \"" + Dir + "\\in.wav\" \"" + Dir + "\\out.mpc\""));
    System.Stop(stopped);
    ASSERT_TRUE(WaitEnded(stopped));
    EXPECT_EQ(ReadLog(Log).size(), 0u);
}

TEST_F(BatchSystemTest, StopEndsTheRunWithEveryProgramItStarted)
{
    const std::string pidFile = Dir + "\\child.pid";
    ::SetEnvironmentVariableA("QV_STANDIN_CHILD", pidFile.c_str());
    ::SetEnvironmentVariableA("QV_STANDIN_SLEEP_MS", "600000");
    // The tool sleeps for 600000 ms, far longer than the waits below, so within them the run can
    // end only through Stop.
    const TProcessId run = System.Launch(Standin(" \"" + Dir + "\\in.wav\" \"" + Dir + "\\out.mpc\""));
    ASSERT_NE(run, 0u);
    // Waits for content and not just for the file, which can exist for a moment before the id is
    // written to it.
    ASSERT_TRUE(test::PumpUntil([&] { return !test::ReadFile(pidFile).empty(); }, 10000)) << "no helper started";
    const DWORD child = static_cast<DWORD>(std::stoul(test::ReadFile(pidFile)));
    // Without this, a helper that had died by itself would make the check after Stop pass for
    // nothing.
    ASSERT_TRUE(ProcessAlive(child));
    System.Stop(run);
    ASSERT_TRUE(WaitEnded(run, 5000));
    // The helper gets a wait of its own, since it may be gone slightly later than the end of the
    // run is reported.
    EXPECT_TRUE(test::PumpUntil([&] { return !ProcessAlive(child); }, 5000)) << "the helper survived";
    EXPECT_FALSE(test::Exists(Dir + "\\out.mpc"));
}

TEST_F(BatchSystemTest, ARelativeToolNameIsLookedForInTheCurrentFolderThenBesideTheProgram)
{
    const std::string here = Dir + "\\here";
    test::MakeDir(here);
    // Two bytes are enough, as the file is only looked for here and not started.
    test::WriteFile(here + "\\tool.exe", "MZ");
    test::WriteFile(test::ExeDir() + "tool-beside-the-tests.exe", "MZ");
    // Has to stand before SetCurrentDirectoryW, which changes the folder for the whole process and
    // so for the tests that follow.
    const TKeepCurrentDirectory keep;
    ::SetCurrentDirectoryW(Widen(here).c_str());
    EXPECT_EQ(System.FindProgram("tool.exe"), here + "\\tool.exe");
    EXPECT_EQ(System.FindProgram(".\\tool.exe"), here + "\\tool.exe");
    EXPECT_EQ(System.FindProgram(here + "\\tool.exe"), here + "\\tool.exe");
    // Not in the current folder: beside the program, for a start from Send To.
    EXPECT_EQ(System.FindProgram("tool-beside-the-tests.exe"), test::ExeDir() + "tool-beside-the-tests.exe");
    test::WriteFile(here + "\\tool-beside-the-tests.exe", "MZ");
    EXPECT_EQ(System.FindProgram("tool-beside-the-tests.exe"), here + "\\tool-beside-the-tests.exe")
        << "the current folder first";
    // A full path is taken at its word: a file of the same name beside the program doesn't stand
    // in for it.
    EXPECT_EQ(System.FindProgram("C:\\nowhere\\tool-beside-the-tests.exe"), std::nullopt);
    // Joined to a folder, an empty name would give the folder itself, so it must find nothing.
    EXPECT_EQ(System.FindProgram(""), std::nullopt);
    EXPECT_EQ(System.FindProgram(here), std::nullopt) << "a folder is no program";
    ::DeleteFileW(Widen(test::ExeDir() + "tool-beside-the-tests.exe").c_str());
}

// A reservation lasts as long as the returned object lives. It is refused to a second caller
// whether that is the same system or another one, and whichever way the same path is spelled.
TEST_F(BatchSystemTest, ANameIsHeldByOneRunOfAnyCopyUntilItIsFinished)
{
    const std::string out = Dir + "\\Song.mpc";
    // Must be kept in a variable: a result that is dropped at once gives the name back at the end
    // of its statement, as in the check of "Song (2).mpc".
    auto held = System.Reserve(out);
    ASSERT_TRUE(held);
    EXPECT_FALSE(System.Reserve(out));
    EXPECT_FALSE(System.Reserve(Dir + "\\SONG.MPC")) << "names compare as the system compares them";
    // The path is compared after ".." has been resolved; the folder "sub" doesn't exist and
    // needn't.
    EXPECT_FALSE(System.Reserve(Dir + "\\sub\\..\\song.mpc"));
    EXPECT_TRUE(System.Reserve(Dir + "\\Song (2).mpc"));
    // Another copy sees the same kernel object.
    TWinBatchSystem other{[] { return HWND{}; }, [] {}};
    EXPECT_FALSE(other.Reserve(out));
    // Gives the name up, as a finished run does; only now can the other system take it.
    held.reset();
    EXPECT_TRUE(other.Reserve(out));
    EXPECT_EQ(TWinBatchSystem::ReservationName(L"C:\\a\\b.mpc"), TWinBatchSystem::ReservationName(L"c:\\A\\B.MPC"));
    EXPECT_EQ(TWinBatchSystem::ReservationName(L"").rfind(L"Local\\Quorvane.out.", 0), 0u);
    // A path of one character still gives 16 characters after the prefix, so the length of the
    // name doesn't grow with that of the path.
    EXPECT_EQ(TWinBatchSystem::ReservationName(L"x").size(), std::wstring(L"Local\\Quorvane.out.").size() + 16);
}

namespace {
// Takes the mutex, tells the test so through the event, and keeps it for half a second. It runs on
// a thread of its own because Windows lets the thread that owns a mutex take it again: held by the
// test's own thread, it would refuse nothing.
DWORD WINAPI HoldForAWhile(LPVOID event)
{
    // Opens the mutex if it exists and makes it otherwise. FALSE asks for no ownership yet; the
    // wait that follows gets it in both cases.
    const TOwnedHandle mutex(::CreateMutexW(nullptr, FALSE, L"Local\\Quorvane.dispatcher"));
    ::WaitForSingleObject(mutex.Get(), INFINITE);
    ::SetEvent(event);
    ::Sleep(500);
    ::ReleaseMutex(mutex.Get());
    return 0;
}
} // namespace

TEST_F(BatchSystemTest, TheDispatcherIsHeldApartFromOtherCopies)
{
    // Another thread owns the mutex as another copy would.
    const TOwnedHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The thread uses the event's handle, so the event has to outlive its use there. The test
    // waits for the thread before it leaves.
    const TOwnedHandle thread(::CreateThread(nullptr, 0, &HoldForAWhile, held.Get(), 0, nullptr));
    ::WaitForSingleObject(held.Get(), 5000);
    // The event has been set, so the mutex is surely owned by the other thread and the refusal
    // doesn't depend on timing.
    EXPECT_FALSE(System.HoldDispatcher());
    ::WaitForSingleObject(thread.Get(), 5000);
    EXPECT_TRUE(System.HoldDispatcher());
    System.ReleaseDispatcher(0);
    // Holding it again after the release must work, or no second encoder could be started.
    EXPECT_TRUE(System.HoldDispatcher());
    System.ReleaseDispatcher(0);
}

TEST_F(BatchSystemTest, EachEncoderReportsToItsOwnWindowWhichBearsTheTitleOnlyUntilItsFirstReport)
{
    ::SetEnvironmentVariableA("QV_STANDIN_MESSAGES", "#START#MP+ v1.30.1 --stable-- SV8|#STAT# 365k 26.12x  10.0%#");
    ::SetEnvironmentVariableA("QV_STANDIN_MESSAGE_MS", "300");
    // The dispatcher is taken before the launch, so that the encoder finds the window meant for it
    // and not that of another copy.
    ASSERT_TRUE(System.HoldDispatcher());
    // The last argument asks for reports. The tool sends the parts between the | signs as separate
    // messages, 300 ms apart, which leaves time to check the title while the first run is still
    // going.
    const TProcessId first = System.Launch(Standin(" \"a.wav\" \"" + Dir + "\\a.mpc\"", false, true));
    ASSERT_TRUE(test::PumpUntil([&] { return !Events.Texts.empty(); }, 10000));
    System.ReleaseDispatcher(first); // what the batch does at the first report
    EXPECT_EQ(::FindWindowW(nullptr, L"mpcdispatcher"), nullptr) << "the title stays after the first report";
    ::SetEnvironmentVariableA("QV_STANDIN_MESSAGES", "#START#MP+ v1.30.1 --stable-- SV8|#STAT# 365k 26.12x  70.0%#");
    // Works while the first encoder may still be running: the title is needed only until a run's
    // first report.
    ASSERT_TRUE(System.HoldDispatcher());
    const TProcessId second = System.Launch(Standin(" \"b.wav\" \"" + Dir + "\\b.mpc\"", false, true));
    ASSERT_TRUE(WaitEnded(first) && WaitEnded(second));
    System.ReleaseDispatcher(second);
    test::PumpUntil([] { return false; }, 100); // texts posted before the ends
    // The texts of the two runs may come in mixed. They differ only in 10.0% and 70.0%, so a text
    // that reached the wrong window shows up in the wrong list.
    std::vector<std::string> ofFirst, ofSecond;
    for (const auto& [process, text] : Events.Texts)
        (process == first ? ofFirst : ofSecond).push_back(text);
    EXPECT_EQ(ofFirst, (std::vector<std::string>{"#START#MP+ v1.30.1 --stable-- SV8", "#STAT# 365k 26.12x  10.0%#"}));
    EXPECT_EQ(ofSecond, (std::vector<std::string>{"#START#MP+ v1.30.1 --stable-- SV8", "#STAT# 365k 26.12x  70.0%#"}));
}

TEST_F(BatchSystemTest, WakeAtComesBackThroughTheWindow)
{
    System.WakeAt(System.Now() + 150);
    // Read after WakeAt, so a little of the 150 ms may have passed already; that is why the check
    // below asks for only 100.
    const ULONGLONG before = ::GetTickCount64();
    EXPECT_TRUE(test::PumpUntil([&] { return Events.Wakes > 0; }, 5000));
    EXPECT_GE(::GetTickCount64() - before, 100u);
    // Goes on pumping without a condition, so that a second wake would have time to arrive and be
    // counted.
    test::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Events.Wakes, 1) << "once";
    EXPECT_GE(System.ParallelRuns(), 1);
}

TEST_F(BatchSystemTest, RecycleFileMovesTheFileToTheTrash)
{
    // The test runner points XDG_DATA_HOME at a folder of its own.
    ASSERT_NE(test::Env("XDG_DATA_HOME"), "");
    ::CreateDirectoryA(test::FromUnix(test::Env("XDG_DATA_HOME")).c_str(), nullptr);
    // The Unix trash keeps the files themselves in Trash/files under the data folder. Finding the
    // content there tells a recycled file from one that was simply deleted.
    const std::string trash = test::FromUnix(test::Env("XDG_DATA_HOME")) + "\\Trash\\files\\";
    const std::string name = "recycled-" + std::to_string(::GetTickCount64()) + ".wav"; // new in the trash too
    const std::string path = Dir + "\\" + name;
    test::WriteFile(path, "RIFF source");
    EXPECT_EQ(System.RecycleFile(path), TRecycled::Done);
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
    // Paths can come with a doubled backslash when a folder that ends in one is joined to a name.
    EXPECT_TRUE(System.SamePath(file, Dir + "\\\\Song.WAV")) << "a doubled backslash names the same file";
    EXPECT_FALSE(System.SamePath(file, Dir + "\\Song.mpc"));
    const auto source = System.OpenRead(file);
    ASSERT_TRUE(source);
    char head[4];
    EXPECT_EQ(source->Size(), 8u);
    // Offset 4 in the 8 bytes "RIFFdata" gives bytes 4 to 7, "data".
    EXPECT_TRUE(source->ReadAt(4, head, 4));
    EXPECT_EQ(std::string(head, 4), "data");
    // 5 + 4 = 9 goes beyond the 8 bytes. A short read counts as a failure, not as a success with
    // fewer bytes.
    EXPECT_FALSE(source->ReadAt(5, head, 4)) << "past the end";
    EXPECT_FALSE(System.OpenRead(Dir + "\\none"));
    // Missing only when the system says it is not there.
    EXPECT_EQ(System.Probe(file).Kind, TProbe::TKind::File);
    EXPECT_EQ(System.Probe(Dir).Kind, TProbe::TKind::Folder);
    EXPECT_EQ(System.Probe(Dir + "\\none").Kind, TProbe::TKind::Missing);
    // Windows has one error for a missing file and another for a missing folder on the way to it;
    // both must count as Missing.
    EXPECT_EQ(System.Probe(Dir + "\\no folder\\none").Kind, TProbe::TKind::Missing);
    // A quotation mark isn't allowed in a Windows name. The system then can't say whether the file
    // is there, so the answer is Error with a text and not Missing.
    const TProbe bad = System.Probe(Dir + "\\a\"b");
    EXPECT_EQ(bad.Kind, TProbe::TKind::Error);
    EXPECT_FALSE(bad.Error.empty());
    EXPECT_GT(System.FreeSpace(file), 0u);
    const TFileStamp stamp = System.Stamp(file);
    EXPECT_TRUE(stamp.Exists);
    EXPECT_EQ(stamp.Size, 8u);
    EXPECT_NE(stamp.WriteTime, 0u);
    // A stamp describes files only: for a folder, Exists is false although the path is there.
    EXPECT_FALSE(System.Stamp(Dir).Exists);
}

// The whole per-file loop for real: folders made, tool run, sources recycled.
TEST_F(BatchSystemTest, BatchConvertsRealFilesIntoANewOutputFolder)
{
    TQuietView view;
    TOptions options;
    options.Encoder = StandinPath;
    // Neither "out" nor "new" exists yet, so the batch has to make two levels of folders.
    options.OutputDir = Dir + "\\out\\new\\";
    options.DeleteSource = true;
    const std::string a = Dir + "\\a.wav", b = Dir + "\\b.WAV";
    test::WriteFile(a, "RIFF a");
    test::WriteFile(b, "RIFF b");
    TBatch batch(options, view, System);
    // From here on the ends of processes and work go to the batch. Events records nothing more,
    // which is why the test waits on Busy() instead.
    System.SetEvents(&batch);
    batch.FilesDropped({a, b});
    ASSERT_TRUE(test::PumpUntil([&] { return !batch.Busy(); }, 20000));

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
    ASSERT_TRUE(test::PumpUntil([&] { return !batch.Busy(); }, 20000));
    // The exit code alone doesn't count as success: without an output file the run is reported as
    // failed, and the source must stay although DeleteSource is on.
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Encoding failed!\r\nc.wav - no output was written"});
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
    // The short name is the file's second, 8.3 name. It names the same file but holds only
    // characters the tool can take.
    const std::string shortName = System.ShortPath(song);
    ASSERT_FALSE(shortName.empty());
    EXPECT_TRUE(System.ToolCanTake(shortName)) << shortName;
    EXPECT_TRUE(System.OpenRead(shortName));

    const std::string link = Dir + "\\~Quorvane.wav";
    // The new name comes first, the existing file second. The link is another name for the same
    // content on the same volume, so nothing is copied.
    EXPECT_TRUE(System.MakeHardLink(link, song));
    EXPECT_EQ(test::ReadFile(link), "RIFF song");
    EXPECT_TRUE(System.RemoveFile(link));
    EXPECT_TRUE(test::Exists(song)) << "removing the link keeps the file";

    const std::string other = Dir + "\\other.wav";
    test::WriteFile(other, "RIFF other");
    // Has to fail and leave both files as they are; the reads and the second rename below depend
    // on that.
    EXPECT_FALSE(System.RenameFile(other, song)) << "a rename never replaces a file";
    EXPECT_EQ(test::ReadFile(song), "RIFF song");
    EXPECT_TRUE(System.RenameFile(other, Dir + "\\\xE2\x9C\x93.wav"));
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE2\x9C\x93.wav"), "RIFF other");
}

TEST_F(BatchSystemTest, TheToolGetsNamesItCanTakeAndTheResultItsRealName)
{
    TQuietView view;
    TOptions options;
    options.Encoder = StandinPath;
    // The first name has a character outside the code page. The second mixes ï, which is inside
    // it, with ✓, which isn't: one such character is enough to need another name.
    const std::string song = Dir + "\\\xE6\x9B\xB2 01.wav", naive = Dir + "\\na\xC3\xAFve \xE2\x9C\x93.wav";
    test::WriteFile(song, "RIFF song");
    test::WriteFile(naive, "RIFF naive");
    // A result from before under the first song's name. It must stay untouched, and the new result
    // gets " (2)" instead.
    test::WriteFile(Dir + "\\\xE6\x9B\xB2 01.mpc", "MPCK earlier");
    TBatch batch(options, view, System);
    System.SetEvents(&batch);
    batch.FilesDropped({song, naive});
    ASSERT_TRUE(test::PumpUntil([&] { return !batch.Busy(); }, 20000));

    EXPECT_EQ(view.Messages, std::vector<std::string>{});
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE6\x9B\xB2 01.mpc"), "MPCK earlier");
    EXPECT_EQ(test::ReadFile(Dir + "\\\xE6\x9B\xB2 01 (2).mpc").substr(0, 4), "MPCK");
    EXPECT_EQ(test::ReadFile(Dir + "\\na\xC3\xAFve \xE2\x9C\x93.mpc").substr(0, 4), "MPCK");
    const auto runs = ReadLog(Log);
    ASSERT_EQ(runs.size(), 2u);
    // Windows puts a question mark where a character has no place in the code page, so one in the
    // command line means that a real name got through unconverted.
    for (const auto& run : runs)
        for (const char c : run.CommandLine)
            EXPECT_NE(c, '?') << "a name the tool could not take: " << run.CommandLine;
    // Nothing temporary is left.
    WIN32_FIND_DATAW found;
    // Looks for whatever begins with ~Quorvane, so leftover links and leftover outputs are both
    // found. INVALID_HANDLE_VALUE means that nothing matched.
    HANDLE find = ::FindFirstFileW(Widen(Dir + "\\~Quorvane*").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        ::FindClose(find);
}

namespace {
// Sends `size` bytes of `text` to the dispatcher as the encoder would.
LRESULT SendToDispatcher(ULONG_PTR kind, const void* data, DWORD size)
{
    // Looks for the window by its title, as an encoder does. The -1 tells "no such window" apart
    // from the window's own answers, TRUE and FALSE.
    HWND window = ::FindWindowW(nullptr, L"mpcdispatcher");
    if (!window)
        return -1;
    COPYDATASTRUCT copy{kind, size, const_cast<void*>(data)};
    // SendMessage returns only when the window has answered, so data needs to live no longer than
    // this call.
    return ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}
} // namespace

// Shows what the window accepts, when it hands a text on, and how its life runs: Listen opens it
// for a run, CloseDoor hides it from new encoders but still lets its own one report, and Stop ends
// the run.
TEST(DispatcherWindow, TakesOnlySmallNulEndedTextsOfTheEncodersKindForItsRun)
{
    std::vector<std::pair<TProcessId, std::string>> received;
    TDispatcherWindow dispatcher([&](TProcessId process, const std::string& text) {
        received.emplace_back(process, text);
    });
    // "#EOF#" has 5 characters and a NUL, hence the size 6.
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), -1) << "found before any run";
    ASSERT_TRUE(dispatcher.Listen(7));
    ASSERT_NE(dispatcher.Handle(), nullptr);
    EXPECT_FALSE(::IsWindowVisible(dispatcher.Handle()));
    const char stat[] = "#STAT#  37k 61.92x  50.0%#";
    EXPECT_EQ(SendToDispatcher(3, stat, sizeof stat), TRUE);
    EXPECT_EQ(SendToDispatcher(2, stat, sizeof stat), FALSE) << "another kind";
    // One byte less cuts off the NUL. Reading on for an end that isn't there would leave the
    // sender's data, so the text is refused.
    EXPECT_EQ(SendToDispatcher(3, stat, sizeof stat - 1), FALSE) << "no NUL";
    EXPECT_EQ(SendToDispatcher(3, stat, 0), FALSE);
    EXPECT_EQ(SendToDispatcher(3, nullptr, 10), FALSE);
    std::string big(300, 'x');
    // 300 characters and the NUL make 301 bytes; the text below with 255 and the NUL, 256 bytes,
    // is still taken.
    EXPECT_EQ(SendToDispatcher(3, big.c_str(), static_cast<DWORD>(big.size() + 1)), FALSE) << "too long";
    std::string limit(255, 'y');
    EXPECT_EQ(SendToDispatcher(3, limit.c_str(), 256), TRUE);
    // A text with a NUL in the middle and another at its end. It is accepted, but only "#EOF#"
    // before the first NUL is handed on.
    const char early[] = "#EOF#\0garbage";
    EXPECT_EQ(SendToDispatcher(3, early, sizeof early), TRUE) << "up to the first NUL";
    EXPECT_TRUE(received.empty()) << "handled only once the sender's call has returned";
    // Three of the texts above were accepted: the status line, the 255 characters and the cut
    // "#EOF#".
    test::PumpUntil([&] { return received.size() == 3; }, 2000);

    // Once its first report is in, no new encoder finds it; its own still reaches it.
    dispatcher.CloseDoor();
    EXPECT_EQ(SendToDispatcher(3, "#EOF#", 6), -1);
    COPYDATASTRUCT copy{3, 6, const_cast<char*>("#EOF#")};
    // Goes to the handle itself, as an encoder does that found the window earlier. The missing
    // title doesn't matter then.
    EXPECT_EQ(::SendMessageW(dispatcher.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), TRUE);
    test::PumpUntil([&] { return received.size() == 4; }, 2000);
    // After its run nothing counts, not even a text posted before the end.
    ::SendMessageW(dispatcher.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    // The text sent just before is accepted but still waits to be handled. Stop has to make it
    // void, or it would be credited to a run that is over.
    dispatcher.Stop();
    EXPECT_EQ(::SendMessageW(dispatcher.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), FALSE);
    test::PumpUntil([] { return false; }, 200);
    // Four entries, not five: the text that was waiting when Stop came is missing, even after
    // another 200 ms of pumping.
    EXPECT_EQ(received, (std::vector<std::pair<TProcessId, std::string>>{
                            {7, "#STAT#  37k 61.92x  50.0%#"}, {7, std::string(255, 'y')}, {7, "#EOF#"}, {7, "#EOF#"}}));
}

TEST_F(BatchSystemTest, AFolderIsWalkedAwayFromTheWindowWithRealNamesLinksAndHiddenEntries)
{
    // 10 before 9 by text, 9 before 10 by number; a dot-file Wine shows as
    // hidden; a hard link of a file. (Links to folders: the desktop tests.)
    const std::string album = Dir + "\\album";
    // The empty name comes first and makes the album folder itself, in which the other two are
    // then made.
    for (const char* folder : {"", "\\sub", "\\.hidden"})
        test::MakeDir(album + folder);
    for (const char* file : {"\\10 c.wav", "\\9 b.wav", "\\cover.jpg", "\\sub\\x.mpc", "\\.hidden\\h.wav"})
        test::WriteFile(album + file, "RIFF");
    ASSERT_TRUE(System.MakeHardLink(album + "\\sub\\link.wav", album + "\\9 b.wav"));
    // The file "9 b.wav" is named twice, by itself and through its folder, and a third time by its
    // hard link in "sub". It must be found once.
    const TExpansionId id = System.StartExpansion({album, album + "\\9 b.wav"}, "", {".wav", ".mpc"}, {".wav"}, nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return Events.Expanded.count(id) > 0; }, 10000));
    std::vector<std::string> names;
    for (const auto& file : Events.Expanded[id].Files)
        names.push_back(file.Name + " > " + file.Subfolder);
    // Files of a folder come before those of its subfolders, with 9 before 10. Left out are the
    // picture, whose ending isn't asked for, the hidden folder, and the second and third name of
    // "9 b.wav".
    EXPECT_EQ(names, (std::vector<std::string>{"9 b.wav > album", "10 c.wav > album", "sub\\x.mpc > album\\sub"}));
    EXPECT_TRUE(Events.Expanded[id].HasFolder);
}

TEST_F(BatchSystemTest, LongPathsCopiesAndAFolderOfOursOnTheSameVolume)
{
    // Beyond what the tools take, whatever Wine itself takes.
    EXPECT_TRUE(System.ToolCanTake("C:\\" + std::string(255, 'a')));
    // Windows' classic limit is 260 characters with the final NUL, so 259 without it. "C:\" and
    // 255 letters make 258 and pass; with 257 letters it is 260 and too long.
    EXPECT_FALSE(System.ToolCanTake("C:\\" + std::string(257, 'a')));
    const std::string ours = System.OwnFolderOnVolumeOf(Dir + "\\x.wav");
    ASSERT_FALSE(ours.empty()) << "the temp folder is on the test's volume";
    EXPECT_TRUE(System.DirectoryExists(ours));
    // Without such a volume there is no folder to give, and the answer is an empty string.
    EXPECT_EQ(System.OwnFolderOnVolumeOf("Q:\\nowhere\\x.wav"), "");

    const std::string from = Dir + "\\source.wav", to = ours + "\\~copy.wav";
    test::WriteFile(from, "RIFF copied");
    ::DeleteFileW(Widen(to).c_str());
    // Copies as work away from the window and waits for its end message; only then is the result
    // read. The work holds a share of the result, so that value still exists if the wait times out
    // first.
    const auto copy = [&] {
        auto copied = std::make_shared<bool>(false);
        const TWorkId work =
            System.StartWork([&, copied](const std::atomic<bool>& stop) { *copied = System.CopyToNew(from, to, stop); });
        EXPECT_TRUE(test::PumpUntil([&] { return Events.Worked.count(work) > 0; }, 10000));
        return *copied;
    };
    EXPECT_TRUE(copy());
    EXPECT_EQ(test::ReadFile(to), "RIFF copied");
    EXPECT_FALSE(copy()) << "never over a file that is there";
    ::DeleteFileW(Widen(to).c_str());
}

TEST_F(BatchSystemTest, WorkEndsAsAWindowMessageAndSeesItsStopFlag)
{
    // Stopped: it sees the flag and returns; an error in work ends it all the same.
    std::atomic<bool> started{false};
    // Shared with the work, which writes it on another thread; it is read only after the work's
    // end has arrived.
    auto sawStop = std::make_shared<bool>(false);
    const TWorkId stopped = System.StartWork([&started, sawStop](const std::atomic<bool>& stop) {
        started = true;
        // At most 1000 rounds of 10 ms, so about ten seconds: work that never sees its flag still
        // ends, and sawStop then stays false.
        for (int i = 0; i < 1000 && !stop; ++i)
            ::Sleep(10);
        *sawStop = stop;
    });
    // An exception that leaves a thread's function would end the whole program, so the system has
    // to catch it and still report the end.
    const TWorkId failing = System.StartWork([](const std::atomic<bool>&) { throw std::runtime_error("no"); });
    // Makes sure that the stop meets work that is already running, not work that is still waiting
    // to begin.
    ASSERT_TRUE(test::PumpUntil([&] { return started.load(); }, 10000));
    EXPECT_EQ(Events.Worked.count(stopped), 0u);
    System.StopWork(stopped);
    ASSERT_TRUE(test::PumpUntil([&] { return Events.Worked.count(stopped) && Events.Worked.count(failing); }, 10000));
    EXPECT_TRUE(*sawStop);
}

TEST_F(BatchSystemTest, FilesAreMadeNewAndChangedInPlace)
{
    const std::string path = Dir + "\\made.wav";
    auto made = System.CreateNew(path);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->WriteAt(0, "RIFF....", 8));
    // The first write filled bytes 0 to 7. Writing 4 bytes at 12 leaves 8 to 11 as a gap and gives
    // a size of 16.
    ASSERT_TRUE(made->WriteAt(12, "data", 4)); // past the end: the gap is filled
    EXPECT_EQ(made->Size(), 16u);
    // Closes the file, which is opened again below for reading and writing.
    made.reset();
    EXPECT_FALSE(System.CreateNew(path)) << "never over a file that is there";
    const auto changed = System.OpenReadWrite(path);
    ASSERT_TRUE(changed);
    char head[4] = {};
    ASSERT_TRUE(changed->ReadAt(0, head, 4));
    EXPECT_EQ(std::string(head, 4), "RIFF");
    // Of the 16 bytes, "RIFF.." stays. The two bytes written at 6 then make "RIFF..ab", 8 bytes in
    // all.
    EXPECT_TRUE(changed->Truncate(6));
    EXPECT_TRUE(changed->WriteAt(6, "ab", 2));
    // 4 + 5 = 9 is beyond the new end at 8; the old bytes up to 16 must not come back.
    EXPECT_FALSE(changed->ReadAt(4, head, 5)) << "nothing past the end";
    EXPECT_EQ(test::ReadFile(path), std::string("RIFF..ab"));
    // Opening for change makes no file; that is left to CreateNew.
    EXPECT_FALSE(System.OpenReadWrite(Dir + "\\none.wav"));
}

TEST_F(BatchSystemTest, AFileBeingWrittenIsSeenToGrowThroughTheHandleThatReadsIt)
{
    const std::string path = Dir + "\\growing.mpc";
    auto writer = System.CreateNew(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->WriteAt(0, "MPCK....", 8));
    const auto reader = System.OpenRead(path);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(writer->WriteAt(8, "more", 4));
    EXPECT_EQ(reader->Size(), 8u) << "until it is asked";
    ASSERT_TRUE(reader->Refresh());
    EXPECT_EQ(reader->Size(), 12u);
    char more[4] = {};
    ASSERT_TRUE(reader->ReadAt(8, more, 4));
    EXPECT_EQ(std::string(more, 4), "more");
}

TEST_F(BatchSystemTest, ASignalEndsAWaitOnceRaised)
{
    const auto signal = System.MakeSignal();
    signal->Wait(1); // not raised: it returns all the same
    EXPECT_FALSE(signal->Raised());
    std::atomic<bool> waiting{false}, woken{false};
    // Were it not woken, this test would run into its time limit.
    std::thread waiter([&] {
        waiting = true;
        signal->Wait(600000);
        woken = true;
    });
    while (!waiting)
        ::Sleep(1);
    ::Sleep(50); // most likely in its wait by now
    EXPECT_FALSE(woken);
    signal->Raise();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(signal->Raised());
    signal->Wait(600000); // raised before: at once
}
