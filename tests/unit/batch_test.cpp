#include "batch/Batch.h"
#include "batch/EncoderMessage.h"
#include "batch/ToolCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// Records everything the batch does, as one line an event, and behaves like
// a well-behaved tool unless a test says otherwise. Its "code page" holds
// everything but the characters in kOutsideCodePage.
const char* const kOutsideCodePage[] = {"\xE6\x9B\xB2" /* 曲 */, "\xE2\x9C\x93" /* ✓ */};

class TFake : public IBatchSystem, public IBatchView {
public:
    std::vector<std::string> Log;
    std::vector<TBatchProgress> Progress;
    int Ended = 0;
    std::map<std::string, std::string> Files; // path -> content
    std::map<std::string, std::uint64_t> Times;
    std::map<std::string, std::string> Shorts; // path -> its 8.3 form
    std::set<std::string> Dirs;
    TAnswer Answer = TAnswer::No;
    std::uint64_t Clock = 100;
    // Called for each launch; by default writes the output with the right header.
    std::function<TExecResult(const std::string& input, const std::string& output)> Tool;
    std::function<void()> DuringRun;
    TToolMessageEvent Listener; // set while a run that reports is waited for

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
    bool ToolCanTake(const std::string& path) override
    {
        for (const char* c : kOutsideCodePage)
            if (path.find(c) != std::string::npos)
                return false;
        return true;
    }
    std::string ShortPath(const std::string& path) override
    {
        const auto it = Shorts.find(path);
        return it == Shorts.end() ? std::string() : it->second;
    }
    bool MakeHardLink(const std::string& link, const std::string& target) override
    {
        Log.push_back("link " + link);
        if (FileExists(link) || !FileExists(target))
            return false;
        Files[link] = Files[target];
        return true;
    }
    bool RemoveFile(const std::string& path) override
    {
        Log.push_back("remove " + path);
        return Files.erase(path) > 0;
    }
    bool RenameFile(const std::string& from, const std::string& to) override
    {
        Log.push_back("rename " + from + " -> " + to);
        if (FileExists(to) || !FileExists(from))
            return false;
        Write(to, Files[from]);
        Files.erase(from);
        return true;
    }
    TExecResult ExecAppWait(const std::string& program, const std::string& parameters,
                            bool minimized, const TToolMessageEvent& onMessage) override
    {
        Log.push_back("exec " + program + parameters + (minimized ? " [min]" : ""));
        // The input and output are the last two quoted strings.
        const auto q4 = parameters.rfind('"'), q3 = parameters.rfind('"', q4 - 1);
        const auto q2 = parameters.rfind('"', q3 - 1), q1 = parameters.rfind('"', q2 - 1);
        const std::string input = parameters.substr(q1 + 1, q2 - q1 - 1);
        const std::string output = parameters.substr(q3 + 1, q4 - q3 - 1);
        Listener = onMessage;
        if (DuringRun) {
            auto hook = std::move(DuringRun);
            hook();
        }
        const TExecResult result = Tool(input, output);
        Listener = nullptr;
        return result;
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
    void ShowProgress(const TBatchProgress& progress) override { Progress.push_back(progress); }
    void ShowBatchEnded() override { ++Ended; }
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
            if (!line.starts_with("running") && !line.starts_with("idle") && !line.starts_with("ask ") &&
                !line.starts_with("mkdir ") && !line.starts_with("uncheck "))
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
                               "\r\nEncoder/Encoder Location...\r\nto set the location of the encoder."}));
    EXPECT_EQ(Batch.CurrentIndex, 0);

    Fake.Log.clear();
    Options.Decoder = "";
    Batch.FilesDropped({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log, (Lines{"info Decoder Not Available: MusePack Decoder not found. Please use: "
                               "\r\nDecoder/Decoder Location...\r\nto set the location of the decoder."}));
}

TEST_F(BatchTest, EveryFailedRunIsReportedKeepsItsSourceAndLeavesNothingHalfMade)
{
    // Each file fails in a different way; the batch reports each and goes on.
    Options.DeleteSource = true;
    const std::vector<std::string> inputs = {"C:\\m\\1.wav", "C:\\m\\2.wav", "C:\\m\\3.wav",
                                             "C:\\m\\4.wav", "C:\\m\\5.wav", "C:\\m\\6.wav",
                                             "C:\\m\\7.wav", "C:\\m\\8.wav"};
    Fake.Write("C:\\m\\6.mpc", "MPCKold"); // left from an earlier run
    Fake.Tool = [this](const std::string& input, const std::string& output) -> TExecResult {
        const char n = input[5];
        switch (n) {
        case '1': return {false, false, false, 0};            // the shell refused to start it
        case '2': Fake.Write(output, "MPCK"); return {true, true, false, 1}; // non-zero exit code
        case '3': return {true, true, false, 0};              // no output written
        case '4': Fake.Write(output, ""); return {true, true, false, 0}; // empty output
        case '5': Fake.Write(output, "\x01\x02raw"); return {true, true, false, 0}; // not an MPC
        case '6': return {true, true, false, 0};              // only the earlier output is there
        case '7': Fake.Write(output, "MPCK"); return {true, false, false, 0}; // nothing to wait on
        default: Fake.Write(output, "MPCK"); return {true, true, false, 0};
        }
    };
    for (const auto& input : inputs)
        Fake.Write(input, "RIFF");
    Batch.FilesDropped(inputs);

    const auto exec = [](const std::string& in, const std::string& out) {
        return "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\" + in + "\" \"C:\\m\\" + out + "\"";
    };
    EXPECT_EQ(Execs(), (Lines{
        exec("1.wav", "1.mpc"), "message Encoding failed!",
        exec("2.wav", "2.mpc"), "remove C:\\m\\2.mpc", "message Encoding failed!",
        exec("3.wav", "3.mpc"), "message Encoding failed!",
        exec("4.wav", "4.mpc"), "remove C:\\m\\4.mpc", "message Encoding failed!",
        exec("5.wav", "5.mpc"), "remove C:\\m\\5.mpc", "message Encoding failed!",
        exec("6.wav", "6 (2).mpc"), "message Encoding failed!",
        exec("7.wav", "7.mpc"), "remove C:\\m\\7.mpc", "message Encoding failed!",
        exec("8.wav", "8.mpc"), "recycle C:\\m\\8.wav"}));
    for (int n = 1; n <= 7; ++n)
        EXPECT_TRUE(Fake.FileExists("C:\\m\\" + std::to_string(n) + ".wav"));
    EXPECT_EQ(Fake.Files["C:\\m\\6.mpc"], "MPCKold") << "an earlier file is never touched";
}

TEST_F(BatchTest, ExistingFilesAreNeverWrittenOver)
{
    // An earlier conversion, an original WAV beside its MPC, a folder in the
    // way, and two inputs of one drop that map to one output.
    Fake.Write("C:\\m\\a.mpc", "MPCKearlier");
    Fake.Write("C:\\m\\c.wav", "RIFForiginal");
    Fake.Dirs.insert("C:\\m\\d.mpc");
    Fake.Write("C:\\m\\d.wav", "RIFF");
    Fake.Write("C:\\m\\a.ape", "MAC ");
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\a.ape", "C:\\m\\d.wav"});
    Batch.FilesDropped({"C:\\m\\c.mpc"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.wav\" \"C:\\m\\a (2).mpc\"",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\a.ape\" \"C:\\m\\a (3).mpc\"",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\d.wav\" \"C:\\m\\d (2).mpc\"",
        "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c (2).wav\""}));
    EXPECT_EQ(Fake.Files["C:\\m\\a.mpc"], "MPCKearlier");
    EXPECT_EQ(Fake.Files["C:\\m\\c.wav"], "RIFForiginal");

    // Two folders' song.wav with one output folder.
    Fake.Log.clear();
    Options.OutputDir = "D:\\out";
    Fake.Dirs.insert("D:\\out");
    Fake.Write("C:\\x\\song.wav", "RIFF");
    Fake.Write("C:\\y\\song.wav", "RIFF");
    Batch.FilesDropped({"C:\\x\\song.wav", "C:\\y\\song.wav"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\mppenc.exe --standard \"C:\\x\\song.wav\" \"D:\\out\\song.mpc\"",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\y\\song.wav\" \"D:\\out\\song (2).mpc\""}));
}

TEST_F(BatchTest, ToolsGetNamesTheirCodePageHolds)
{
    // 曲 and ✓ are outside the tools' code page; é is inside it.
    const std::string song = "C:\\m\\\xE6\x9B\xB2 01.wav";          // 曲 01.wav
    const std::string naive = "C:\\m\\na\xC3\xAFve \xE2\x9C\x93.wav"; // naïve ✓.wav
    const std::string cafe = "C:\\m\\caf\xC3\xA9.wav";                // café.wav
    const std::string deep = "C:\\\xE6\x9B\xB2\\x.wav";              // in a folder named 曲
    for (const auto& path : {song, naive, cafe, deep})
        Fake.Write(path, "RIFF");
    Fake.Shorts[song] = "C:\\m\\01~1.WAV";  // has a short name
    Fake.Shorts["C:\\\xE6\x9B\xB2\\"] = "C:\\A~1\\"; // the folder has one; its file not
    Batch.FilesDropped({song, naive, cafe, deep});

    EXPECT_EQ(Execs(), (Lines{
        // The short name goes in; the output is made under a plain name and renamed.
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\01~1.WAV\" \"C:\\m\\~Quorvane.mpc\"",
        "rename C:\\m\\~Quorvane.mpc -> C:\\m\\\xE6\x9B\xB2 01.mpc",
        // No short name: a temporary hard link in the same folder.
        "link C:\\m\\~Quorvane.wav",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\~Quorvane.wav\" \"C:\\m\\~Quorvane.mpc\"",
        "remove C:\\m\\~Quorvane.wav",
        "rename C:\\m\\~Quorvane.mpc -> C:\\m\\na\xC3\xAFve \xE2\x9C\x93.mpc",
        // Within the code page nothing changes.
        "exec C:\\tools\\mppenc.exe --standard \"" + cafe + "\" \"C:\\m\\caf\xC3\xA9.mpc\"",
        // The folder's short name carries the link and the output.
        "link C:\\A~1\\~Quorvane.wav",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\A~1\\~Quorvane.wav\" \"C:\\A~1\\~Quorvane.mpc\"",
        "remove C:\\A~1\\~Quorvane.wav",
        "rename C:\\A~1\\~Quorvane.mpc -> C:\\\xE6\x9B\xB2\\x.mpc"}));
    EXPECT_EQ(Fake.Files.count("C:\\m\\\xE6\x9B\xB2 01.mpc"), 1u);
    EXPECT_EQ(Fake.Files.count("C:\\m\\na\xC3\xAFve \xE2\x9C\x93.mpc"), 1u);
    EXPECT_EQ(Fake.Files.count("C:\\\xE6\x9B\xB2\\x.mpc"), 1u);
    EXPECT_EQ(Fake.Files.count("C:\\m\\~Quorvane.wav"), 0u);
}

TEST_F(BatchTest, WhereNoNameWillDoTheRunFailsAndTheTempFilesGo)
{
    const std::string lost = "C:\\\xE6\x9B\xB2\\x.wav"; // no short name for it nor its folder
    Fake.Write(lost, "RIFF");
    const std::string song = "C:\\m\\\xE6\x9B\xB2.wav";
    Fake.Write(song, "RIFF");
    Fake.Write("C:\\m\\~Quorvane.wav", "someone else's"); // the first temporary name is taken
    Fake.Tool = [this](const std::string&, const std::string& output) {
        Fake.Write(output, "MPCK");
        return TExecResult{true, true, false, 1}; // fails after writing part of it
    };
    Batch.FilesDropped({lost, song});
    EXPECT_EQ(Execs(), (Lines{
        "message Encoding failed!",
        "link C:\\m\\~Quorvane (2).wav",
        "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\~Quorvane (2).wav\" \"C:\\m\\~Quorvane.mpc\"",
        "remove C:\\m\\~Quorvane (2).wav",
        "remove C:\\m\\~Quorvane.mpc",
        "message Encoding failed!"}));
    EXPECT_EQ(Fake.Files["C:\\m\\~Quorvane.wav"], "someone else's");
    EXPECT_TRUE(Fake.FileExists(song));
}

TEST_F(BatchTest, AResultWhoseNameWasTakenMeanwhileMovesOn)
{
    const std::string song = "C:\\m\\\xE6\x9B\xB2.wav";
    Fake.Write(song, "RIFF");
    Fake.Shorts[song] = "C:\\m\\A~1.WAV";
    Fake.Tool = [this](const std::string&, const std::string& output) {
        Fake.Write(output, "MPCK");
        Fake.Write("C:\\m\\\xE6\x9B\xB2.mpc", "MPCKmeanwhile");
        return TExecResult{true, true, false, 0};
    };
    Batch.FilesDropped({song});
    EXPECT_EQ(Execs().back(), "rename C:\\m\\~Quorvane.mpc -> C:\\m\\\xE6\x9B\xB2 (2).mpc");
    EXPECT_EQ(Fake.Files["C:\\m\\\xE6\x9B\xB2.mpc"], "MPCKmeanwhile");
}

TEST_F(BatchTest, ARunLeftByShutdownIsLeftToItsTool)
{
    const std::string song = "C:\\m\\\xE6\x9B\xB2.wav";
    Fake.Write(song, "RIFF");
    Fake.Tool = [this](const std::string&, const std::string& output) {
        Fake.Write(output, "MPC"); // still being written
        return TExecResult{true, false, true, 0};
    };
    Batch.FilesDropped({song});
    EXPECT_EQ(Execs().back(),
              "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\~Quorvane.wav\" \"C:\\m\\~Quorvane.mpc\"");
    EXPECT_TRUE(Fake.FileExists("C:\\m\\~Quorvane.mpc"));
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

    Batch.FilesDropped({}); // a drop whose names could not be read
    EXPECT_EQ(Fake.Log, Lines{});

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

namespace {
std::string Show(const TBatchProgress& p)
{
    char overall[16];
    std::snprintf(overall, sizeof overall, "%.2f", p.Overall);
    return std::to_string(p.Number) + "/" + std::to_string(p.Count) + " " +
           (p.Percent < 0 ? std::string("-") : std::to_string(p.Percent) + "%") + " " + overall +
           (p.Failed ? " failed " : " ") + p.FileName;
}
std::vector<std::string> Shown(const std::vector<TBatchProgress>& progress)
{
    std::vector<std::string> lines;
    for (const auto& p : progress)
        lines.push_back(Show(p));
    return lines;
}
} // namespace

TEST_F(BatchTest, ProgressCountsFilesQueuedDropsAndTheEncodersReports)
{
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        if (input.ends_with("a.wav")) {
            Fake.Listener("#START#MP+ v1.30.1 --stable-- SV8");
            Fake.Listener("#STAT# 365k 26.12x  50.0%#");
            Fake.Listener("#STAT# 365k 26.12x 250.0%#"); // refused
            Fake.Listener("garbage");
            Batch.FilesDropped({"C:\\m\\c.mpc"}); // waits its turn
        }
        if (input.ends_with("c.mpc")) {
            EXPECT_FALSE(Fake.Listener) << "the decoder does not report";
        }
        Fake.Write(output, output.ends_with(".wav") ? "RIFF" : "MPCK");
        return TExecResult{true, true, false, 0};
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/2 - 0.00 a.wav", "1/2 50% 0.25 a.wav", "1/2 - 0.50 a.wav",
        "2/2 - 0.50 b.wav", "2/2 - 1.00 b.wav",
        "3/3 - 0.67 c.mpc", "3/3 - 1.00 c.mpc"}));
    EXPECT_EQ(Fake.Ended, 1);

    // A drop that runs nothing shows nothing.
    Fake.Progress.clear();
    Batch.FilesDropped({"C:\\m\\x.mp3"});
    EXPECT_TRUE(Fake.Progress.empty());
    EXPECT_EQ(Fake.Ended, 1);
}

TEST_F(BatchTest, AFailureMarksTheRestOfTheBatchAndCancelFreezesTheDisplay)
{
    Fake.Write("C:\\m\\z.wav", "RIFF");
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        if (input.ends_with("b.wav")) {
            Fake.Listener("#STAT#  37k 61.92x  40.0%#");
            Batch.Cancel();
            Fake.Listener("#STAT#  37k 61.92x  90.0%#");
        }
        if (!input.ends_with("a.wav"))
            Fake.Write(output, "MPCK");
        return TExecResult{true, true, false, 0};
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/3 - 0.00 a.wav", "1/3 - 0.33 failed a.wav",
        "2/3 - 0.33 failed b.wav", "2/3 40% 0.47 failed b.wav"}));
    EXPECT_EQ(Fake.Ended, 1);
}

TEST_F(BatchTest, ADropAfterCancelCountsOnlyWhatIsLeftToRun)
{
    Fake.DuringRun = [this] {
        Batch.Cancel();
        Batch.FilesDropped({"C:\\m\\c.mpc"});
    };
    Batch.FilesDropped({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/3 - 0.00 a.wav", "2/2 - 0.50 c.mpc", "2/2 - 1.00 c.mpc"}));
    EXPECT_EQ(Fake.Ended, 1);
}

TEST(EncoderMessages, OnlyTheFourFormsWithSaneNumbersPass)
{
    using K = TEncoderMessage::TKind;
    struct Case { const char* text; std::optional<K> kind; int percent; } cases[] = {
        // As our encoder build sends them.
        {"#START#MP+ v1.30.1 --stable-- SV8", K::Start, 0},
        {"#PARAM#2#", K::Param, 0},
        {"#PARAM#-3#", K::Param, 0},
        {"#STAT# 365k 26.12x   0.1%#", K::Stat, 0},
        {"#STAT#  37k 61.92x 100.0%#", K::Stat, 100},
        {"#STAT#1411k 123.45x  57.9%#", K::Stat, 57},
        {"#EOF#", K::Eof, 100},
        // Anything else.
        {"", {}, 0},
        {"garbage", {}, 0},
        {"#STAT# 365k 26.12x 250.0%#", {}, 0},
        {"#STAT# 365k 26.12x 100.1%#", K::Stat, 100}, // the whole part is what counts
        {"#STAT# 365k 26.12x 101.0%#", {}, 0},
        {"#STAT# -5k 26.12x  10.0%#", {}, 0},
        {"#STAT# 365k 26.12x  10.0%", {}, 0},      // truncated
        {"#STAT# 365k 26.12x  10.0%#x", {}, 0},    // trailing text
        {"#STAT# 365k nanx  10.0%#", {}, 0},
        {"#STAT# 365k 26.12x 99999999999.0%#", {}, 0},
        {"#STAT#", {}, 0},
        {"#EOF", {}, 0},
        {"#EOF##", {}, 0},
        {"#PARAM##", {}, 0},
        {"#PARAM#12345#", {}, 0},
        {"#START#MP+ v SV8", {}, 0},
        {"#START#MP+ v1.30 SV", {}, 0},
        {"#START#MP+ v1.30\x01 SV8", {}, 0},
        {"#stat# 365k 26.12x  10.0%#", {}, 0},
    };
    for (const auto& c : cases) {
        const auto message = ParseEncoderMessage(c.text);
        ASSERT_EQ(message.has_value(), c.kind.has_value()) << "[" << c.text << "]";
        if (message) {
            EXPECT_EQ(message->Kind, *c.kind) << c.text;
            EXPECT_EQ(message->Percent, c.percent) << c.text;
        }
    }
    EXPECT_FALSE(ParseEncoderMessage(std::string_view("#EOF#\0x", 7))) << "text after a NUL";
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
