#include "batch/Batch.h"
#include "batch/ToolCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// Records everything the batch does, as one line an event, and behaves like
// a well-behaved tool unless a test says otherwise.
class TFake : public IBatchSystem, public IBatchView {
public:
    std::vector<std::string> Log;
    std::map<std::string, std::string> Files; // path -> content
    std::map<std::string, std::uint64_t> Times;
    std::set<std::string> Dirs;
    TAnswer Answer = TAnswer::No;
    std::uint64_t Clock = 100;
    // Called for each launch; by default writes the output with the right header.
    std::function<TExecResult(const std::string& input, const std::string& output)> Tool;
    std::function<void()> DuringRun;

    TFake()
    {
        Files["C:\\tools\\mppenc.exe"] = "MZ";
        Files["C:\\tools\\mppdec16.exe"] = "MZ";
        Tool = [this](const std::string&, const std::string& output) {
            Write(output, output.ends_with(".wav") ? "RIFFdata" : "MPCKdata");
            return TExecResult{true, true, false, 0};
        };
    }

    void Write(const std::string& path, const std::string& content)
    {
        Files[path] = content;
        Times[path] = ++Clock;
    }

    bool FileExists(const std::string& path) override { return Files.count(path) > 0; }
    bool DirectoryExists(const std::string& path) override { return Dirs.count(path) > 0; }
    bool CreateDir(const std::string& path) override
    {
        Log.push_back("mkdir " + path);
        Dirs.insert(path);
        return true;
    }
    bool SamePath(const std::string& a, const std::string& b) override
    {
        return LowerCase(a) == LowerCase(b);
    }
    TFileStamp Stamp(const std::string& path) override
    {
        const auto it = Files.find(path);
        if (it == Files.end())
            return {};
        return {true, it->second.size(), Times[path]};
    }
    std::string ReadHead(const std::string& path, std::size_t count) override
    {
        return Files[path].substr(0, count);
    }
    TExecResult ExecAppWait(const std::string& program, const std::string& parameters,
                            bool minimized) override
    {
        Log.push_back("exec " + program + parameters + (minimized ? " [min]" : ""));
        // The input and output are the last two quoted strings.
        const auto q4 = parameters.rfind('"'), q3 = parameters.rfind('"', q4 - 1);
        const auto q2 = parameters.rfind('"', q3 - 1), q1 = parameters.rfind('"', q2 - 1);
        const std::string input = parameters.substr(q1 + 1, q2 - q1 - 1);
        const std::string output = parameters.substr(q3 + 1, q4 - q3 - 1);
        if (DuringRun) {
            auto hook = std::move(DuringRun);
            hook();
        }
        return Tool(input, output);
    }
    bool RecycleFile(const std::string& path) override
    {
        Log.push_back("recycle " + path);
        Files.erase(path);
        return true;
    }

    TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) override
    {
        Log.push_back("ask " + caption);
        EXPECT_EQ(text, "Do you want to turn off the\r\nDelete Source option before\r\nproceeding?");
        return Answer;
    }
    void ShowInformation(const std::string& text, const std::string& caption) override
    {
        Log.push_back("info " + caption + ": " + text);
    }
    void ShowMessage(const std::string& text) override { Log.push_back("message " + text); }
    void DeleteSourceTurnedOff() override { Log.push_back("uncheck delete source"); }
    void ShowRunning() override { Log.push_back("running"); }
    void ShowIdle() override { Log.push_back("idle"); }
};

class BatchTest : public ::testing::Test {
protected:
    BatchTest()
    {
        Options.Encoder = "C:\\tools\\mppenc.exe";
        Options.Decoder = "C:\\tools\\mppdec16.exe";
        Fake.Write("C:\\m\\a.wav", "RIFF");
        Fake.Write("C:\\m\\b.wav", "RIFF");
        Fake.Write("C:\\m\\c.mpc", "MPCK");
    }
    std::vector<std::string> Execs() const
    {
        std::vector<std::string> out;
        for (const auto& line : Fake.Log)
            if (line.rfind("exec ", 0) == 0 || line.rfind("recycle ", 0) == 0 ||
                line.rfind("message ", 0) == 0 || line.rfind("info ", 0) == 0)
                out.push_back(line);
        return out;
    }

    TOptions Options;
    TFake Fake;
    TBatch Batch{Options, Fake, Fake};
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(BatchTest, FirstFileExtensionChoosesTheTool)
{
    struct Case { const char* first; const char* expected; } cases[] = {
        {"C:\\m\\A.WAV", "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\A.WAV\" \"C:\\m\\A.mpc\""},
        {"C:\\m\\x.Ape", "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\x.Ape\" \"C:\\m\\x.mpc\""},
        {"C:\\m\\c.mpc", "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""},
        {"C:\\m\\folder", nullptr},
        {"C:\\m.d\\noext", nullptr},
        {"C:\\m\\x.mp3", nullptr},
        {"C:\\m\\x.wav.txt", nullptr},
    };
    for (const auto& c : cases) {
        Fake.Log.clear();
        Batch.FilesDropped({c.first});
        EXPECT_EQ(Execs(), c.expected ? Lines{c.expected} : Lines{}) << c.first;
    }
}

TEST_F(BatchTest, EachFileRunsInOrderWithTheIdleLookBetween)
{
    Options.OutputDir = "D:\\out\\new";
    Options.Minimize = true;
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{
        "running", "mkdir D:\\out", "mkdir D:\\out\\new",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"D:\\out\\new\\a.mpc\" [min]", "idle",
        "running", "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\b.wav\" \"D:\\out\\new\\b.mpc\" [min]", "idle"}));
    EXPECT_EQ(Batch.CurrentIndex, 2);
}

TEST_F(BatchTest, MissingToolShowsOneBoxAndRunsNothing)
{
    Options.Encoder = "C:\\nowhere\\mppenc.exe";
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"info Encoder Not Available: MusePack Encoder not found. Please use: "
                               "\r\nOptions/Programs/Set Encoder...\r\nto set the location of the encoder."}));
    EXPECT_EQ(Batch.CurrentIndex, 0);

    Fake.Log.clear();
    Options.Decoder = "";
    Batch.FilesDropped({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log, (Lines{"info Decoder Not Available: MusePack Decoder not found. Please use: "
                               "\r\nOptions/Programs/Set Decoder...\r\nto set the location of the decoder."}));
}

TEST_F(BatchTest, EveryFailedRunIsReportedAndKeepsItsSource)
{
    // Each file fails in a different way; the batch reports each and goes on.
    Options.DeleteSource = true;
    const std::vector<std::string> inputs = {"C:\\m\\1.wav", "C:\\m\\2.wav", "C:\\m\\3.wav",
                                             "C:\\m\\4.wav", "C:\\m\\5.wav", "C:\\m\\6.wav",
                                             "C:\\m\\7.wav", "C:\\m\\8.wav"};
    Fake.Write("C:\\m\\6.mpc", "MPCKold"); // left from an earlier run, not rewritten
    Fake.Tool = [this](const std::string& input, const std::string& output) -> TExecResult {
        const char n = input[5];
        switch (n) {
        case '1': return {false, false, false, 0};            // the shell refused to start it
        case '2': Fake.Write(output, "MPCK"); return {true, true, false, 1}; // non-zero exit code
        case '3': return {true, true, false, 0};              // no output written
        case '4': Fake.Write(output, ""); return {true, true, false, 0}; // empty output
        case '5': Fake.Write(output, "\x01\x02raw"); return {true, true, false, 0}; // not an MPC
        case '6': return {true, true, false, 0};              // stale output only
        case '7': Fake.Write(output, "MPCK"); return {true, false, false, 0}; // nothing to wait on
        default: Fake.Write(output, "MPCK"); return {true, true, false, 0};
        }
    };
    for (const auto& input : inputs)
        Fake.Write(input, "RIFF");
    Batch.FilesDropped(inputs);

    Lines expected;
    for (char n = '1'; n <= '7'; ++n) {
        expected.push_back(std::string("exec C:\\tools\\mppenc.exe --standard \"C:\\m\\") + n +
                           ".wav\" \"C:\\m\\" + n + ".mpc\"");
        expected.push_back("message Encoding failed!");
    }
    expected.push_back("exec C:\\tools\\mppenc.exe --standard \"C:\\m\\8.wav\" \"C:\\m\\8.mpc\"");
    expected.push_back("recycle C:\\m\\8.wav");
    EXPECT_EQ(Execs(), expected);
}

TEST_F(BatchTest, OutputThatIsItsOwnInputIsNeverStarted)
{
    // An encoding drop's second file is an MPC: its output name is itself.
    Options.DeleteSource = true;
    Fake.Answer = TAnswer::No;
    Fake.Write("C:\\M\\B.MPC", "MPCK");
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\M\\B.MPC", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
        "recycle C:\\m\\a.wav",
        "message Encoding failed!",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\b.wav\" \"C:\\m\\b.mpc\"",
        "recycle C:\\m\\b.wav"}));
    EXPECT_EQ(Fake.Files["C:\\M\\B.MPC"], "MPCK");
}

TEST_F(BatchTest, DeleteSourceWarningAnswers)
{
    Options.DeleteSource = true;

    Fake.Answer = TAnswer::Cancel;
    Batch.FilesDropped({"C:\\m\\a.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"ask Warning - Source Files Will Be Deleted"}));
    EXPECT_TRUE(Options.DeleteSource);

    Fake.Log.clear();
    Fake.Answer = TAnswer::No;
    Batch.FilesDropped({"C:\\m\\a.wav"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
                              "recycle C:\\m\\a.wav"}));

    Fake.Log.clear();
    Fake.Answer = TAnswer::Yes;
    Batch.FilesDropped({"C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"ask Warning - Source Files Will Be Deleted", "uncheck delete source", "running",
                               "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\b.wav\" \"C:\\m\\b.mpc\"",
                               "idle"}));
    EXPECT_FALSE(Options.DeleteSource);

    Fake.Log.clear();
    Batch.FilesDropped({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log.front(), "running") << "no more questions once the option is off";
}

TEST_F(BatchTest, CancelStopsAfterTheCurrentFileWithoutRecyclingIt)
{
    Options.DeleteSource = true;
    Fake.Answer = TAnswer::No;
    Fake.DuringRun = [this] { Batch.Cancel(); };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"ask Warning - Source Files Will Be Deleted", "running",
                               "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
                               "idle"}));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
    EXPECT_EQ(Batch.CurrentIndex, 1);

    // The next drop starts afresh.
    Fake.Log.clear();
    Batch.FilesDropped({"C:\\m\\b.wav"});
    EXPECT_EQ(Execs().back(), "recycle C:\\m\\b.wav");
}

TEST_F(BatchTest, ShutdownDuringARunEndsTheBatchWithoutVerdict)
{
    Options.DeleteSource = true;
    Fake.Tool = [this](const std::string&, const std::string& output) {
        Fake.Write(output, "MPCK");
        Batch.Cancel(); // what Exit does besides terminating
        Batch.FilesDropped({"C:\\m\\c.mpc"}); // arrived before the quit message
        return TExecResult{true, false, true, 0};
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\""}))
        << "nothing may start once the application is ending";
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
}

TEST_F(BatchTest, DropDuringARunWaitsItsTurn)
{
    // The second drop arrives while the first file runs; the running batch
    // keeps its own list and the queued drop makes its own decision.
    Fake.DuringRun = [this] { Batch.FilesDropped({"C:\\m\\c.mpc"}); };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\b.wav\" \"C:\\m\\b.mpc\"",
        "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""}));
    EXPECT_FALSE(Batch.Running());
}

TEST_F(BatchTest, DropDuringARunStillAsksAndCancelDiscardsTheQueue)
{
    Options.DeleteSource = true;
    Fake.Answer = TAnswer::No;
    Fake.DuringRun = [this] {
        Fake.Answer = TAnswer::Yes;
        Batch.FilesDropped({"C:\\m\\c.mpc"});
        EXPECT_EQ(Fake.Log.back(), "uncheck delete source");
        Batch.Cancel();
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\""}));
    EXPECT_FALSE(Options.DeleteSource);

    Fake.Log.clear();
    Batch.FilesDropped({"C:\\m\\b.wav"});
    EXPECT_EQ(Execs().size(), 1u) << "nothing of the cancelled queue is left over";
}

TEST_F(BatchTest, DropAfterCancelStillRuns)
{
    Fake.DuringRun = [this] {
        Batch.Cancel();
        Batch.FilesDropped({"C:\\m\\c.mpc"});
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
        "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""}));
}

TEST_F(BatchTest, AnErrorDuringARunDoesNotBlockLaterDrops)
{
    Fake.DuringRun = [] { throw std::runtime_error("out of memory"); };
    EXPECT_THROW(Batch.FilesDropped({"C:\\m\\a.wav"}), std::runtime_error);
    EXPECT_FALSE(Batch.Running());
    Fake.Log.clear();
    Batch.FilesDropped({"C:\\m\\b.wav"});
    EXPECT_EQ(Execs().size(), 1u);
}

TEST_F(BatchTest, OptionsAreReadAtEachRun)
{
    Fake.DuringRun = [this] { Options.Switches = "--insane"; Options.Minimize = true; };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a.mpc\"",
        "exec C:\\tools\\mppenc.exe --insane \"C:\\m\\b.wav\" \"C:\\m\\b.mpc\" [min]"}));
}

TEST(ForceDirectories, CreatesMissingParentsOnly)
{
    TFake fake;
    fake.Dirs = {"C:\\a"};
    ForceDirectories(fake, "C:\\a\\b\\c\\");
    EXPECT_EQ(fake.Log, (Lines{"mkdir C:\\a\\b", "mkdir C:\\a\\b\\c"}));

    fake.Log.clear();
    ForceDirectories(fake, "D:\\");
    ForceDirectories(fake, "x");
    ForceDirectories(fake, "\\\\");
    EXPECT_EQ(fake.Log, Lines{});
}
