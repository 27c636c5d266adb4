/*
 * Drives the batch through a made-up system and view, with no real process or thread, and compares
 * what it did, line by line, with what is expected. A drop goes in through the fixture; the fake
 * keeps each process, piece of work and folder walk the batch starts until the test lets it end,
 * and then calls the batch back. The fake's maps of files, names held and clock are shared by its
 * system, its folder tree and its tools, so a tool's output is what the batch's checks read next.
 * The order in which a test ends things is therefore part of what it tests. The encodes for the
 * gain tests and the ledgers are on the real disk. The last tests call the walk, the report, the
 * message parser and similar functions directly.
 */
#include "batch/Batch.h"
#include "batch/DropExpansion.h"
#include "batch/EncoderMessage.h"
#include "batch/Gain.h"
#include "batch/LiveGain.h"
#include "batch/Sheets.h"
#include "batch/Sources.h"
#include "batch/ToolCommand.h"
#include "formats/ApeTag.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"
#include "support/FixtureFile.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

using Lines = std::vector<std::string>;

// Records everything the batch does, as one line an event. Processes run
// until the test ends them (End, Drain); a tool then behaves as `Tool`
// says, by default like a well-behaved one. Its "code page" holds
// everything but the characters in kOutsideCodePage.
const char* const kOutsideCodePage[] = {"\xE6\x9B\xB2" /* 曲 */, "\xE2\x9C\x93" /* ✓ */};

// Explorer's order, near enough for these names: runs of digits by their value.
bool NaturalBefore(const std::string& a, const std::string& b)
{
    // Two cursors go through both names together. Where both stand on a digit the whole runs are
    // compared as numbers, otherwise one character against one: "2 b.wav" comes before "10 c.wav"
    // because 2 < 10, although '1' sorts before '2'.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // std::stoul throws on a number beyond unsigned long, so names used with this order
            // must keep their digit runs short.
            const unsigned long x = std::stoul(a.substr(i, ei - i)), y = std::stoul(b.substr(j, ej - j));
            // Equal values decide nothing, however they are written: "01" and "1" count as the
            // same, and the comparison goes on behind both runs.
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
            continue;
        }
        // The casts to unsigned char are needed: std::tolower takes no negative values, and the
        // bytes of UTF-8 names beyond ASCII may be negative as char.
        const char x = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        const char y = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    // At least one name is used up here. The one with less left goes first, and two equal names
    // give false, as an order used for sorting must: "a" before "a1" is 0 < 1.
    return a.size() - i < b.size() - j;
}

// Files and folders by full path, as the walk sees them.
class TFakeTree : public IFileTree {
public:
    // Borrowed from the owner, which sets both pointers before the first call; Info and List use
    // them without a look for null. The walk so sees the owner's files as they are at that moment.
    std::map<std::string, std::string>* Files = nullptr;
    std::set<std::string>* Dirs = nullptr;
    // Looked up by the exact spelling of the path, less its closing backslashes, while whether an
    // entry is there at all is compared without regard to case.
    std::set<std::string> Hidden, Links;
    std::map<std::string, std::string> SameAs; // a second name of a file or folder
    bool CancelNow = false;
    // Counts the calls of List, which shows that a walk cancelled beforehand looked into no
    // folder.
    int Listed = 0;

    TEntryInfo Info(const std::string& path) override
    {
        TEntryInfo info;
        std::string key = path;
        // Closing backslashes go, but a drive's root keeps its own: "C:\a\" becomes "C:\a", while
        // "D:\" has three characters and stays as it is.
        while (key.size() > 3 && key.back() == '\\')
            key.pop_back();
        const auto has = [&](const auto& paths) {
            return std::any_of(paths.begin(), paths.end(), [&](const auto& p) {
                return LowerCase(std::string(p)) == LowerCase(key); // names compare as the system compares them
            });
        };
        // The names are copied out of the map because the comparison above takes plain strings,
        // and the map's elements are pairs of path and content.
        std::vector<std::string> files;
        for (const auto& [path, content] : *Files)
            files.push_back(path);
        // A file wins over a folder of the same name. A key of one to three characters counts as a
        // folder even when Dirs does not list it, so drive roots are there without being set up.
        if (has(files))
            info.Kind = TEntryInfo::TKind::File;
        else if (has(*Dirs) || (key.size() <= 3 && !key.empty()))
            info.Kind = TEntryInfo::TKind::Folder;
        info.Hidden = Hidden.count(key) > 0;
        info.Link = Links.count(key) > 0;
        // Volume and index together are what tells one entry from another. A path in SameAs takes
        // the index of the path it stands for: with "C:\a\bind" set to "C:\a", both give the same
        // pair, as a second mount of one folder would.
        const std::string self = SameAs.count(key) ? SameAs[key] : key;
        info.Volume = 1;
        // The hash is of the lower-cased name, so two spellings of one path are one entry. The
        // lowest bit is set so that the index is never 0.
        info.Index = std::hash<std::string>()(LowerCase(self)) | 1;
        return info;
    }
    std::vector<TChild> List(const std::string& folder) override
    {
        ++Listed;
        // The prefix has to end in one backslash exactly: a root such as "D:\" brings its own,
        // other folders get one added.
        const std::string prefix = folder.ends_with('\\') ? folder : folder + "\\";
        std::vector<TChild> children;
        const auto add = [&](const std::string& path) {
            // Only direct children pass: below "C:\a\" the path "C:\a\x.wav" does, while
            // "C:\a\sub\y.wav" has a further backslash and is left to the listing of "sub". The
            // prefix is compared with regard to case, unlike the names in Info.
            if (path.starts_with(prefix) && path.find('\\', prefix.size()) == std::string::npos)
                children.push_back({path.substr(prefix.size()), Info(path)});
        };
        // Files come first and then folders, both in byte order, which puts "10 c.wav" before "2
        // b.wav". The order by number that the tests expect of a walk is thus not made here;
        // Before supplies the comparison for it.
        for (const auto& [path, content] : *Files)
            add(path);
        for (const auto& path : *Dirs)
            add(path);
        return children;
    }
    bool Before(const std::string& a, const std::string& b) override { return NaturalBefore(a, b); }
    bool Cancelled() override { return CancelNow; }
    std::unique_ptr<IByteSource> Open(const std::string& path) override
    {
        // A path that is not in the map gives null, not an empty source, and its spelling has to
        // match exactly.
        const auto it = Files->find(path);
        return it == Files->end() ? nullptr : std::make_unique<TMemorySource>(it->second);
    }
    // Windows-1252, near enough for the tests: Latin-1.
    std::string FromCodePage(std::string_view bytes) override
    {
        std::string out;
        for (const unsigned char c : bytes) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                // A byte from 0x80 up is the code point of the same value, written as two bytes of
                // UTF-8: 0xE9 becomes 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
};

// Nothing the batch starts is over when its call returns. Launches wait in Running or Unstarted,
// work in Work, walks in Expansions, until End, Deliver, RunWork or Expand finishes them and tells
// the batch, as the window's messages would later. The exception is WakeSoon, which calls back at
// once unless DeferWakes is set.
class TFake : public IBatchSystem, public IBatchView {
public:
    struct TProcess {
        TProcessId Id;
        // Both paths are read back out of the command line by Launch, so they are the names the
        // tool was given: a short or temporary name, where the batch chose one.
        std::string Input, Output;
        // Set by Stop, which does not end the process: it stays in Running, and counts as live,
        // until End takes it.
        bool Stopped = false;
        std::uint64_t Frames = 0; // a decoder's, from --skip and --until
    };

    // Must be set before anything is ended, delivered or woken. A test that uses the fake for its
    // folders and log alone can leave it null.
    TBatch* Batch = nullptr;
    Lines Log;
    std::vector<TBatchProgress> Progress;
    int Ended = 0;
    Lines Reports; // what BatchFinished was given, when not empty
    std::map<std::string, std::string> Files; // path -> content
    // The time of the last Write to a path, from Clock. A path put straight into Files has no
    // entry and so counts as written at 0.
    std::map<std::string, std::uint64_t> Times;
    std::map<std::string, std::string> Shorts; // path -> its 8.3 form
    std::set<std::string> Dirs;
    // Keys are lower-cased paths, so a test that puts a name in by hand, as another copy's, has to
    // write it in lower case.
    std::set<std::string> Held; // reserved names, by any copy
    std::vector<TProcess> Running;
    // One counter gives the ids of processes, work and walks alike, so an id never stands for two
    // things, whatever its kind.
    TProcessId NextId = 1;
    TAnswer Answer = TAnswer::No;
    // In milliseconds. Write moves it on by one as well, so that later writes have later times
    // even when no test advances the clock.
    std::uint64_t Clock = 1000;
    std::optional<std::uint64_t> WakeTime;
    int Slots = 2;
    bool OtherCopyHoldsDispatcher = false;
    bool DispatcherHeld = false;
    int ReportingLaunches = 0; // of encoders that were to report to the dispatcher
    bool StampError = false;
    // How a process's tool ends; by default it writes the output with the right header.
    std::function<TExitResult(const std::string& input, const std::string& output)> Tool;
    std::function<void()> BeforeEnd; // once, just before the next process ends
    TFakeTree Tree;
    struct TPendingExpansion {
        // The arguments are kept as the batch gave them and the walk is done later, in Expand. In
        // between a test can cancel it or change the files, and the shared pointer keeps the
        // look-up of earlier conversions alive until then.
        TExpansionId Id;
        std::vector<std::string> Dropped;
        std::string OutputDir;
        std::vector<std::string> Endings, ImageEndings;
        std::shared_ptr<IAlreadyConverted> Converted;
        bool Cancelled = false;
    };
    std::vector<TPendingExpansion> Expansions;

    TFake()
    {
        // The tree points into this object and the default Tool captures this, so a TFake must
        // stay where it was made: a copy's tree would still look at the first one's files.
        Tree.Files = &Files;
        Tree.Dirs = &Dirs;
        // The content does not matter: FindProgram asks only whether the path is in Files.
        Files["C:\\tools\\mppenc.exe"] = "MZ";
        Files["C:\\tools\\mppdec16.exe"] = "MZ";
        Tool = [this](const std::string& input, const std::string& output) {
            Write(output, Whole(input, output));
            return TExitResult{true, 0};
        };
    }
    // What a well-behaved tool writes: a whole file of the output's kind, as
    // long as its input where that says how long it is.
    std::uint64_t RangeFrames = 0; // of the decoder that ends now, when it was given a range
    std::string Whole(const std::string& input, const std::string& output)
    {
        // The length is settled in steps, a later one overriding an earlier: 1152 when nothing
        // tells it, then what the source's header says, then an MPC's own count, and last the
        // range the decoder was given. A source of the four bytes "RIFF" thus gives an output of
        // 1152 samples.
        std::uint64_t samples = 1152;
        TMemorySource source(Files[input]);
        if (const TSourceInfo info = ReadSource(SourceKind(input), source); info.Samples)
            samples = info.Samples;
        if (const auto mpc = ReadMpc(source); mpc.Complete)
            samples = mpc.Samples;
        if (RangeFrames)
            samples = RangeFrames;
        return output.ends_with(".wav") ? fixtures::Wav(static_cast<std::uint32_t>(samples))
                                        : fixtures::Mpc(samples);
    }

    void Write(const std::string& path, const std::string& content)
    {
        Files[path] = content;
        // The clock goes on with every write, so no two writes share a time. Tests that need a
        // source newer than its output get that from the order of their Write calls alone.
        Times[path] = ++Clock;
    }

    // What the tool does for this process: a decoder given a range writes just that.
    TExitResult ToolOver(const TProcess& process)
    {
        // A tool is handed two paths and nothing else, so the range travels in a member, set for
        // this one call. It goes back to 0 afterwards; otherwise the next process's output would
        // be given the same length.
        RangeFrames = process.Frames;
        const TExitResult result = Tool(process.Input, process.Output);
        RangeFrames = 0;
        return result;
    }
    // Ends the process at `index` among those running, oldest first.
    void End(std::size_t index = 0)
    {
        // A failed assertion returns from this function alone, so a caller's loop goes on. Drain
        // therefore looks for a fatal failure itself.
        ASSERT_LT(index, Running.size());
        if (BeforeEnd) {
            auto hook = std::move(BeforeEnd);
            hook();
        }
        // Copied and taken out of the list before the batch hears of the end. ProcessEnded may
        // launch the next tool, which adds to Running and would leave a reference dangling, and
        // Live must already say that this process is over.
        const TProcess process = Running[index];
        Running.erase(Running.begin() + static_cast<std::ptrdiff_t>(index));
        // A stopped process ends with code 1 and leaves the first 12 bytes of its output, so there
        // is a partial file for the batch to clear away.
        TExitResult result{true, 1};
        if (process.Stopped)
            Write(process.Output, Whole(process.Input, process.Output).substr(0, 12)); // what it had written when it was ended
        else
            result = ToolOver(process);
        // The output is on the fake's disk before the batch is told. Deliver comes after, since
        // the batch may answer with a launch that fails, and that end must not reach it inside
        // this call.
        Batch->ProcessEnded(process.Id, result);
        Deliver();
    }
    // Does the work started so far, as the pool's threads would: an error
    // in it leaves its result as it was. A follower waits for its process's
    // end, which comes on this thread: it runs once that end has come, and
    // reads the output whole.
    void RunWork(std::size_t most = SIZE_MAX)
    {
        // Work that follows nothing is ready at once; a follower becomes ready when its process is
        // neither running nor waiting to be reported as not started.
        const auto ready = [&](const auto& w) {
            const auto follows = Follows.find(w.first);
            return follows == Follows.end() || !Live(follows->second);
        };
        // The list is searched afresh from the front each time, so work that WorkEnded starts is
        // done in the same call, until nothing is ready or the given number is reached. RunWork(1)
        // lets a test stop between two steps of one file.
        for (; most > 0; --most) {
            const auto next = std::find_if(Work.begin(), Work.end(), ready);
            if (next == Work.end())
                break;
            // Moved out and erased before it runs: the work, or the batch's answer to its end, may
            // start more work, and the growing vector would make the iterator invalid.
            auto [id, work] = std::move(*next);
            Work.erase(next);
            // The flag is read once, before the work begins. Work told to stop while it waits sees
            // it from its first look; work already under way here cannot be stopped.
            const std::atomic<bool> stop{Stopped.count(id) > 0};
            try {
                work(stop);
            } catch (const std::exception&) {
            }
            // Told whether or not the work threw, so the batch never waits for work that has
            // failed; it finds the result in the state it had before.
            Batch->WorkEnded(id);
        }
    }
    // Ends the walks of the drops so far, as the system's thread would.
    void Expand()
    {
        while (!Expansions.empty()) {
            // Taken off the list before the batch is told, so that a walk it starts in answer
            // joins the queue and is done by this same loop.
            TPendingExpansion e = std::move(Expansions.front());
            Expansions.erase(Expansions.begin());
            // Cancelling belongs to one walk: the flag is set from this entry and cleared below,
            // so the next drop's walk is not cut short. A cancelled walk still reports its end,
            // which the batch waits for.
            Tree.CancelNow = e.Cancelled;
            Batch->ExpansionEnded(e.Id,
                                  ExpandDrop(Tree, e.Dropped, e.OutputDir, e.Endings, e.ImageEndings, e.Converted.get()));
            Tree.CancelNow = false;
        }
        Deliver();
    }
    // Runs everything to its end, the oldest process first and one at a time, with the work each
    // end brings done before the next. It never moves the clock to a wake time: a batch that waits
    // for one, as for another try at a launch, needs Advance first.
    void Drain()
    {
        Expand();
        Deliver();
        RunWork();
        // The look for a fatal failure keeps this from going round for ever when End could not end
        // anything.
        while ((!Running.empty() || !Unstarted.empty()) && !::testing::Test::HasFatalFailure()) {
            Deliver();
            if (!Running.empty())
                End();
            RunWork();
        }
    }
    // The text goes to the batch under the id of the process at that place among those running; an
    // index with no process throws.
    void Say(std::size_t index, const std::string& text) { Batch->ToolMessage(Running.at(index).Id, text); }
    void Advance(std::uint64_t ms)
    {
        Clock += ms;
        // The wake time is cleared before the call because Wake may set a new one. A single
        // Advance wakes the batch once at most, however far it goes, so tests that need several
        // looks advance in steps.
        if (WakeTime && *WakeTime <= Clock) {
            WakeTime.reset();
            Batch->Wake();
        }
        Deliver();
    }

    // ---- IBatchSystem
    bool FileExists(const std::string& path) override { return Files.count(path) > 0; }
    bool DirectoryExists(const std::string& path) override { return Dirs.count(path) > 0; }
    std::map<std::string, std::string> ProbeErrors; // path -> what the system says
    TProbe Probe(const std::string& path) override
    {
        // An error set for a path wins over whatever is there. The batch so meets a name of which
        // the system says neither that it exists nor that it does not.
        if (ProbeErrors.count(path))
            return {TProbe::TKind::Error, ProbeErrors[path]};
        return {FileExists(path) ? TProbe::TKind::File
                : DirectoryExists(path) ? TProbe::TKind::Folder
                                        : TProbe::TKind::Missing,
                ""};
    }
    std::set<std::string> Unreadable; // opening these throws, as out of memory
    std::unique_ptr<IByteSource> OpenRead(const std::string& path) override
    {
        // Throwing and returning null are different answers: null means that the file is not
        // there, the exception is an error in the middle of the batch's own code.
        if (StampError || Unreadable.count(path))
            throw std::runtime_error("no memory");
        if (!FileExists(path))
            return nullptr;
        return std::make_unique<TMemorySource>(Files[path]);
    }
    // 1 GiB, for whatever path is asked about; tests lower it to play a disk that is nearly full.
    std::uint64_t Free = 1u << 30;
    std::uint64_t FreeSpace(const std::string&) override { return Free; }
    std::string OwnFolder; // ours, on every volume, when set
    std::string OwnFolderOnVolumeOf(const std::string&) override { return OwnFolder; }
    // A file of Files, changed in place.
    class TFakeFile final : public IByteFile {
    public:
        // Holds the path and not the bytes, and looks the file up again at each call, so it sees
        // what a tool or another object has written to the path meanwhile.
        TFakeFile(TFake& fake, std::string path) : FFake(fake), FPath(std::move(path)) {}
        std::uint64_t Size() const override { return FFake.Files[FPath].size(); }
        bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
        {
            return TMemorySource(FFake.Files[FPath]).ReadAt(offset, buffer, count);
        }
        bool WriteAt(std::uint64_t offset, const void* data, std::size_t count) override
        {
            TMemoryFile file(FFake.Files[FPath]);
            file.WriteAt(offset, data, count);
            // The bytes are changed in a copy and put back through Write, which renews the file's
            // time. A spoiled file is cut to 10 bytes and the call still returns true, so the
            // damage can be found only by reading the file again.
            FFake.Write(FPath, FFake.Spoiled.count(FPath) ? file.Bytes.substr(0, 10) : file.Bytes);
            return true;
        }
        bool Truncate(std::uint64_t size) override
        {
            // Shortens only: a size beyond the end leaves the bytes as they are, though the file's
            // time is renewed.
            FFake.Write(FPath, FFake.Files[FPath].substr(0, static_cast<std::size_t>(size)));
            return true;
        }

    private:
        TFake& FFake;
        std::string FPath;
    };
    std::set<std::string> Spoiled; // a write in place cuts these off, as a failing disk might
    std::unique_ptr<IByteFile> OpenReadWrite(const std::string& path) override
    {
        // Logged before it is tried, as the other changes to the disk are, so a line in the log
        // means that the batch asked and not that it worked.
        Log.push_back("change " + path);
        if (!FileExists(path))
            return nullptr;
        return std::make_unique<TFakeFile>(*this, path);
    }
    std::unique_ptr<IByteFile> CreateNew(const std::string& path) override
    {
        Log.push_back("create " + path);
        // An existing file is never opened or emptied by this call; null tells the batch to look
        // for another name.
        if (FileExists(path))
            return nullptr;
        Write(path, "");
        return std::make_unique<TFakeFile>(*this, path);
    }
    bool HardLinks = true;
    bool CopyToNew(const std::string& from, const std::string& to, const std::atomic<bool>& stop) override
    {
        Log.push_back("copy " + from + " -> " + to);
        // The stop flag is looked at once, before anything is written, so a copy that was told to
        // stop leaves no file behind.
        if (stop || !FileExists(from) || FileExists(to))
            return false;
        Write(to, Files[from]);
        return true;
    }
    std::vector<std::pair<TWorkId, TWork>> Work;
    std::set<TWorkId> Stopped; // work told to stop
    TWorkId StartWork(TWork work) override
    {
        // Kept for RunWork. The id noted is the one returned: the counter moves on after both.
        Work.push_back({NextId, std::move(work)});
        return NextId++;
    }
    std::unique_ptr<ISignal> MakeSignal() override { return MakeStdSignal(); }
    std::map<TWorkId, TProcessId> Follows; // a follower's work -> its process
    TWorkId StartFollower(TProcessId process, TWork work) override
    {
        // Has to come before StartWork, which gives the work this same id and then moves the
        // counter on. Entries stay after the work is done, so tests can count the followers and
        // clear the map themselves.
        Follows[NextId] = process;
        return StartWork(std::move(work));
    }
    bool Live(TProcessId process) const
    {
        const auto is = [&](const auto& p) { return p.Id == process; };
        // A launch that failed counts as live until its end has been delivered, so a follower of
        // it waits for that too.
        return std::any_of(Running.begin(), Running.end(), is) ||
               std::find(Unstarted.begin(), Unstarted.end(), process) != Unstarted.end();
    }
    // Noted only; RunWork hands the flag to the work when it starts it.
    void StopWork(TWorkId work) override { Stopped.insert(work); }
    bool CreateDir(const std::string& path) override
    {
        // Logged even when it then fails. The parent is not looked for, so whether parents are
        // made first shows in the order of these lines and nowhere else.
        Log.push_back("mkdir " + path);
        if (path.starts_with("Q:"))
            return false; // a drive that is not there
        Dirs.insert(path);
        return true;
    }
    bool SamePath(const std::string& a, const std::string& b) override { return LowerCase(a) == LowerCase(b); }
    TFileStamp Stamp(const std::string& path) override
    {
        if (StampError)
            throw std::runtime_error("no memory");
        const auto it = Files.find(path);
        // A missing file gives the default stamp and no error.
        if (it == Files.end())
            return {};
        return {true, it->second.size(), Times[path]};
    }
    bool ToolCanTake(const std::string& path) override
    {
        if (path.size() > 259) // MAX_PATH less the NUL
            return false;
        for (const char* c : kOutsideCodePage)
            if (path.find(c) != std::string::npos)
                return false;
        return true;
    }
    std::string ShortPath(const std::string& path) override
    {
        const auto it = Shorts.find(path);
        // An empty string means that there is no short name, as on a volume that keeps none; a
        // test has to enter each one it wants.
        return it == Shorts.end() ? std::string() : it->second;
    }
    bool MakeHardLink(const std::string& link, const std::string& target) override
    {
        Log.push_back("link " + link);
        // Refused where the link's name is taken, the target is missing or the volume is set to
        // have no links. The content is copied, so a later change to one name does not show under
        // the other.
        if (!HardLinks || FileExists(link) || !FileExists(target))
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
        // Never replaces a file. That is how the batch learns that a name it had found free was
        // taken while the tool ran.
        if (FileExists(to) || !FileExists(from))
            return false;
        Write(to, Files[from]);
        Files.erase(from);
        return true;
    }
    std::size_t BinTakesUpTo = 259; // longer names are beyond it
    TRecycled RecycleFile(const std::string& path) override
    {
        Log.push_back("recycle " + path);
        // Told apart from success so that the batch can ask before it deletes such a file for
        // good; the file stays where it is.
        if (path.size() > BinTakesUpTo)
            return TRecycled::CannotTake;
        Files.erase(path);
        return TRecycled::Done;
    }
    // Gives the name back when it is destroyed, on whatever way a run ends. It refers to the
    // fake's set, so it must go before the fake does.
    class TReservation final : public IReservation {
    public:
        TReservation(std::set<std::string>& held, std::string path) : FHeld(held), FPath(std::move(path)) {}
        ~TReservation() override { FHeld.erase(FPath); }

    private:
        std::set<std::string>& FHeld;
        std::string FPath;
    };
    std::unique_ptr<IReservation> Reserve(const std::string& path) override
    {
        // The insertion itself is the test: a name already in the set, held by this batch or put
        // there as another copy's, gives null. "C:\m\A.mpc" and "c:\m\a.mpc" are one name here.
        if (!Held.insert(LowerCase(path)).second)
            return nullptr;
        return std::make_unique<TReservation>(Held, LowerCase(path));
    }
    std::optional<std::string> FindProgram(const std::string& setting) override
    {
        // The setting has to be a full path that is in Files; nothing is searched for, and an
        // empty setting finds nothing.
        if (FileExists(setting))
            return setting;
        return std::nullopt;
    }
    std::set<std::string> Helpers; // full paths of the helper programs there are
    std::optional<std::string> FindHelper(const std::string& name, const std::string& encoder) override
    {
        // The working folder is looked in before the encoder's own. The names come from Helpers
        // and not from Files, so a helper program need not be a file on the fake's disk.
        for (const std::string& folder : {std::string("C:\\cwd\\"), ExtractFilePath(encoder)})
            if (Helpers.count(folder + name))
                return folder + name;
        return std::nullopt;
    }
    TProcessId Launch(const TLaunch& launch) override
    {
        // A failed launch still returns an id. Its end is queued and delivered later by Deliver,
        // because the batch learns of such a failure as it learns of any other end, after the
        // call.
        if (LaunchFailures > 0) {
            --LaunchFailures;
            Log.push_back("cannot exec " + ExtractFileName(launch.Program));
            Unstarted.push_back(NextId);
            return NextId++;
        }
        // Program and parameters are joined without a space, since the parameters begin with their
        // own.
        Log.push_back("exec " + launch.Program + launch.Parameters + (launch.Minimized ? " [min]" : ""));
        if (launch.Reports) {
            // An encoder that is to report sends its messages to whoever holds the dispatcher, so
            // starting one without it is an error in any test, whatever else the test looks at.
            EXPECT_TRUE(DispatcherHeld) << "an encoder started without the dispatcher held";
            ++ReportingLaunches;
        }
        // The input and output are the last two quoted strings.
        const std::string& p = launch.Parameters;
        // The last four quotes are found from the end, so switches before the paths, or a "-d"
        // after them, do not matter. In " --standard "C:\m\a.wav" "C:\m\a.mpc"" the quotes q1 and
        // q2 enclose the input, q3 and q4 the output. This holds because a Windows path cannot
        // contain a quote.
        const auto q4 = p.rfind('"'), q3 = p.rfind('"', q4 - 1);
        const auto q2 = p.rfind('"', q3 - 1), q1 = p.rfind('"', q2 - 1);
        std::string input = p.substr(q1 + 1, q2 - q1 - 1), output = p.substr(q3 + 1, q4 - q3 - 1);
        if (p.find(" -o \"") != std::string::npos)
            std::swap(input, output); // flac's output comes first
        Running.push_back({NextId, input, output, false, 0});
        // The frames are the difference of the two switches: "--skip=88200 --until=132300" gives
        // 44100. The 8 and 9 are the lengths of " --skip=" and " --until=" with their leading
        // spaces, and std::stoull stops at the first character that is no digit.
        if (const auto skip = p.find(" --skip="); skip != std::string::npos)
            Running.back().Frames = std::stoull(p.substr(p.find(" --until=") + 9)) - std::stoull(p.substr(skip + 8));
        return NextId++;
    }
    bool Making = false; // the tools started so far are being made
    bool Launching() override { return Making; }
    void Stop(TProcessId process) override
    {
        // The process is only marked. It ends when the test ends it, so a test can look at the
        // batch in the time between the request and the end.
        for (TProcess& p : Running)
            if (p.Id == process) {
                p.Stopped = true;
                Log.push_back("stop " + ExtractFileName(p.Input));
            }
    }
    bool HoldDispatcher() override
    {
        // Held by one encoder at a time: a second request before a release fails the test, while a
        // refusal because another copy has it is an ordinary answer.
        EXPECT_FALSE(DispatcherHeld) << "held twice";
        if (OtherCopyHoldsDispatcher)
            return false;
        DispatcherHeld = true;
        return true;
    }
    void ReleaseDispatcher(TProcessId) override
    {
        EXPECT_TRUE(DispatcherHeld);
        DispatcherHeld = false;
    }
    TExpansionId StartExpansion(const std::vector<std::string>& dropped, const std::string& outputDir,
                                const std::vector<std::string>& endings,
                                const std::vector<std::string>& imageEndings,
                                std::shared_ptr<IAlreadyConverted> converted) override
    {
        Expansions.push_back({NextId, dropped, outputDir, endings, imageEndings, std::move(converted)});
        return NextId++;
    }
    void CancelExpansion(TExpansionId expansion) override
    {
        for (auto& e : Expansions)
            if (e.Id == expansion)
                e.Cancelled = true;
    }
    std::uint64_t ClockStep = 0; // how far the clock goes on at each look
    // The step is added before the time is returned, so with a step of 5 two looks in a row are 5
    // ms apart; with the usual 0 the clock stands still.
    std::uint64_t Now() override { return Clock += ClockStep; }
    // Fixed, so that whole lines of the log can be compared, their time included.
    TLocalTime LocalTime() override { return {2026, 12, 17, 11, 6, 42}; }
    std::map<std::string, Lines> Logs; // path -> its lines, without their line ends
    bool LogWritable = true;
    bool AppendLine(const std::string& path, const std::string& line) override
    {
        if (!LogWritable)
            return false;
        // Cut at the line end if there is one; a line without it is kept whole, since find then
        // gives npos.
        Logs[path].push_back(line.substr(0, line.find("\r\n")));
        return true;
    }
    int Rotations = 0;
    void RotateLog(const std::string&) override { ++Rotations; }
    int LaunchFailures = 0; // the next launches that fail, as a tool briefly not there
    std::vector<TProcessId> Unstarted; // their ends, which the window has yet to see
    // The ends of launches that failed, as the window sees them after the call that asked for them.
    void Deliver()
    {
        // Each entry is removed before the batch is told, because the batch may launch again at
        // once and fail again. The loop then delivers that end too, and stops when the batch waits
        // for a time instead.
        while (!Unstarted.empty()) {
            const TProcessId id = Unstarted.front();
            Unstarted.erase(Unstarted.begin());
            Batch->ProcessEnded(id, TExitResult::NotStarted("The system cannot find the file specified."));
        }
    }
    // There is one wake time, and a later request replaces the earlier one.
    void WakeAt(std::uint64_t time) override { WakeTime = time; }
    // At once, where it does no harm: the batch goes round again. Deferred,
    // the window's turns are counted, and each is taken by the test.
    bool DeferWakes = false;
    int WakesAsked = 0;
    void WakeSoon() override
    {
        if (DeferWakes)
            ++WakesAsked;
        else
            Batch->Wake();
    }
    int ParallelRuns() override { return Slots; }

    // ---- IBatchView
    TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) override
    {
        Log.push_back("ask " + caption);
        // Checked here rather than in each test, so any test that brings up the question also
        // checks its words.
        EXPECT_EQ(text, "Do you want to turn off the\r\nDelete Source option before\r\nproceeding?");
        return Answer;
    }
    void ShowInformation(const std::string& text, const std::string& caption) override
    {
        Log.push_back("info " + caption + ": " + text);
    }
    void DeleteSourceTurnedOff() override { Log.push_back("uncheck delete source"); }
    TAnswer DeleteForGood = TAnswer::No;
    TAnswer AskDeleteForGood(const std::string& name) override
    {
        Log.push_back("ask to delete " + name);
        return DeleteForGood;
    }
    void ShowRunning() override { Log.push_back("running"); }
    void ShowIdle() override { Log.push_back("idle"); }
    void ShowProgress(const TBatchProgress& progress) override { Progress.push_back(progress); }
    void ShowBatchEnded() override { ++Ended; }
    void BatchFinished(const std::string& report) override
    {
        // An empty report is not kept, so an empty list says that the batch had nothing to tell,
        // not that it never finished; Ended counts the latter.
        if (!report.empty())
            Reports.push_back(report);
    }
};

// Each test has a fake disk with two WAVs and an MPC in C:\m, both tools in place and options at
// their defaults. DropNow leaves the tools running, to be looked at or ended by hand; Drop runs
// all to the end.
class BatchTest : public ::testing::Test {
protected:
    BatchTest()
    {
        Fake.Batch = &Batch;
        Options.Encoder = "C:\\tools\\mppenc.exe";
        Options.Decoder = "C:\\tools\\mppdec16.exe";
        // Four bytes tell no length, so in tests that keep these sources the output is not
        // measured against them. Tests about length write a whole WAV instead.
        Fake.Write("C:\\m\\a.wav", "RIFF");
        Fake.Write("C:\\m\\b.wav", "RIFF");
        Fake.Write("C:\\m\\c.mpc", "MPCK");
    }
    // The drop, once its folders are walked.
    void DropNow(std::vector<std::string> files)
    {
        Batch.FilesDropped(std::move(files));
        Fake.Expand();
    }
    // The drop, run to its end one process at a time.
    void Drop(std::vector<std::string> files)
    {
        DropNow(std::move(files));
        Fake.Drain();
    }
    // The log without the view's running and idle looks, its questions and the folders made.
    // Links, copies, renames, changes, removals and the recycle bin stay in, so a list compared
    // with this also says that nothing else was done to the files.
    Lines Execs() const
    {
        Lines out;
        for (const auto& line : Fake.Log)
            if (!line.starts_with("running") && !line.starts_with("idle") && !line.starts_with("ask ") &&
                !line.starts_with("mkdir ") && !line.starts_with("uncheck "))
                out.push_back(line);
        return out;
    }

    // The order matters: the batch is given references to the two before it and is destroyed
    // first, and with it any reservation that still points into the fake. Tests change Options
    // after this and the batch sees it.
    TOptions Options;
    TFake Fake;
    TBatch Batch{Options, Fake, Fake};
};

std::string Exec(const std::string& tool, const std::string& params)
{
    return "exec C:\\tools\\" + tool + params;
}
// The line for an encode with the default switches and no minimized window; a test with other
// options spells its line out.
std::string Encode(const std::string& in, const std::string& out)
{
    return Exec("mppenc.exe", " --standard \"" + in + "\" \"" + out + "\"");
}

} // namespace

TEST_F(BatchTest, FirstFileExtensionChoosesTheTool)
{
    struct Case { const char* first; const char* expected; } cases[] = {
        {"C:\\m\\A.WAV", "exec C:\\tools\\mppenc.exe --standard \"C:\\m\\A.WAV\" \"C:\\m\\A.mpc\""},
        {"C:\\m\\x.Ape", "exec C:\\tools\\MAC.exe \"C:\\m\\x.Ape\" \"C:\\m\\~Quorvane.wav\" -d"},
        {"C:\\m\\c.mpc", "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""},
        {"C:\\m\\folder", nullptr},
        {"C:\\m.d\\noext", nullptr},
        {"C:\\m\\x.mp3", nullptr},
        {"C:\\m\\x.wav.txt", nullptr},
        {"C:\\m\\not there.wav", nullptr},
    };
    // Every name is put on the disk but the last, so each refusal above is for the ending alone
    // and the last is for the missing file.
    for (const auto& c : cases)
        if (!std::string(c.first).starts_with("C:\\m\\not"))
            Fake.Write(c.first, "data");
    Fake.Helpers.insert("C:\\tools\\MAC.exe");
    for (const auto& c : cases) {
        Fake.Log.clear();
        Drop({c.first});
        // Only the first line counts: it shows the tool that was chosen, while the steps after it
        // depend on the kind of file.
        const Lines execs = Execs();
        EXPECT_EQ(execs.empty() ? Lines{} : Lines{execs.front()}, c.expected ? Lines{c.expected} : Lines{}) << c.first;
        // Also after a drop of which nothing could be run, or the next case would wait behind it.
        EXPECT_FALSE(Batch.Busy());
    }
}

TEST_F(BatchTest, EachFileRunsInOrderWithTheIdleLookBetween)
{
    // The whole log is compared, looks included: the window goes back to idle between two files,
    // yet the batch ends once, after the second.
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"running", Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"), "idle", "running",
                               Encode("C:\\m\\b.wav", "C:\\m\\b.mpc"), "idle"}));
    EXPECT_EQ(Fake.Ended, 1);
    EXPECT_TRUE(Fake.Reports.empty());
}

TEST_F(BatchTest, MissingToolShowsOneBoxAndRunsNothing)
{
    Options.Encoder = "C:\\nowhere\\mppenc.exe";
    // Two files and one box: the tool is looked for once for the drop and not for each file.
    // Nothing then counts as a batch, so neither progress nor an end is shown.
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"info Encoder Not Available: MusePack Encoder not found. Please use: \r\n"
                               "Encoder/Encoder Location...\r\nto set the location of the encoder."}));
    Fake.Log.clear();
    Options.Decoder = "";
    Drop({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log, (Lines{"info Decoder Not Available: MusePack Decoder not found. Please use: \r\n"
                               "Decoder/Decoder Location...\r\nto set the location of the decoder."}));
    EXPECT_EQ(Fake.Ended, 0);
    EXPECT_TRUE(Fake.Progress.empty());
}

TEST_F(BatchTest, FailuresGoOnAndAreReportedTogetherAtTheEnd)
{
    // On, so that each failure below also shows that the source is kept: a source may go only
    // after its output has passed.
    Options.DeleteSource = true;
    Fake.Write("C:\\m\\a.wav", fixtures::Wav(2000)); // a source that says how long it is
    Fake.Write("C:\\m\\other.txt", "keep");
    // Each way a run can fail; whatever the tool wrote goes.
    const struct { const char* name; std::function<TExitResult(const std::string&)> tool; const char* reason; } cases[] = {
        {"bad exit", [&](const std::string& out) { Fake.Write(out, fixtures::Mpc(2000)); return TExitResult{true, 1}; },
         "the tool ended with code 1"},
        {"crash", [&](const std::string& out) { Fake.Write(out, "MPCK"); return TExitResult{true, 0xC0000005u}; },
         "the tool crashed"},
        {"nothing written", [](const std::string&) { return TExitResult{true, 0}; }, "no output was written"},
        {"empty", [&](const std::string& out) { Fake.Write(out, ""); return TExitResult{true, 0}; },
         "no output was written"},
        {"its usage", [&](const std::string& out) { Fake.Write(out, "usage: ..."); return TExitResult{true, 0}; },
         "the output is no MPC"},
        {"cut off", [&](const std::string& out) { Fake.Write(out, fixtures::Mpc(2000).substr(0, 15)); return TExitResult{true, 0}; },
         "the output is incomplete"},
        {"stopped early", [&](const std::string& out) { Fake.Write(out, fixtures::Mpc(1000)); return TExitResult{true, 0}; },
         "the output is shorter than its source"},
        {"too long", [&](const std::string& out) { Fake.Write(out, fixtures::Mpc(3000)); return TExitResult{true, 0}; },
         "the output is longer than its source"},
    };
    // The source holds 2000 samples, so 1000 is too short and 3000 too long. The cut-off output
    // has 4 bytes of mark and a header packet of 13, 17 in all, so its first 15 bytes end inside
    // the header.
    for (const auto& c : cases) {
        Fake.Reports.clear();
        Fake.Tool = [&](const std::string&, const std::string& output) { return c.tool(output); };
        Drop({"C:\\m\\a.wav"});
        EXPECT_EQ(Fake.Reports, (Lines{std::string("Encoding failed!\r\na.wav - ") + c.reason})) << c.name;
        EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav")) << c.name;
        EXPECT_FALSE(Fake.FileExists("C:\\m\\a.mpc")) << c.name;
    }
    // The switches that shorten an output on purpose.
    Fake.Reports.clear();
    // The tool of the last case is still in place and writes 3000 samples for a source of 2000.
    // With --skip among the switches this is let pass, and the source is recycled like any other.
    Options.Switches = "--standard --skip 10";
    Drop({"C:\\m\\a.wav"});
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.mpc"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\other.txt"));

    // The decoder's output is judged by its own kind, against the MPC it came from.
    Fake.Reports.clear();
    Fake.Write("C:\\m\\c.mpc", fixtures::Mpc(500));
    Fake.Tool = [&](const std::string&, const std::string& out) { Fake.Write(out, fixtures::Wav(250)); return TExitResult{true, 0}; };
    Drop({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Reports, (Lines{"Decoding failed!\r\nc.mpc - the output is shorter than its source"}));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\c.mpc"));
}

TEST_F(BatchTest, ExistingFilesAreNeverWrittenOver)
{
    // The original WAV beside the MPC, and a same-named file from another folder.
    Fake.Write("C:\\m\\c.wav", "RIFForiginal");
    // The plain name is taken by the original, so the decoder is given "c (2).wav" from the start;
    // nothing is written under the old name, not even for a moment.
    Drop({"C:\\m\\c.mpc"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c (2).wav\""}));
    EXPECT_EQ(Fake.Files["C:\\m\\c.wav"], "RIFForiginal");

    Options.OutputDir = "D:\\out";
    Fake.Dirs.insert("D:\\out");
    Fake.Write("D:\\out\\a.mpc", "MPCKearlier");
    Fake.Write("C:\\n\\a.wav", "RIFF");
    Fake.Log.clear();
    // Two sources of one name meet a file that was there before: the first gets (2) and the second
    // (3), though (2) is not on the disk yet when its name is chosen or only just so.
    Drop({"C:\\m\\a.wav", "C:\\n\\a.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "D:\\out\\a (2).mpc"),
                              Encode("C:\\n\\a.wav", "D:\\out\\a (3).mpc")}));
    EXPECT_EQ(Fake.Files["D:\\out\\a.mpc"], "MPCKearlier");
}

TEST_F(BatchTest, ToolsGetNamesTheirCodePageHolds)
{
    const std::string song = "C:\\m\\\xE6\x9B\xB2 01.wav"; // 曲 01.wav
    Fake.Write(song, "RIFF");
    // The tool reads by this name, which holds only characters of its code page. The output cannot
    // have a short name before it exists, so it is written under a plain one and renamed when it
    // is done.
    Fake.Shorts[song] = "C:\\m\\__01~F1R.WAV";
    Drop({song});
    // The input by its short name; the output under a plain name, then renamed.
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\__01~F1R.WAV", "C:\\m\\~Quorvane.mpc"),
                              "rename C:\\m\\~Quorvane.mpc -> C:\\m\\\xE6\x9B\xB2 01.mpc"}));

    // Without a short name the tool reads a temporary hard link, which goes afterwards.
    const std::string other = "C:\\m\\\xE2\x9C\x93 song.wav";
    Fake.Write(other, "RIFF");
    Fake.Log.clear();
    // The order is the point: the link goes once the tool has ended, and only then does the output
    // get its real name.
    Drop({other});
    EXPECT_EQ(Execs(), (Lines{"link C:\\m\\~Quorvane.wav", Encode("C:\\m\\~Quorvane.wav", "C:\\m\\~Quorvane.mpc"),
                              "remove C:\\m\\~Quorvane.wav",
                              "rename C:\\m\\~Quorvane.mpc -> C:\\m\\\xE2\x9C\x93 song.mpc"}));
    EXPECT_TRUE(Fake.Held.empty()) << "every reservation is given back";
}

TEST_F(BatchTest, WhereNoNameWillDoTheRunFailsAndTheTempFilesGo)
{
    // A folder outside the code page with no short name: nowhere to put a plain name.
    const std::string song = "C:\\\xE6\x9B\xB2\\a.wav";
    Fake.Write(song, "RIFF");
    // The folder's own name is outside the code page, so a plain name inside it is of no use
    // either, and no folder of ours is set. The run fails before any tool, link or file.
    Drop({song});
    EXPECT_EQ(Execs(), Lines{});
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav - the tool cannot be given its name"}));

    // The link could be made but the output cannot: the link goes again.
    const std::string in = "C:\\m\\\xE6\x9B\xB2.wav";
    Fake.Write(in, "RIFF");
    Options.OutputDir = "D:\\\xE6\x9B\xB2";
    Fake.Dirs.insert(Options.OutputDir);
    Fake.Log.clear();
    // The input's folder takes a link, the output's folder has no name the tool can be given. What
    // was made for the input has to be undone although no tool ever ran.
    Drop({in});
    EXPECT_EQ(Execs(), (Lines{"link C:\\m\\~Quorvane.wav", "remove C:\\m\\~Quorvane.wav"}));
    EXPECT_TRUE(Fake.Held.empty());
}

TEST_F(BatchTest, AResultWhoseNameWasTakenMeanwhileMovesOn)
{
    const std::string song = "C:\\m\\\xE6\x9B\xB2.wav";
    Fake.Write(song, "RIFF");
    Fake.Shorts[song] = "C:\\m\\__~1.WAV";
    // The run has started and its final name was free then. The file written next takes that name
    // without a reservation, so the batch can notice it only when it renames.
    DropNow({song});
    Fake.Write("C:\\m\\\xE6\x9B\xB2.mpc", "MPCKsomeone else's"); // a program that does not reserve
    Fake.Drain();
    EXPECT_EQ(Execs().back(), "rename C:\\m\\~Quorvane.mpc -> C:\\m\\\xE6\x9B\xB2 (2).mpc");
    EXPECT_EQ(Fake.Files["C:\\m\\\xE6\x9B\xB2.mpc"], "MPCKsomeone else's");
}

TEST_F(BatchTest, FilesTheToolDoesNotTakeAreLeftOut)
{
    Fake.Write("C:\\m\\cover.jpg", "JFIF");
    Fake.Write("C:\\m\\d.MPC", "MPCK");
    // The first file decides the job for the whole drop: with a WAV in front the MPC is left out
    // and not decoded. In the second drop the MPC is first and the WAV is left out.
    Drop({"C:\\m\\a.wav", "C:\\m\\c.mpc", "C:\\m\\cover.jpg", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"), Encode("C:\\m\\b.wav", "C:\\m\\b.mpc")}));
    Fake.Log.clear();
    Drop({"C:\\m\\c.mpc", "C:\\m\\b.wav", "C:\\m\\d.MPC"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\"",
                              "exec C:\\tools\\mppdec16.exe  \"C:\\m\\d.MPC\" \"C:\\m\\d.wav\""}));
    EXPECT_TRUE(Fake.Reports.empty()) << "nothing failed: nothing was handed over";
}

TEST_F(BatchTest, DroppedFoldersRunTheirFilesInTheirPlaceAndMirrorTheTreeInTheOutputFolder)
{
    // C:\album: two WAVs that sort by number, a picture, an MPC beside its WAV, a subfolder.
    Fake.Dirs = {"C:\\album", "C:\\album\\CD 2", "D:\\out"};
    for (const char* f : {"C:\\album\\10 c.wav", "C:\\album\\2 b.wav", "C:\\album\\2 b.mpc",
                          "C:\\album\\cover.jpg", "C:\\album\\CD 2\\1 x.wav"})
        Fake.Write(f, "data");
    // Within the folder the files come by number, 2 before 10, and the subfolder after them; the
    // folder's files keep its place between the two loose ones. "2 b.mpc" is already there, so
    // that output becomes "2 b (2).mpc".
    Drop({"C:\\m\\a.wav", "C:\\album", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"),
                              Encode("C:\\album\\2 b.wav", "C:\\album\\2 b (2).mpc"),
                              Encode("C:\\album\\10 c.wav", "C:\\album\\10 c.mpc"),
                              Encode("C:\\album\\CD 2\\1 x.wav", "C:\\album\\CD 2\\1 x.mpc"),
                              Encode("C:\\m\\b.wav", "C:\\m\\b.mpc")}));

    // With an output folder, the album's tree is made below it; loose files go straight in.
    Options.OutputDir = "D:\\out";
    Fake.Log.clear();
    // The output is whole, so the exit code alone makes the run for "1 x.wav" fail.
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, Fake.Whole(input, output));
        return TExitResult{true, input.ends_with("x.wav") ? 1u : 0u};
    };
    // The whole log is compared because the folders matter here: each is made just before the
    // first file that needs it, and no empty one is made in advance.
    Drop({"C:\\album", "C:\\m\\a.wav"});
    // A file's folder is made as it is planned, while the run before it still goes.
    EXPECT_EQ(Fake.Log, (Lines{"mkdir D:\\out\\album", "running",
                               Encode("C:\\album\\2 b.wav", "D:\\out\\album\\2 b.mpc"), "idle", "running",
                               Encode("C:\\album\\10 c.wav", "D:\\out\\album\\10 c.mpc"),
                               "mkdir D:\\out\\album\\CD 2", "idle", "running",
                               Encode("C:\\album\\CD 2\\1 x.wav", "D:\\out\\album\\CD 2\\1 x.mpc"),
                               "remove D:\\out\\album\\CD 2\\1 x.mpc", "idle", "running",
                               Encode("C:\\m\\a.wav", "D:\\out\\a.mpc"), "idle"}));
    // The report names a file by its path below the dropped folder.
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nCD 2\\1 x.wav - the tool ended with code 1"}));
}

TEST_F(BatchTest, AFolderDropEncodesIfAnythingEncodesAndAnOutputFolderThatCannotBeMadeFailsItsFiles)
{
    Fake.Dirs = {"C:\\mpcs", "C:\\both"};
    Fake.Write("C:\\mpcs\\x.mpc", "MPCK");
    Fake.Write("C:\\both\\y.mpc", "MPCK");
    Fake.Write("C:\\both\\y.wav", "RIFF");
    // The folder holds nothing but an MPC, so it is decoded. That leaves x.wav beside it, which
    // turns the next drop of the same folder into an encode.
    Drop({"C:\\mpcs"});
    EXPECT_EQ(Execs(), (Lines{"exec C:\\tools\\mppdec16.exe  \"C:\\mpcs\\x.mpc\" \"C:\\mpcs\\x.wav\""}));
    Fake.Log.clear();
    Drop({"C:\\mpcs", "C:\\both"}); // dropped again, beside their WAVs: the MPCs are not decoded
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\mpcs\\x.wav", "C:\\mpcs\\x (2).mpc"),
                              Encode("C:\\both\\y.wav", "C:\\both\\y (2).mpc")}));

    // An output folder on a drive that is not there.
    Options.OutputDir = "Q:\\out";
    // The fake refuses to make anything on Q:, so the file fails before a tool is started for it.
    Fake.Log.clear();
    Drop({"C:\\both"});
    EXPECT_EQ(Execs(), Lines{});
    EXPECT_EQ(Fake.Reports.back(), "Encoding failed!\r\ny.wav - the output folder could not be made");
}

TEST_F(BatchTest, CancelWhileAFolderIsWalkedEndsThatDrop)
{
    Fake.Dirs = {"C:\\album"};
    Fake.Write("C:\\album\\x.wav", "RIFF");
    // Without the walk being done, as it would be for a large folder: the batch is busy although
    // it does not know of a single file yet.
    Batch.FilesDropped({"C:\\album"});
    EXPECT_TRUE(Batch.Busy());
    EXPECT_TRUE(Batch.Expanding());
    // The walk is told to stop but its end has still to come; Drain brings it, and only then is
    // the batch free again.
    Batch.Cancel();
    EXPECT_TRUE(Fake.Expansions.front().Cancelled);
    Fake.Drain();
    EXPECT_FALSE(Batch.Busy());
    EXPECT_EQ(Execs(), Lines{});
    // A later drop runs.
    Drop({"C:\\album"});
    EXPECT_EQ(Execs().size(), 1u);
}

TEST_F(BatchTest, ANameCountsAsTakenUnlessTheSystemSaysItIsNotThere)
{
    Fake.ProbeErrors["C:\\m\\a.mpc"] = "Access is denied.";
    // An error is not taken as "free", which could write over a file that cannot be seen, nor as
    // "taken", which would try (2). The file fails with the system's own words and the next one
    // runs.
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\b.wav", "C:\\m\\b.mpc")}));
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav - Access is denied."}));
}

TEST_F(BatchTest, LongPathsReachTheToolByTheFirstNameThatFits)
{
    // 260 characters and more: beyond what the tools take.
    const std::string deep = "C:\\" + std::string(250, 'd') + "\\";
    // The folder is 3 + 250 + 1 = 254 characters long, and with "song.wav" the path has 262, more
    // than the 259 the fake's tools take.
    const std::string song = deep + "song.wav";
    Fake.Dirs.insert(deep.substr(0, deep.size() - 1));
    struct Case {
        const char* what;
        std::function<void()> setUp;
        Lines expected;
        const char* reason;
    } cases[] = {
        {"its short name", [&] { Fake.Shorts[song] = "C:\\DDDDDD~1\\SONG.WAV"; Fake.Shorts[deep] = "C:\\DDDDDD~1\\"; },
         {Encode("C:\\DDDDDD~1\\SONG.WAV", "C:\\DDDDDD~1\\~Quorvane.mpc"),
          "rename C:\\DDDDDD~1\\~Quorvane.mpc -> " + deep + "song.mpc"}, ""},
        {"a hard link in a folder of ours on its volume", [&] { Fake.OwnFolder = "C:\\T\\Quorvane"; },
         {"link C:\\T\\Quorvane\\~Quorvane.wav",
          Encode("C:\\T\\Quorvane\\~Quorvane.wav", "C:\\T\\Quorvane\\~Quorvane.mpc"),
          "remove C:\\T\\Quorvane\\~Quorvane.wav", "rename C:\\T\\Quorvane\\~Quorvane.mpc -> " + deep + "song.mpc"},
         ""},
        {"a copy where there are no hard links", [&] { Fake.OwnFolder = "C:\\T\\Quorvane"; Fake.HardLinks = false; },
         {"link C:\\T\\Quorvane\\~Quorvane.wav", "copy " + song + " -> C:\\T\\Quorvane\\~Quorvane (2).wav",
          Encode("C:\\T\\Quorvane\\~Quorvane (2).wav", "C:\\T\\Quorvane\\~Quorvane.mpc"),
          "remove C:\\T\\Quorvane\\~Quorvane (2).wav",
          "rename C:\\T\\Quorvane\\~Quorvane.mpc -> " + deep + "song.mpc"},
         ""},
        {"nowhere", [] {}, {}, "the tool cannot be given its name"},
    };
    // The cases run in order of preference. All names, links and the earlier output are put back
    // first, so a case shows what its own set-up allows and nothing left from the one before.
    for (const auto& c : cases) {
        Fake.Shorts.clear();
        Fake.OwnFolder.clear();
        Fake.HardLinks = true;
        Fake.Files.erase(deep + "song.mpc");
        Fake.Write(song, fixtures::Wav(100));
        Fake.Reports.clear();
        Fake.Log.clear();
        // Comes after the reset above, which would otherwise undo it. In the third case the link
        // is tried and refused, and the copy then goes under "~Quorvane (2).wav".
        c.setUp();
        Drop({song});
        EXPECT_EQ(Execs(), c.expected) << c.what;
        EXPECT_EQ(Fake.Reports, c.reason[0] ? Lines{std::string("Encoding failed!\r\nsong.wav - ") + c.reason} : Lines{})
            << c.what;
        EXPECT_TRUE(Fake.Held.empty()) << c.what;
    }
}

TEST_F(BatchTest, WorkOfOursStopsAsAProgramDoesAndLeavesNothing)
{
    // A copy for the tool, on a volume without hard links, is work of ours on the pool.
    const std::string deep = "C:\\" + std::string(250, 'd') + "\\";
    Fake.Dirs.insert(deep.substr(0, deep.size() - 1));
    Fake.OwnFolder = "C:\\T\\Quorvane";
    Fake.HardLinks = false;
    Options.DeleteSource = true;
    const std::string song = deep + "song.wav";
    Fake.Write(song, fixtures::Wav(100));
    DropNow({song});
    // The copy is waiting to be done and no tool has started, so there is no process to stop, only
    // this work.
    ASSERT_EQ(Fake.Work.size(), 1u);
    Batch.StopRuns();
    EXPECT_EQ(Fake.Stopped.count(Fake.Work.front().first), 1u) << "told to stop";
    // The copy finds its flag set at the start and writes nothing. The run is then reported as
    // stopped, not as a failed copy, and its source stays although Delete Source is on.
    Fake.Drain();
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nsong.wav - stopped"}));
    EXPECT_TRUE(Fake.Running.empty()) << "no tool started";
    EXPECT_TRUE(Fake.FileExists(song));
    EXPECT_EQ(Fake.Files.count("C:\\T\\Quorvane\\~Quorvane (2).wav"), 0u);
    EXPECT_TRUE(Fake.Held.empty());
    EXPECT_FALSE(Batch.Busy());
}

TEST_F(BatchTest, ARunWhoseDiskIsFullAndWhoseOutputStandsStillIsStopped)
{
    Options.DeleteSource = true;
    DropNow({"C:\\m\\a.wav"});
    ASSERT_EQ(Fake.Running.size(), 1u);
    const std::string output = "C:\\m\\a.mpc";
    // Part of an output, so that there is something whose size can grow or stand still.
    Fake.Write(output, "MPCK part");
    // Room left: however long it stands still, it runs on.
    for (int i = 0; i < 10; ++i)
        Fake.Advance(TBatch::kWatchMs);
    EXPECT_EQ(Fake.Running.size(), 1u);
    // Nearly full and growing: it runs on.
    Fake.Free = 4096;
    // The file grows between any two looks, which starts the wait anew each time; little room
    // alone is no reason to stop a run.
    for (int i = 0; i < 10; ++i) {
        Fake.Write(output, Fake.Files[output] + "more");
        Fake.Advance(TBatch::kWatchMs);
    }
    EXPECT_FALSE(Fake.Running.front().Stopped);
    // Standing still: stopped once 30 s have passed.
    Fake.Advance(TBatch::kStalledMs - TBatch::kWatchMs);
    // The last growth was seen at the final look of the loop. This advance is one look short of
    // kStalledMs, the next reaches it, so the limit is shown from both sides.
    EXPECT_FALSE(Fake.Running.front().Stopped);
    Fake.Advance(TBatch::kWatchMs);
    ASSERT_TRUE(Fake.Running.front().Stopped);
    EXPECT_EQ(Fake.Log.back(), "stop a.wav");
    // The stopped process ends with code 1 like any other, but the reason given is the full disk,
    // which the batch has to remember from when it stopped the run.
    Fake.Drain();
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav - the disk is full"}));
    EXPECT_FALSE(Fake.FileExists(output));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
}

TEST_F(BatchTest, ASourceTheBinCannotTakeIsAskedAboutAndOneThatStaysIsNoted)
{
    Options.DeleteSource = true;
    Fake.Answer = TAnswer::No;
    const std::string deep = "C:\\" + std::string(260, 'd') + "\\";
    Fake.Dirs.insert(deep.substr(0, deep.size() - 1));
    // The folder's short name is what lets the tool work here: the long path of 264 characters and
    // more is beyond the tool and the recycle bin alike.
    Fake.Shorts[deep] = "C:\\DDDDDD~1\\";
    for (const char* name : {"a.wav", "b.wav"})
        Fake.Write(deep + name, fixtures::Wav(10));
    Fake.DeleteForGood = TAnswer::No;
    // Both encodes succeed, and the two answers differ only in what becomes of the source: No
    // keeps it and leaves a note, Yes deletes it and leaves none.
    Drop({deep + "a.wav"});
    Fake.DeleteForGood = TAnswer::Yes;
    Drop({deep + "b.wav"});
    EXPECT_TRUE(Fake.FileExists(deep + "a.wav"));
    EXPECT_FALSE(Fake.FileExists(deep + "b.wav"));
    EXPECT_EQ(std::count(Fake.Log.begin(), Fake.Log.end(), "ask to delete a.wav"), 1);
    EXPECT_EQ(Fake.Reports, (Lines{"Notes\r\na.wav is kept: the recycle bin cannot take it"}));
}

TEST_F(BatchTest, CompressedSourcesAreDecodedFirstAndTheirTagsWrittenOntoTheMpc)
{
    Options.DeleteSource = true;
    // One program lies beside the encoder and the other in the working folder, so both places are
    // looked in by the two parts of this test.
    Fake.Helpers = {"C:\\tools\\flac.exe", "C:\\cwd\\wvunpack.exe"};
    Fake.Write("C:\\m\\song.flac", fixtures::Flac(4410, 44100, 2,
                                                   {{"ARTIST", "\xC3\x85sa"}, {"TITLE", "Say \"hi\""},
                                                    {"TRACKNUMBER", "3"}, {"TRACKTOTAL", "9"}}));
    Drop({"C:\\m\\song.flac"});
    // Decode, encode, tag, then clear away: the source goes last, when the tagged MPC has been
    // found whole. The tag's texts are in neither command line, so the quotes in the title need no
    // escaping.
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\flac.exe -d -s --force-legacy-wave-format -o \"C:\\m\\~Quorvane.wav\" \"C:\\m\\song.flac\"",
        Encode("C:\\m\\~Quorvane.wav", "C:\\m\\song.mpc"), "change C:\\m\\song.mpc",
        "remove C:\\m\\~Quorvane.wav", "recycle C:\\m\\song.flac"}));
    TMemorySource mpc(Fake.Files["C:\\m\\song.mpc"]);
    const TMpcInfo info = ReadMpc(mpc);
    EXPECT_TRUE(info.Complete);
    // The tag is added behind the stream; it must still be complete and as long as the 4410
    // samples of the source. Track 3 and total 9 are joined to "3/9".
    EXPECT_EQ(info.Samples, 4410u);
    EXPECT_EQ(ReadApeTag(mpc, mpc.Size()).Items,
              (std::vector<TApeItem>{{"Artist", "\xC3\x85sa"}, {"Title", "Say \"hi\""}, {"Track", "3/9"}}));

    // A WAV that the decoder program writes with a chunk before "fmt ": made plain for the encoder.
    Fake.Log.clear();
    Fake.Write("C:\\m\\raw.wv", fixtures::WavPack(882, 9));
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        // The decoder's output has a chunk in front of "fmt ", the encoder's is the usual whole
        // one; the ending of the output tells which of them is running.
        Fake.Write(output, output.ends_with(".wav") ? fixtures::JunkFirstWav(882) : Fake.Whole(input, output));
        return TExitResult{true, 0};
    };
    Drop({"C:\\m\\raw.wv"});
    // The temporary WAV is changed where it lies, before the encoder starts, so no second
    // temporary file appears in the lines.
    EXPECT_EQ(Execs(), (Lines{"exec C:\\cwd\\wvunpack.exe -q -y \"C:\\m\\raw.wv\" \"C:\\m\\~Quorvane.wav\"",
                              "change C:\\m\\~Quorvane.wav", Encode("C:\\m\\~Quorvane.wav", "C:\\m\\raw.mpc"),
                              "remove C:\\m\\~Quorvane.wav", "recycle C:\\m\\raw.wv"}));
    EXPECT_TRUE(Fake.Reports.empty());
}

TEST_F(BatchTest, WhatTheEncoderDoesNotTakeIsPreparedForItAndOnlyWhatCannotBeIsRefused)
{
    const auto samples = [&](const std::string& path) {
        TMemorySource mpc(Fake.Files[path]);
        return ReadMpc(mpc).Samples;
    };
    // A 96 kHz WAV: made a 48 kHz one beside the output, which goes afterwards.
    Fake.Write("C:\\m\\hi.wav", MakeWavHeader(2, 96000, 16, 400) + std::string(400, '\0'));
    // 400 bytes of 16-bit stereo are 100 frames; from 96 to 48 kHz that leaves 50, which the MPC's
    // length below confirms.
    Drop({"C:\\m\\hi.wav"});
    EXPECT_EQ(Execs(), (Lines{"create C:\\m\\~Quorvane.wav", Encode("C:\\m\\~Quorvane.wav", "C:\\m\\hi.mpc"),
                              "remove C:\\m\\~Quorvane.wav"}));
    EXPECT_EQ(samples("C:\\m\\hi.mpc"), 50u);
    // An 88.2 kHz FLAC: decoded, then prepared at 44.1 kHz; the decoded WAV goes once it has done its part.
    Fake.Helpers = {"C:\\tools\\flac.exe"};
    Fake.Write("C:\\m\\hi88.flac", fixtures::Flac(100, 88200, 2));
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, output.ends_with(".wav") ? MakeWavHeader(2, 88200, 16, 400) + std::string(400, '\0')
                                                    : Fake.Whole(input, output));
        return TExitResult{true, 0};
    };
    Fake.Log.clear();
    // Both temporary WAVs exist for a while, so the prepared one is "(2)". The decoded one is
    // removed before the encoder starts and not at the end, which saves its room on the disk.
    Drop({"C:\\m\\hi88.flac"});
    EXPECT_EQ(Execs(), (Lines{
        "exec C:\\tools\\flac.exe -d -s --force-legacy-wave-format -o \"C:\\m\\~Quorvane.wav\" \"C:\\m\\hi88.flac\"",
        "create C:\\m\\~Quorvane (2).wav", "remove C:\\m\\~Quorvane.wav",
        Encode("C:\\m\\~Quorvane (2).wav", "C:\\m\\hi88.mpc"), "remove C:\\m\\~Quorvane (2).wav"}));
    EXPECT_EQ(samples("C:\\m\\hi88.mpc"), 50u);
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.Held.empty());

    // Beyond what can be prepared, or without its decoder program: nothing runs for it.
    Fake.Helpers.clear();
    Fake.Log.clear();
    Fake.Write("C:\\m\\low.wav", MakeWavHeader(2, 5000, 16, 400) + std::string(400, '\0'));
    Fake.Write("C:\\m\\many.wav", MakeWavHeader(10, 44100, 16, 2000) + std::string(2000, '\0'));
    Fake.Write("C:\\m\\a.flac", fixtures::Flac(100, 44100, 2));
    Fake.Write("C:\\m\\b.flac", fixtures::Flac(100, 44100, 2));
    // The two FLACs have the same reason and share one entry, at the place of the first, although
    // many.wav was dropped between them. No tool runs for any of the four.
    Drop({"C:\\m\\low.wav", "C:\\m\\a.flac", "C:\\m\\many.wav", "C:\\m\\b.flac"});
    EXPECT_EQ(Execs(), Lines{});
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nlow.wav - 5 kHz: rates from 8 to 384 kHz can be encoded\r\n"
                                   "a.flac\r\nb.flac\r\n  - needs flac.exe beside the encoder\r\n"
                                   "many.wav - 10 channels: up to 8 can be encoded"}));
    for (const char* kept : {"C:\\m\\low.wav", "C:\\m\\many.wav", "C:\\m\\a.flac"})
        EXPECT_TRUE(Fake.FileExists(kept));
}

TEST_F(BatchTest, ADecoderProgramThatFailsOrStopsEarlyFailsItsRunAndLeavesNothing)
{
    Options.DeleteSource = true;
    Fake.Helpers = {"C:\\tools\\flac.exe"};
    // 1000 samples in six channels: the length is what the decoder's WAV is measured against, the
    // channels matter for the last part.
    Fake.Write("C:\\m\\song.flac", fixtures::Flac(1000, 44100, 6));
    const struct { const char* what; std::function<TExitResult(const std::string&)> decoder; const char* reason; } cases[] = {
        {"half-way, then 1", [&](const std::string& wav) { Fake.Write(wav, fixtures::Wav(500).substr(0, 900)); return TExitResult{true, 1}; },
         "flac.exe ended with code 1"},
        {"half the samples, then 0", [&](const std::string& wav) { Fake.Write(wav, fixtures::Wav(500)); return TExitResult{true, 0}; },
         "flac.exe wrote fewer samples than its source holds"},
        {"a cut-off WAV, then 0", [&](const std::string& wav) { Fake.Write(wav, fixtures::Wav(1000).substr(0, 900)); return TExitResult{true, 0}; },
         "flac.exe wrote no whole WAV"},
    };
    for (const auto& c : cases) {
        Fake.Reports.clear();
        Fake.Log.clear();
        // A decoder that failed must not be followed by an encode, so the encoder's start is
        // itself a failure here, whatever the report says.
        Fake.Tool = [&](const std::string&, const std::string& output) {
            if (output.ends_with(".wav"))
                return c.decoder(output);
            ADD_FAILURE() << "the encoder ran: " << c.what;
            return TExitResult{true, 0};
        };
        // 500 frames are a whole WAV of half the length, while 1000 frames need 4000 bytes of
        // sound and are cut at 900 bytes. The first is found by counting samples, the second by
        // the file not being whole.
        Drop({"C:\\m\\song.flac"});
        EXPECT_EQ(Fake.Reports, (Lines{std::string("Encoding failed!\r\nsong.flac - ") + c.reason})) << c.what;
        EXPECT_FALSE(Fake.FileExists("C:\\m\\~Quorvane.wav")) << c.what;
        EXPECT_FALSE(Fake.FileExists("C:\\m\\song.mpc")) << c.what;
        EXPECT_TRUE(Fake.FileExists("C:\\m\\song.flac")) << c.what;
        EXPECT_TRUE(Fake.Held.empty()) << c.what;
    }
    // Whole: its six channels mixed to stereo for the encoder, which is given nothing else.
    Fake.Reports.clear();
    Fake.Log.clear();
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, output.ends_with(".wav") ? MakeWavHeader(6, 44100, 16, 12000) + std::string(12000, '\0')
                                                    : Fake.Whole(input, output));
        return TExitResult{true, 0};
    };
    Drop({"C:\\m\\song.flac"});
    EXPECT_TRUE(Fake.Reports.empty());
    // The fourth line: decode, create the stereo WAV, remove the decoded one, encode. 12000 bytes
    // at 6 channels of 2 bytes are the 1000 frames the FLAC promised.
    EXPECT_EQ(Execs().at(3), Encode("C:\\m\\~Quorvane (2).wav", "C:\\m\\song.mpc"));
    EXPECT_FALSE(Fake.FileExists("C:\\m\\song.flac")) << "recycled";
}

namespace {
// The items by their keys, so tests need not care for their order; if a key came twice the later
// value would stay.
std::map<std::string, std::string> TagOf(const std::string& bytes)
{
    TMemorySource source(bytes);
    std::map<std::string, std::string> items;
    for (const TApeItem& item : ReadApeTag(source, source.Size()).Items)
        items[item.Key] = item.Value;
    return items;
}
} // namespace

namespace {
// A disc of three tracks: the second's pregap (INDEX 00) at 1 s stays with the first.
const std::string kSheet = "REM COMMENT \"a ripper\"\r\n"
                           "PERFORMER \"Disc Artist\"\r\n"
                           "TITLE \"Disc\"\r\n"
                           "FILE \"image.wav\" WAVE\r\n"
                           "  TRACK 01 AUDIO\r\n"
                           "    TITLE \"One\"\r\n"
                           "    INDEX 01 00:00:00\r\n"
                           "  TRACK 02 AUDIO\r\n"
                           "    TITLE \"Two: B/side\"\r\n"
                           "    PERFORMER \"Other\"\r\n"
                           "    INDEX 00 00:01:00\r\n"
                           "    INDEX 01 00:02:00\r\n"
                           "  TRACK 03 AUDIO\r\n"
                           "    INDEX 01 00:03:00\r\n";
// Names made from the sheet: the number in two digits and the title, with ":" and "/" turned to
// "_" as a file name cannot hold them. The third track has no title and is its number alone.
const Lines kTracks = {"C:\\m\\01 - One.mpc", "C:\\m\\02 - Two_ B_side.mpc", "C:\\m\\03.mpc"};

// Each track's WAV is made and encoded as the tool before ends, while that
// track's output is still to be checked.
Lines TracksEncoded(const Lines& wavs)
{
    // One track ahead: with three tracks this gives create 1, encode 1, create 2, encode 2, change
    // 1, remove 1, create 3, encode 3, change 2, remove 2, change 3, remove 3. "change" is the tag
    // written onto the finished MPC.
    Lines lines;
    for (std::size_t i = 0; i < kTracks.size(); ++i) {
        lines.insert(lines.end(), {"create " + wavs[i], Encode(wavs[i], kTracks[i])});
        if (i > 0)
            lines.insert(lines.end(), {"change " + kTracks[i - 1], "remove " + wavs[i - 1]});
    }
    lines.insert(lines.end(), {"change " + kTracks.back(), "remove " + wavs.back()});
    return lines;
}
} // namespace

TEST_F(BatchTest, ASheetStandsForItsTracksCutAtTheSampleAndNamedAndTaggedFromIt)
{
    const auto samples = [&](const std::string& path) {
        TMemorySource mpc(Fake.Files[path]);
        return ReadMpc(mpc).Samples;
    };
    // A WAV image, read in place; dropped with its sheet, it gives no MPC of its own.
    Fake.Write("C:\\m\\image.wav", fixtures::Wav(4 * 44100));
    Fake.Write("C:\\m\\image.cue", kSheet);
    // The image is dropped before its sheet, and it still must not be encoded as one long file.
    Drop({"C:\\m\\image.wav", "C:\\m\\image.cue"});
    // Each track is planned while the one before still runs: their WAVs have names of their own.
    EXPECT_EQ(Execs(), TracksEncoded({"C:\\m\\~Quorvane.wav", "C:\\m\\~Quorvane (2).wav", "C:\\m\\~Quorvane (3).wav"}));
    // The image lasts 4 s. Track 1 goes from 0 to the second's INDEX 01 at 2 s, 88200 samples with
    // the pregap in it; the other two have one second each, 44100.
    EXPECT_EQ((std::vector<std::uint64_t>{samples(kTracks[0]), samples(kTracks[1]), samples(kTracks[2])}),
              (std::vector<std::uint64_t>{2 * 44100, 44100, 44100}));
    const auto two = TagOf(Fake.Files[kTracks[1]]);
    // The track's own performer becomes the artist, the disc's stays as the album artist. The
    // third track names none, so it takes the disc's.
    EXPECT_EQ(two, (std::map<std::string, std::string>{{"Album", "Disc"}, {"Album Artist", "Disc Artist"},
                                                        {"Artist", "Other"}, {"Title", "Two: B/side"},
                                                        {"Track", "2/3"}}));
    EXPECT_EQ(TagOf(Fake.Files[kTracks[2]]).at("Artist"), "Disc Artist");
    EXPECT_FALSE(Fake.FileExists("C:\\m\\image.mpc"));
    EXPECT_TRUE(Fake.Reports.empty());

    // A FLAC image that the sheet names as a WAV: each track decodes only its range.
    Fake.Files.clear();
    // The encoder was cleared away with the other files and has to be put back, or the drop would
    // end at the box about a missing encoder.
    Fake.Write("C:\\tools\\mppenc.exe", "MZ");
    Fake.Write("C:\\m\\image.flac", fixtures::Flac(4 * 44100, 44100, 2));
    Fake.Write("C:\\m\\image.cue", kSheet);
    Fake.Helpers = {"C:\\tools\\flac.exe"};
    Fake.Log.clear();
    Drop({"C:\\m\\image.cue"});
    Lines decodes;
    // Only the end of each decoder's line from "--skip" on is compared, since that holds the range
    // and the names.
    for (const std::string& line : Execs())
        if (line.find("flac.exe") != std::string::npos)
            decodes.push_back(line.substr(line.find(" --skip")));
    EXPECT_EQ(decodes, (Lines{" --skip=0 --until=88200 -o \"C:\\m\\~Quorvane (2).wav\" \"C:\\m\\image.flac\"",
                              " --skip=88200 --until=132300 -o \"C:\\m\\~Quorvane (4).wav\" \"C:\\m\\image.flac\"",
                              " --skip=132300 --until=176400 -o \"C:\\m\\~Quorvane (6).wav\" \"C:\\m\\image.flac\""}));
    // The fake decoder writes as many frames as its range has, 132300 - 88200 = 44100, so this
    // length shows that the track was not cut a second time.
    EXPECT_EQ(samples(kTracks[1]), 44100u);
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.Held.empty());
}

TEST_F(BatchTest, AnImageOfAnotherRateIsPreparedAsOneStreamAndCutAfterwards)
{
    // 96 kHz: one stream at 48 kHz first, which stays until the last track has ended.
    Fake.Write("C:\\m\\image.wav", MakeWavHeader(2, 96000, 16, 4 * 96000 * 4) + std::string(4 * 96000 * 4, '\0'));
    Fake.Write("C:\\m\\image.cue", kSheet);
    Drop({"C:\\m\\image.cue"});
    // The whole image is prepared before the first track is cut, and its WAV is removed after the
    // last. Cutting first would round each track's length at the new rate by itself.
    Lines expected{"create C:\\m\\~Quorvane.wav"};
    const Lines tracks =
        TracksEncoded({"C:\\m\\~Quorvane (2).wav", "C:\\m\\~Quorvane (3).wav", "C:\\m\\~Quorvane (4).wav"});
    expected.insert(expected.end(), tracks.begin(), tracks.end());
    expected.push_back("remove C:\\m\\~Quorvane.wav");
    EXPECT_EQ(Execs(), expected);
    std::uint64_t total = 0;
    for (const std::string& track : kTracks) {
        TMemorySource mpc(Fake.Files[track]);
        total += ReadMpc(mpc).Samples;
    }
    // 4 s at 48 kHz are 192000 samples: none is lost or counted twice where two tracks meet.
    EXPECT_EQ(total, 4u * 48000) << "the tracks tile the stream";
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.Held.empty());
}

TEST_F(BatchTest, ASheetThatCannotBeUsedFailsAsOneAndRunsNothing)
{
    Fake.Write("C:\\m\\image.cue", kSheet); // no image.wav under any ending
    Fake.Write("C:\\m\\other.cue", "FILE \"other.wav\" WAVE\r\n");
    Fake.Write("C:\\m\\other.wav", fixtures::Wav(100));
    // One line for each sheet, not one for each track, and other.wav is not encoded by itself
    // either.
    Drop({"C:\\m\\image.cue", "C:\\m\\other.cue"});
    EXPECT_EQ(Execs(), Lines{});
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nimage.cue - \"image.wav\" is not there\r\n"
                                   "other.cue - no track"}));
}

TEST_F(BatchTest, ASheetsFilesGoToTheBinOnlyOnceEveryTrackOfEverySheetNamingThemIsWhole)
{
    Options.DeleteSource = true;
    Fake.Write("C:\\m\\image.wav", fixtures::Wav(4 * 44100));
    Fake.Write("C:\\m\\image.cue", kSheet);
    Fake.Write("C:\\m\\again.cue", kSheet);
    const auto recycled = [&] {
        Lines out;
        for (const auto& line : Fake.Log)
            if (line.starts_with("recycle "))
                out.push_back(line);
        return out;
    };
    // One track of the second sheet fails: all three files stay.
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, Fake.Whole(input, output));
        // The second sheet's outputs have the same names as the first's and so end in "(2)"; this
        // picks its third track. The output is whole and only the code is 1.
        return TExitResult{true, output.find("again") == std::string::npos && output.ends_with("03 (2).mpc") ? 1u : 0u};
    };
    // The second sheet's failure also keeps the first sheet and the image, since both sheets name
    // that image.
    Drop({"C:\\m\\image.cue", "C:\\m\\again.cue"});
    EXPECT_EQ(recycled(), Lines{});
    EXPECT_EQ(Fake.Reports.size(), 1u);
    EXPECT_NE(Fake.Reports.front().find("again.cue: 03 - the tool ended with code 1"), std::string::npos)
        << Fake.Reports.front();
    // All whole: the image once, and both sheets.
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, Fake.Whole(input, output));
        return TExitResult{true, 0};
    };
    Fake.Log.clear();
    Drop({"C:\\m\\image.cue", "C:\\m\\again.cue"});
    // Both sheets name one image, which goes to the bin a single time, beside the first sheet.
    EXPECT_EQ(recycled(), (Lines{"recycle C:\\m\\image.cue", "recycle C:\\m\\image.wav", "recycle C:\\m\\again.cue"}));
}

namespace {
// Real encodes made for the gain tests by tests/fixtures, and copies mpcgain has gained.
std::string GainFixture(const std::string& name)
{
    return FixtureBytes("gain/" + name);
}

TMpcReplayGain GainOf(const std::string& bytes)
{
    TMemorySource source(bytes);
    return ReadMpc(source).ReplayGain;
}

// The encoder writes real streams: each source (by its name) stands for one
// of the fixtures' encodes, and is as long as it.
void RealEncodes(TFake& fake, const std::map<std::string, std::string>& encodes)
{
    // The WAV made for a source has exactly the length of the encode it will give, otherwise the
    // batch would refuse the output as too short or too long.
    for (const auto& [source, name] : encodes) {
        TMemorySource mpc(GainFixture(name + ".mpc"));
        fake.Write(source, fixtures::Wav(static_cast<std::uint32_t>(ReadMpc(mpc).Samples)));
    }
    // The names are captured by value because the tool is called long after this function has
    // returned; the fake outlives it and is held by reference. An input that is not in the map
    // makes at() throw.
    fake.Tool = [&fake, encodes](const std::string& input, const std::string& output) {
        fake.Write(output, GainFixture(encodes.at(input) + ".mpc"));
        return TExitResult{true, 0};
    };
}

// Every field of the packet and the tag as the gain tool's copy of that encode holds them.
void ExpectGainedAs(const std::string& bytes, const std::string& name)
{
    SCOPED_TRACE(name);
    // The gain tool's own copy of the same encode is the measure, so the values are compared as
    // they are stored, with no tolerance.
    const TMpcReplayGain ours = GainOf(bytes), tools = GainOf(GainFixture(name + ".gained.mpc"));
    EXPECT_EQ(ours.Version, tools.Version);
    EXPECT_EQ(ours.TitleGain, tools.TitleGain);
    EXPECT_EQ(ours.TitlePeak, tools.TitlePeak);
    EXPECT_EQ(ours.AlbumGain, tools.AlbumGain);
    EXPECT_EQ(ours.AlbumPeak, tools.AlbumPeak);
    std::map<std::string, std::string> items;
    for (const TApeItem& item : GainItems(tools))
        items[item.Key] = item.Value;
    EXPECT_EQ(TagOf(bytes), items);
    // A stored 0 gives no item, so four items also say that the gain tool's copy has all its four
    // values.
    EXPECT_EQ(items.size(), 4u);
}

Lines Changes(const Lines& log)
{
    Lines changes;
    for (const std::string& line : log)
        if (line.starts_with("change ") || line.starts_with("recycle "))
            changes.push_back(line);
    return changes;
}
} // namespace

TEST_F(BatchTest, ReplayGainIsWrittenOverEachAlbumOnceItsFilesAreDoneAndItsSourcesGoAfter)
{
    Options.ReplayGain = true;
    Options.DeleteSource = true;
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}, {"C:\\m\\d.wav", "album3"},
                       {"C:\\n\\c.wav", "tone44"}});
    // C:\n has one file, which is complete before the last of C:\m, so its album is gained first
    // although its file was dropped second. The folder makes the album, not the order in the drop.
    Drop({"C:\\m\\a.wav", "C:\\n\\c.wav", "C:\\m\\b.wav", "C:\\m\\d.wav"});
    // Two albums: the drop's files of each folder, gained once all of them are done, then recycled.
    EXPECT_EQ(Changes(Fake.Log), (Lines{"change C:\\n\\c.mpc", "recycle C:\\n\\c.wav", "change C:\\m\\a.mpc",
                                        "change C:\\m\\b.mpc", "change C:\\m\\d.mpc", "recycle C:\\m\\a.wav",
                                        "recycle C:\\m\\b.wav", "recycle C:\\m\\d.wav"}));
    ExpectGainedAs(Fake.Files["C:\\n\\c.mpc"], "tone44");
    ExpectGainedAs(Fake.Files["C:\\m\\a.mpc"], "album1");
    ExpectGainedAs(Fake.Files["C:\\m\\b.mpc"], "album2");
    ExpectGainedAs(Fake.Files["C:\\m\\d.mpc"], "album3");
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.Held.empty());
    // The gain is worked out by the program itself: the encoder is the one program started.
    for (const std::string& line : Execs())
        EXPECT_TRUE(!line.starts_with("exec ") || line.starts_with("exec C:\\tools\\mppenc.exe")) << line;

    // Off: the outputs stay as the encoder wrote them.
    Options.ReplayGain = false;
    RealEncodes(Fake, {{"C:\\m\\e.wav", "music44"}});
    Fake.Log.clear();
    Drop({"C:\\m\\e.wav"});
    EXPECT_EQ(Changes(Fake.Log), (Lines{"recycle C:\\m\\e.wav"}));
    // Compared byte for byte: with the option off neither the gain packet nor a tag is touched.
    EXPECT_EQ(Fake.Files["C:\\m\\e.mpc"], GainFixture("music44.mpc"));
}

// Each output is followed from its encoder's start, one at a time or at once,
// and gets the gain any other would.
TEST_F(BatchTest, AnOutputFollowedWhileWrittenIsGainedAsAnyOther)
{
    Options.ReplayGain = true;
    for (const bool parallel : {false, true}) {
        Options.Parallel = parallel;
        Fake.Slots = 3;
        RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}, {"C:\\m\\d.wav", "album3"}});
        // The first round's outputs have to go, or the second would write to "a (2).mpc" and the
        // checks below would look at the old files.
        for (const char* out : {"C:\\m\\a.mpc", "C:\\m\\b.mpc", "C:\\m\\d.mpc"})
            Fake.Files.erase(out);
        DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\d.wav"});
        ASSERT_EQ(Fake.Running.size(), parallel ? 3u : 1u);
        // The followers are there as soon as the tools run, in both modes; none is added later
        // when an output is seen to grow.
        EXPECT_EQ(Fake.Follows.size(), Fake.Running.size()) << "each one followed at once, before a report or a look";
        for (const auto& [work, process] : Fake.Follows)
            EXPECT_TRUE(Fake.Live(process));
        Fake.Drain();
        ExpectGainedAs(Fake.Files["C:\\m\\a.mpc"], "album1");
        ExpectGainedAs(Fake.Files["C:\\m\\b.mpc"], "album2");
        ExpectGainedAs(Fake.Files["C:\\m\\d.mpc"], "album3");
        EXPECT_TRUE(Fake.Reports.empty());
        EXPECT_EQ(Fake.Follows.size(), 3u);
        // The fake never removes a follower's entry, so the next round would count these three
        // too.
        Fake.Follows.clear();
    }
}

// Its analysis waits for the follower: one that fails must still say it is over.
TEST_F(BatchTest, AFollowerThatFailsLeavesItsOutputToBeDecodedAgain)
{
    Options.ReplayGain = true;
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}, {"C:\\m\\d.wav", "album3"}});
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\d.wav"});
    // The process of a has ended, so its follower is free to run; it was started first and stands
    // at the front of the work.
    Fake.End();
    ASSERT_FALSE(Fake.Work.empty());
    ASSERT_EQ(Fake.Follows.count(Fake.Work.front().first), 1u) << "a's follower comes first";
    Fake.Unreadable = {"C:\\m\\a.mpc"};
    // Exactly one piece of work is done while the output cannot be read, so the error strikes the
    // follower alone and the steps after it read the file as usual.
    Fake.RunWork(1);
    Fake.Unreadable.clear();
    Fake.Drain();
    ExpectGainedAs(Fake.Files["C:\\m\\a.mpc"], "album1");
    ExpectGainedAs(Fake.Files["C:\\m\\b.mpc"], "album2");
    ExpectGainedAs(Fake.Files["C:\\m\\d.mpc"], "album3");
    EXPECT_TRUE(Fake.Reports.empty());
}

TEST_F(BatchTest, AnAlbumGetsNoGainWhenItsOutputsDoNotSuitIt)
{
    Options.ReplayGain = true;
    const struct { const char* what; const char* a; const char* b; const char* note; } cases[] = {
        {"37.8 kHz", "rate378", "rate378", "ReplayGain was not written for C:\\m: 37.8 kHz: ReplayGain takes 32, 44.1 and 48 kHz"},
        {"two rates", "album1", "pink48", "ReplayGain was not written for C:\\m: its outputs are of more than one rate"},
        {"chapters", "album1", "chapters", "ReplayGain was not written for C:\\m: b.wav: it has chapters"},
    };
    for (const auto& c : cases) {
        RealEncodes(Fake, {{"C:\\m\\a.wav", c.a}, {"C:\\m\\b.wav", c.b}});
        Fake.Reports.clear();
        Fake.Files.erase("C:\\m\\a.mpc");
        Fake.Files.erase("C:\\m\\b.mpc");
        Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
        // A note and not a failure: the encodes themselves are good and stay, without gain. Had it
        // been a failure the outputs would have been removed.
        EXPECT_EQ(Fake.Reports, (Lines{std::string("Notes\r\n") + c.note})) << c.what;
        EXPECT_EQ(Fake.Files["C:\\m\\a.mpc"], GainFixture(std::string(c.a) + ".mpc")) << c.what << ": as it was";
    }
}

TEST_F(BatchTest, AnOutputItsGainLeavesIncompleteFailsAndKeepsItsSource)
{
    Options.ReplayGain = true;
    Options.DeleteSource = true;
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}});
    // The write reports success and leaves 10 bytes, so the loss is found only because the output
    // is checked again after its gain was written.
    Fake.Spoiled = {"C:\\m\\b.mpc"};
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nb.wav - writing its ReplayGain left it incomplete"}));
    EXPECT_FALSE(Fake.FileExists("C:\\m\\b.mpc"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\b.wav"));
    // The album shares a gain, but one output's failure does not cost the others theirs, or keep
    // their sources.
    EXPECT_FALSE(Fake.FileExists("C:\\m\\a.wav")) << "its own output is whole and gained";
}

TEST_F(BatchTest, CancelWritesNoGainAndStopRunsNowStopsTheAnalysis)
{
    Options.ReplayGain = true;
    Options.DeleteSource = true;
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}, {"C:\\m\\z.wav", "album3"}});
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    Fake.End();
    // Does the follower, the check and the analysis of a, while b is already running; a waits only
    // for the rest of its album.
    Fake.RunWork(); // a is done, and analysed
    Batch.Cancel();
    Fake.Drain();
    // The album will never be complete, so a is finished without gain and its source goes. No
    // "change" line may appear.
    EXPECT_EQ(Changes(Fake.Log), (Lines{"recycle C:\\m\\a.wav"})) << "recycled as if ReplayGain were off";
    EXPECT_TRUE(Fake.FileExists("C:\\m\\b.wav")) << "in progress at Cancel";
    EXPECT_EQ(Fake.Files["C:\\m\\a.mpc"], GainFixture("album1.mpc"));
    EXPECT_FALSE(Batch.Busy());

    Fake.Log.clear();
    Fake.Reports.clear();
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}});
    Fake.Files.erase("C:\\m\\a.mpc");
    DropNow({"C:\\m\\a.wav"});
    Fake.End();
    // Stops short of the third step, so that the analysis is still waiting when the runs are
    // stopped.
    Fake.RunWork(2); // its follower and its check
    ASSERT_EQ(Fake.Work.size(), 1u) << "its analysis";
    Batch.StopRuns();
    Fake.Drain();
    EXPECT_TRUE(Fake.Reports.empty()) << "kept without gain, as after Cancel";
    EXPECT_EQ(Fake.Files["C:\\m\\a.mpc"], GainFixture("album1.mpc"));
    // Unlike after Cancel above, where the finished file's source was recycled, the source stays
    // when its analysis was stopped.
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
    EXPECT_FALSE(Batch.Busy());
}

namespace {
// A ledger of its own for each test, in a folder of its own.
std::string NewLedgerPath(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("quorvane-batch-" + name);
    // A ledger left by an earlier run of the tests would make files count as converted already, so
    // the folder is emptied first. Each test has to pass a name of its own.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return (dir / "Quorvane.db").string();
}
const std::string kLog = "C:\\settings\\Quorvane.log";
Lines Kinds(const Lines& log)
{
    Lines kinds;
    for (const std::string& line : log) {
        const auto tab = line.find('\t');
        // The second field of a line, between its first two tabs: the line "time, tab, end, tab, 0
        // done" gives "end".
        kinds.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return kinds;
}
} // namespace

TEST_F(BatchTest, FilesConvertedBeforeAreSkippedByTheLedgerOrByTheirPlainName)
{
    Batch.SetPlaces(NewLedgerPath("skip"), kLog);
    Options.OutputDir = "D:\\out";
    Fake.Dirs.insert("D:\\out");
    Fake.Write("C:\\1\\song.wav", fixtures::Wav(100));
    Fake.Write("C:\\2\\song.wav", fixtures::Wav(200));
    const Lines drop = {"C:\\m\\a.wav", "C:\\1\\song.wav", "C:\\2\\song.wav"};
    // The outputs become song.mpc and "song (2).mpc". From the names alone the second source would
    // seem to have its output in song.mpc, which is the first one's.
    Drop(drop); // two song.wav into one folder: only the ledger knows which output is whose
    EXPECT_EQ(Execs().size(), 3u);
    EXPECT_TRUE(Fake.FileExists("D:\\out\\song (2).mpc"));

    // Off: converted again, under free names.
    Fake.Log.clear();
    // SkipExisting is still off, so the ledger's knowledge changes nothing.
    Drop({"C:\\m\\a.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "D:\\out\\a (2).mpc")}));

    // On: nothing runs, and the notes say how many.
    Options.SkipExisting = true;
    Fake.Log.clear();
    Fake.Reports.clear();
    // All three are found although one output's name is not the plain one, which only the ledger
    // can tell.
    Drop(drop);
    EXPECT_EQ(Execs(), Lines{});
    EXPECT_EQ(Fake.Reports, (Lines{"Notes\r\n3 files skipped, already converted"}));

    // A source changed since: converted again, under a free name; the others stay skipped.
    Fake.Write("C:\\2\\song.wav", fixtures::Wav(300));
    Fake.Log.clear();
    // The changed source gets a new output beside the old one, which is left alone even though it
    // is out of date.
    Drop(drop);
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\2\\song.wav", "D:\\out\\song (3).mpc")}));

    // An output cut off since: converted again.
    Fake.Write("D:\\out\\song.mpc", fixtures::Mpc(100).substr(0, 20));
    Fake.Log.clear();
    // Mpc(100) has 4 bytes of mark and a header packet of 12, so 20 bytes keep the header whole
    // and lose the stream's end. A look at the header alone would take it for good.
    Drop({"C:\\1\\song.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\1\\song.wav", "D:\\out\\song (4).mpc")}));

    // Without the ledger: a whole output at the plain name, not older than its source, will do.
    Batch.SetPlaces(NewLedgerPath("skip-none"), kLog);
    Options.OutputDir.clear();
    Fake.Write("C:\\m\\b.wav", fixtures::Wav(50));
    Fake.Write("C:\\m\\b.mpc", fixtures::Mpc(50));
    Fake.Write("C:\\m\\z.wav", fixtures::Wav(50));
    Fake.Write("C:\\m\\z.mpc", fixtures::Mpc(50).substr(0, 20)); // half-made
    Fake.Write("C:\\m\\y.mpc", fixtures::Mpc(50));
    Fake.Write("C:\\m\\y.wav", fixtures::Wav(50)); // newer than its output
    Fake.Log.clear();
    // Of the three, b has a whole output written after it and is skipped, z's output is cut off,
    // and y's was written before y. The order of the writes above sets those times.
    Drop({"C:\\m\\b.wav", "C:\\m\\z.wav", "C:\\m\\y.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\z.wav", "C:\\m\\z (2).mpc"), Encode("C:\\m\\y.wav", "C:\\m\\y (2).mpc")}));
    EXPECT_EQ(Kinds(Fake.Logs[kLog]).back(), "end");
}

TEST_F(BatchTest, AnAlbumGainedAgainTakesItsSkippedMembersAndOneAllSkippedIsLeftAsItIs)
{
    Batch.SetPlaces(NewLedgerPath("gain"), kLog);
    Options.ReplayGain = true;
    RealEncodes(Fake, {{"C:\\m\\a.wav", "album1"}, {"C:\\m\\b.wav", "album2"}, {"C:\\m\\d.wav", "album3"}});
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    Options.SkipExisting = true;
    Fake.Log.clear();
    // Only d is new, but it joins the album of a and b, whose outputs hold a gain worked out for
    // two files and not for three.
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\d.wav"});
    EXPECT_EQ(Execs().front(), Encode("C:\\m\\d.wav", "C:\\m\\d.mpc"));
    // The skipped outputs analysed again: the album's figure is all three's.
    ExpectGainedAs(Fake.Files["C:\\m\\a.mpc"], "album1");
    ExpectGainedAs(Fake.Files["C:\\m\\b.mpc"], "album2");
    ExpectGainedAs(Fake.Files["C:\\m\\d.mpc"], "album3");
    // Gained again, their outputs changed: the ledger knows them as they now are.
    Fake.Log.clear();
    // The gain changed the size and time of the skipped outputs. If the ledger still had the old
    // stamps they would look changed and be converted again.
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\d.wav"});
    EXPECT_EQ(Execs(), Lines{}) << "all skipped: no gain written either";
}

TEST_F(BatchTest, EveryBatchLeavesItsLinesInTheLogAndTheBoxSaysWhereItIs)
{
    Batch.SetPlaces(NewLedgerPath("log"), kLog);
    Lines files;
    for (int i = 0; i < 12; ++i) {
        files.push_back("C:\\m\\f" + std::to_string(i) + ".wav");
        Fake.Write(files.back(), "RIFF");
    }
    Fake.Tool = [](const std::string&, const std::string&) { return TExitResult{true, 1}; };
    Drop(files);
    ASSERT_EQ(Fake.Reports.size(), 1u);
    // The box holds ten files, so of twelve failures two are only counted there, and the log is
    // named for the rest.
    EXPECT_NE(Fake.Reports[0].find("and 2 more; the log has them all: C:\\settings\\Quorvane.log"), std::string::npos)
        << Fake.Reports[0];
    const Lines& log = Fake.Logs[kLog];
    // One line for the start, twelve for the files and one for the end. The tool writes nothing,
    // so the fake's clock stands still and every time is 0.000 s.
    ASSERT_EQ(log.size(), 14u);
    EXPECT_EQ(log.front(), "2026-12-17 11:06:42\tbatch\tencode\t12 files");
    EXPECT_EQ(log[12], "2026-12-17 11:06:42\tfailed\tC:\\m\\f11.wav\tthe tool ended with code 1\t0.000 s\t");
    EXPECT_EQ(log.back(), "2026-12-17 11:06:42\tend\t0 done\t0 skipped\t12 failed\t0 stopped\t0.000 s");
    EXPECT_EQ(Fake.Rotations, 1) << "before the batch's first line";

    // A log that cannot be written costs no run: one note says so.
    Fake.LogWritable = false;
    Fake.Tool = [this](const std::string& input, const std::string& output) {
        Fake.Write(output, Fake.Whole(input, output));
        return TExitResult{true, 0};
    };
    Fake.Reports.clear();
    Drop({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    EXPECT_TRUE(Fake.FileExists("C:\\m\\b.mpc"));
    // Two files and an end would each have failed to be logged, yet the box has a single note, and
    // both encodes succeeded.
    EXPECT_EQ(Fake.Reports, (Lines{"Notes\r\nThe log could not be written: C:\\settings\\Quorvane.log"}));
}

TEST_F(BatchTest, AProgramThatCannotBeStartedForAMomentIsTriedAgain)
{
    Batch.SetPlaces(NewLedgerPath("retry"), kLog);
    Fake.LaunchFailures = 2;
    DropNow({"C:\\m\\a.wav"});
    EXPECT_TRUE(Fake.Running.empty());
    // The first try failed at the drop, and its end was delivered there. This wait brings the
    // second, which fails as well, and the next wait the third, which works.
    Fake.Advance(TBatch::kLaunchRetryMs);
    EXPECT_TRUE(Fake.Running.empty());
    Fake.Advance(TBatch::kLaunchRetryMs);
    EXPECT_EQ(Fake.Running.size(), 1u) << "started at the third try";
    Fake.Drain();
    EXPECT_TRUE(Fake.Reports.empty());
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.mpc"));
    EXPECT_EQ(Kinds(Fake.Logs[kLog]), (Lines{"batch", "retry", "retry", "done", "end"}));
    // The line at index 2 belongs to the second failure, so it says "try 2 of 4".
    EXPECT_NE(Fake.Logs[kLog][2].find("try 2 of 4: The system cannot find the file specified."), std::string::npos);

    // Never started: the system's own words are the reason.
    Fake.LaunchFailures = 4;
    // Four failures use up all the tries: one at the drop and three in the waits below. The reason
    // is the system's text, not an exit code, since there was no process.
    DropNow({"C:\\m\\b.wav"});
    for (int i = 0; i < 3; ++i)
        Fake.Advance(TBatch::kLaunchRetryMs);
    Fake.Drain();
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\nb.wav - the tool could not be started: "
                                   "The system cannot find the file specified."}));
    EXPECT_TRUE(Fake.Held.empty());
}

TEST(ReplayGain, WhatTheAnalysisTakesAndItsItems)
{
    TMpcInfo stereo;
    stereo.Channels = 2;
    stereo.SampleRate = 44100;
    TMpcInfo other = stereo;
    // One rate for the whole album and one that the analysis knows are what is asked; the number
    // of channels may differ.
    EXPECT_EQ(GainRefusal({stereo, other}), "");
    other.SampleRate = 48000;
    EXPECT_EQ(GainRefusal({stereo, other}), "its outputs are of more than one rate");
    other = stereo;
    other.Channels = 1;
    EXPECT_EQ(GainRefusal({stereo, other}), "") << "mono is analysed as the same sound in stereo";
    other = stereo;
    other.SampleRate = 37800;
    EXPECT_EQ(GainRefusal({other}), "37.8 kHz: ReplayGain takes 32, 44.1 and 48 kHz");

    TMpcReplayGain gain;
    gain.Present = true;
    gain.Version = 1;
    // Gains are stored in steps of 1/256 dB: 18816 / 256 = 73.5 and 64.82 - 73.5 = -8.68. The
    // album's 16589 / 256 is 64.80, which leaves +0.02 with its sign written out.
    gain.TitleGain = 18816; // 73.5 dB stored: 64.82 - 73.5
    gain.TitlePeak = 0;
    gain.AlbumGain = 16589;
    // 20480 / 256 = 80 dB, which is a factor of 10^(80/20) = 10000; against the full scale of
    // 32768 that is 0.305176.
    gain.AlbumPeak = 5120 * 4; // 10^4 / 32768
    EXPECT_EQ(GainItems(gain), (std::vector<TApeItem>{{"REPLAYGAIN_TRACK_GAIN", "-8.68 dB"},
                                                     {"REPLAYGAIN_ALBUM_GAIN", "+0.02 dB"},
                                                     {"REPLAYGAIN_ALBUM_PEAK", "0.305176"}}))
        << "a stored 0 gives no item";
}

TEST_F(BatchTest, DeleteSourceWarningAnswers)
{
    Options.DeleteSource = true;

    // No names, no question: the warning belongs to a drop that has something to run.
    Batch.FilesDropped({}); // a drop whose names could not be read
    EXPECT_EQ(Fake.Log, Lines{});

    Fake.Answer = TAnswer::Cancel;
    // Cancel drops the files and leaves the option as it was, so the next drop asks again.
    Drop({"C:\\m\\a.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"ask Warning - Source Files Will Be Deleted"}));
    EXPECT_TRUE(Options.DeleteSource);

    Fake.Log.clear();
    Fake.Answer = TAnswer::No;
    // No means: do not turn it off. The drop goes on, and the source is recycled after its encode.
    Drop({"C:\\m\\a.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"), "recycle C:\\m\\a.wav"}));

    Fake.Log.clear();
    Fake.Answer = TAnswer::Yes;
    Drop({"C:\\m\\b.wav"});
    EXPECT_EQ(Fake.Log, (Lines{"ask Warning - Source Files Will Be Deleted", "uncheck delete source", "running",
                               Encode("C:\\m\\b.wav", "C:\\m\\b.mpc"), "idle"}));
    // The batch changes the caller's options itself and tells the view of it; the view only has to
    // show it.
    EXPECT_FALSE(Options.DeleteSource);

    Fake.Log.clear();
    Drop({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log.front(), "running") << "no more questions once the option is off";
}

TEST_F(BatchTest, CancelStopsLaunchingAndLetsTheRunsInProgressFinishWithTheirSources)
{
    Options.DeleteSource = true;
    Options.Parallel = true;
    Fake.Write("C:\\m\\z.wav", "RIFF");
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    Fake.Say(0, "#START#MP+ v1.30.1 --stable-- SV8");
    ASSERT_EQ(Fake.Running.size(), 2u);
    Batch.Cancel();
    EXPECT_TRUE(Batch.Cancelling());
    // The second run ends first and the batch stays busy for the other, with no third tool started
    // in the free slot.
    Fake.End(1);
    EXPECT_TRUE(Batch.Busy()) << "a run is still in progress";
    Fake.Drain();
    EXPECT_FALSE(Batch.Busy());
    // Neither recycle line is there: a run that was in progress at Cancel keeps its output and its
    // source, although it ended well and Delete Source is on.
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"), Encode("C:\\m\\b.wav", "C:\\m\\b.mpc")}));
    EXPECT_EQ(Fake.Log.back(), "idle") << "the idle look once the last of them has ended";
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.mpc"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\b.wav"));

    // The next drop starts afresh.
    Fake.Log.clear();
    // Cancel holds for that batch alone; z, which was never started then, is encoded and recycled
    // now.
    Drop({"C:\\m\\z.wav"});
    EXPECT_EQ(Execs().back(), "recycle C:\\m\\z.wav");
}

TEST_F(BatchTest, StopRunsEndsEveryRunInProgressAndEachFails)
{
    Options.DeleteSource = true;
    Options.Parallel = true;
    Fake.Write("C:\\m\\z.wav", "RIFF");
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    Fake.Say(0, "#START#MP+ v1.30.1 --stable-- SV8");
    ASSERT_EQ(Fake.Running.size(), 2u);
    Batch.StopRuns();
    // Both are asked to stop at once, in the order they were started, before either has ended.
    EXPECT_EQ((Lines(Fake.Log.end() - 2, Fake.Log.end())), (Lines{"stop a.wav", "stop b.wav"}));
    Fake.Drain();
    EXPECT_FALSE(Batch.Busy());
    // The two share one reason line, since they failed for the same reason.
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav\r\nb.wav\r\n  - stopped"}));
    EXPECT_FALSE(Fake.FileExists("C:\\m\\a.mpc")) << "what a stopped run wrote is removed";
    EXPECT_FALSE(Fake.FileExists("C:\\m\\b.mpc"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\a.wav"));
    EXPECT_TRUE(Fake.FileExists("C:\\m\\b.wav"));
    for (const auto& line : Fake.Log)
        EXPECT_EQ(line.find("z.wav"), std::string::npos) << "nothing more started: " << line;
}

TEST_F(BatchTest, DropDuringARunWaitsItsTurn)
{
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    // The second drop is another job and needs the decoder, yet it waits until the first drop's
    // files are done and does not mix with them.
    DropNow({"C:\\m\\c.mpc"});
    Fake.Drain();
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"), Encode("C:\\m\\b.wav", "C:\\m\\b.mpc"),
                              "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""}));
    EXPECT_FALSE(Batch.Busy());
    EXPECT_EQ(Fake.Ended, 1) << "one batch: the drop and the one queued behind it";
}

TEST_F(BatchTest, DropDuringARunStillAsksAndCancelDiscardsTheQueue)
{
    Options.DeleteSource = true;
    Fake.Answer = TAnswer::No;
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    Fake.Answer = TAnswer::Yes;
    // The question comes with the drop and not when its turn comes, and the answer turns the
    // option off while a is still running.
    DropNow({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Log.back(), "uncheck delete source");
    Batch.Cancel();
    Fake.Drain();
    // Gone are both b, the rest of the first drop, and c, the drop that waited; a itself runs to
    // its end.
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc")}));
    EXPECT_FALSE(Options.DeleteSource);

    Fake.Log.clear();
    Drop({"C:\\m\\b.wav"});
    EXPECT_EQ(Execs().size(), 1u) << "nothing of the cancelled queue is left over";
}

TEST_F(BatchTest, DropAfterCancelStillRunsOnceTheRunInProgressHasEnded)
{
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    Batch.Cancel();
    // Cancel ends what was dropped before it, not what comes after; the new drop only waits for
    // the run still in progress.
    DropNow({"C:\\m\\c.mpc"});
    EXPECT_EQ(Fake.Running.size(), 1u) << "it waits for the cancelled run";
    Fake.Drain();
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"),
                              "exec C:\\tools\\mppdec16.exe  \"C:\\m\\c.mpc\" \"C:\\m\\c.wav\""}));
}

TEST_F(BatchTest, AnErrorInARunsEndFailsThatRunAloneAndLeavesNothing)
{
    // In work on the pool: its step finds its result as it was before.
    DropNow({"C:\\m\\a.wav"});
    Fake.End();
    Fake.StampError = true;
    // The check's first look at a file throws, RunWork swallows it as the pool would, and the
    // batch finds a check without a result. That has to count as a failure and not as a pass.
    Fake.RunWork();
    Fake.StampError = false;
    // On the window's thread: the error reaches the caller, and the run still ends.
    Fake.Helpers = {"C:\\tools\\flac.exe"};
    Fake.Write("C:\\m\\song.flac", fixtures::Flac(100, 44100, 2));
    DropNow({"C:\\m\\song.flac"});
    Fake.StampError = true;
    // The fake has taken the process off its list and written its output before the batch throws,
    // so the error comes from the batch's own look at the decoded WAV. The test plays the caller
    // who catches it.
    EXPECT_THROW(Fake.End(), std::runtime_error);
    Fake.StampError = false;
    Fake.Drain();
    // Two drops run one after the other, so there are two reports, each with its one failed file.
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav - its output could not be checked",
                                   "Encoding failed!\r\nsong.flac - an error ended it"}));
    EXPECT_TRUE(Fake.Held.empty());
    EXPECT_FALSE(Fake.FileExists("C:\\m\\a.mpc"));
    EXPECT_FALSE(Fake.FileExists("C:\\m\\~Quorvane.wav"));
    Fake.Log.clear();
    Drop({"C:\\m\\b.wav"});
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\b.wav", "C:\\m\\b.mpc")}));
}

TEST_F(BatchTest, OptionsAreReadAtEachRun)
{
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    // Changed while the first encoder is already running: its line is as it was, the second has
    // the new switches and the minimized window.
    Options.Switches = "--insane";
    Options.Minimize = true;
    Fake.Drain();
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "C:\\m\\a.mpc"),
                              Exec("mppenc.exe", " --insane \"C:\\m\\b.wav\" \"C:\\m\\b.mpc\" [min]")}));
}

TEST_F(BatchTest, ATurnDoesAFewThingsAndAsksForTheNext)
{
    // Each file is planned, then started: forty things, none waiting on another.
    Options.Parallel = true;
    Fake.Slots = 20;
    Fake.DeferWakes = true;
    Lines files;
    for (int i = 0; i < 20; ++i) {
        files.push_back("C:\\m\\" + std::to_string(i) + ".wav");
        Fake.Write(files.back(), "RIFF");
    }
    DropNow(files);
    const std::size_t first = Fake.Running.size();
    EXPECT_GE(first, 1u);
    // A file takes two things, planning and starting, so eight of them start four tools at the
    // most.
    EXPECT_LE(first, 4u) << "eight things at most in the drop's turn";
    int turns = 1;
    // The count stops a batch that would ask for turns for ever; the test then fails at the checks
    // below and does not hang.
    while (Fake.WakesAsked > 0 && turns < 100) {
        Fake.WakesAsked = 0;
        Batch.Wake();
        ++turns;
    }
    EXPECT_EQ(Fake.Running.size(), 20u) << "every file started, turn after turn";
    // Twenty files are forty things, and at eight a turn that is five turns at least.
    EXPECT_GE(turns, 5);
    EXPECT_EQ(Fake.WakesAsked, 0) << "nothing left to do, and no turn asked for";

    Fake.DeferWakes = false;
    Fake.Drain();

    // The time a turn takes counts too: here each look at the clock finds it 5 ms on.
    Fake.DeferWakes = true;
    // With the clock moving at each look a turn has used up its time after one thing, so the same
    // forty things need forty turns.
    Fake.ClockStep = 5;
    DropNow(files);
    turns = 1;
    while (Fake.WakesAsked > 0 && turns < 200) {
        Fake.WakesAsked = 0;
        Batch.Wake();
        ++turns;
    }
    EXPECT_EQ(Fake.Running.size(), 20u);
    EXPECT_GE(turns, 40) << "one thing a turn";
    Fake.ClockStep = 0;
    Fake.DeferWakes = false;
    Fake.Drain();
}

TEST_F(BatchTest, WhileTheToolThatTookTheLastSlotIsMadeNothingElseIsAsked)
{
    // Every request of ours would queue beside those of its start.
    const Lines files = {"C:\\m\\p.wav", "C:\\m\\q.wav", "C:\\m\\r.wav", "C:\\m\\s.wav"};
    for (const auto& f : files)
        Fake.Write(f, "RIFF");
    Fake.Making = true;
    DropNow({files[0], files[1], files[2]});
    // One slot, and p took it. While p is being made nothing is planned, so no name is reserved
    // for q, which the next line looks for in lower case as the fake keeps it.
    ASSERT_EQ(Fake.Running.size(), 1u);
    EXPECT_EQ(Fake.Held.count("c:\\m\\q.mpc"), 0u) << "q is planned once p is made";
    Fake.Making = false;
    Batch.Wake(); // as the system wakes the batch
    EXPECT_EQ(Fake.Held.count("c:\\m\\q.mpc"), 1u);

    // p's end starts q at once; p's check waits for q to be made, but no
    // longer than a start that the system never tells of could take.
    Fake.Making = true;
    // q had been planned while p ran, so it can start at once. Its start again fills the slot and
    // holds back p's check, which would be work on the pool.
    Fake.End();
    ASSERT_EQ(Fake.Running.size(), 1u);
    EXPECT_TRUE(Fake.Work.empty()) << "p's check waits";
    // One millisecond short of the limit and then the last one: the check is held for kStartingMs
    // exactly, and after it r is planned as well.
    Fake.Advance(TBatch::kStartingMs - 1);
    EXPECT_TRUE(Fake.Work.empty());
    Fake.Advance(1);
    EXPECT_EQ(Fake.Work.size(), 1u) << "p's check, once the start has held it long enough";
    EXPECT_EQ(Fake.Held.count("c:\\m\\r.mpc"), 1u);
    Fake.Making = false;
    Fake.Drain();
    EXPECT_EQ(Execs(), (Lines{Encode(files[0], "C:\\m\\p.mpc"), Encode(files[1], "C:\\m\\q.mpc"),
                              Encode(files[2], "C:\\m\\r.mpc")}));
    EXPECT_TRUE(Fake.Held.empty());

    // A start that leaves a slot free holds nothing back.
    Options.Parallel = true;
    Fake.Making = true;
    Fake.Log.clear();
    DropNow({files[3], files[0]});
    // With two slots the first start leaves one free, so the second file is planned and started
    // without waiting for the first tool to be made.
    EXPECT_EQ(Fake.Running.size(), 2u) << "both slots filled while the first tool is made";
    Fake.Making = false;
    Fake.Drain();
    EXPECT_EQ(Execs().size(), 2u);
}

TEST_F(BatchTest, ParallelRunsFillTheSlotsInDropOrderAndNameOutputsAsOneAtATimeWould)
{
    Options.Parallel = true;
    Options.OutputDir = "D:\\out";
    Fake.Dirs.insert("D:\\out");
    Fake.Slots = 3;
    const Lines files = {"C:\\1\\song.wav", "C:\\2\\song.wav", "C:\\3\\song.wav", "C:\\4\\song.wav"};
    for (const auto& f : files)
        Fake.Write(f, "RIFF");
    DropNow(files);
    // None waits for another's report: none reports.
    EXPECT_EQ(Fake.Running.size(), 3u) << "three at once";
    EXPECT_EQ(Fake.ReportingLaunches, 0);
    // The second run's end frees a slot that the fourth file takes, before the second's output has
    // even been checked.
    Fake.End(1); // the second one ends first: the next one takes its slot at once, beside its check
    EXPECT_EQ(Fake.Running.size(), 3u);
    Fake.Drain();
    // The numbers follow the order of the drop and not the order in which the tools end, because
    // each name is reserved when its file is planned.
    EXPECT_EQ(Execs(), (Lines{Encode(files[0], "D:\\out\\song.mpc"), Encode(files[1], "D:\\out\\song (2).mpc"),
                              Encode(files[2], "D:\\out\\song (3).mpc"), Encode(files[3], "D:\\out\\song (4).mpc")}));
    EXPECT_TRUE(Fake.Held.empty());

    // Decoders report nothing, so nothing holds them back.
    Fake.Log.clear();
    Fake.Write("C:\\m\\d.mpc", "MPCK");
    Fake.Write("C:\\m\\e.mpc", "MPCK");
    DropNow({"C:\\m\\c.mpc", "C:\\m\\d.mpc", "C:\\m\\e.mpc"});
    // All three slots are filled at once by decoders, as by encoders above.
    EXPECT_EQ(Fake.Running.size(), 3u);
    Fake.Drain();
}

TEST_F(BatchTest, ANameHeldElsewhereIsTakenAndNeverCleanedUp)
{
    // Another copy of the program is writing D:\out\a.mpc, which is not there yet.
    Options.OutputDir = "D:\\out";
    Fake.Dirs.insert("D:\\out");
    // Put in by hand as another copy's reservation, lower-cased as Reserve keeps them. No file is
    // there yet, so a look at the disk alone would call the name free.
    Fake.Held.insert("d:\\out\\a.mpc");
    Fake.Tool = [](const std::string&, const std::string&) { return TExitResult{true, 1}; };
    DropNow({"C:\\m\\a.wav"});
    // Our run fails after this, and clearing up after it must touch only "a (2).mpc", the name it
    // had itself.
    Fake.Write("D:\\out\\a.mpc", "MPCKthe other copy's"); // it finishes meanwhile
    Fake.Drain();
    EXPECT_EQ(Execs(), (Lines{Encode("C:\\m\\a.wav", "D:\\out\\a (2).mpc")}));
    EXPECT_EQ(Fake.Files["D:\\out\\a.mpc"], "MPCKthe other copy's");
}

TEST_F(BatchTest, AnEncoderHoldsTheDispatcherUntilAReportItsEndOrFiveSeconds)
{
    Fake.Write("C:\\m\\z.wav", "RIFF");
    Fake.Write("C:\\m\\y.wav", "RIFF");
    // Another copy holds it: tried again a little later.
    Fake.OtherCopyHoldsDispatcher = true;
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    EXPECT_TRUE(Fake.Running.empty());
    // The batch starts nothing and asks to be woken; without that request it would wait for ever,
    // since no process is there whose end could bring it on.
    ASSERT_TRUE(Fake.WakeTime);
    Fake.OtherCopyHoldsDispatcher = false;
    Fake.Advance(TBatch::kDispatcherRetryMs);
    ASSERT_EQ(Fake.Running.size(), 1u);
    // One that does not report within five seconds lets it go, for the next encoder of any copy.
    Fake.Advance(TBatch::kReportWaitMs - 1);
    // Still held one millisecond before the limit, and let go at it, while the encoder itself runs
    // on.
    EXPECT_TRUE(Fake.DispatcherHeld);
    Fake.Advance(1);
    EXPECT_FALSE(Fake.DispatcherHeld);
    Fake.End();
    ASSERT_EQ(Fake.Running.size(), 1u);
    EXPECT_TRUE(Fake.DispatcherHeld) << "b is to report";
    // One that ends without a report: the batch's later encoders are not waited for.
    Fake.End();
    ASSERT_EQ(Fake.Running.size(), 1u);
    EXPECT_FALSE(Fake.DispatcherHeld) << "z is not to report";
    Fake.Drain();
    // a and b were started to report, z was not.
    EXPECT_EQ(Fake.ReportingLaunches, 2);
    // The next batch waits for reports again.
    DropNow({"C:\\m\\y.wav"});
    EXPECT_TRUE(Fake.DispatcherHeld);
    Fake.Drain();
    // The third such launch: what was learnt about the encoder is forgotten with the batch.
    EXPECT_EQ(Fake.ReportingLaunches, 3);
}

namespace {
// One line for a state: number/count, the percent or "-" when it is not known (below 0), the
// overall share with two decimals, "failed" if a run has, and the names running.
std::string Show(const TBatchProgress& p)
{
    char overall[16];
    std::snprintf(overall, sizeof overall, "%.2f", p.Overall);
    std::string running;
    for (const auto& name : p.Running)
        running += " " + name;
    return std::to_string(p.Number) + "/" + std::to_string(p.Count) + " " +
           (p.Percent < 0 ? std::string("-") : std::to_string(p.Percent) + "%") + " " + overall +
           (p.Failed ? " failed" : "") + running;
}
Lines Shown(const std::vector<TBatchProgress>& progress)
{
    Lines lines;
    for (const auto& p : progress)
        lines.push_back(Show(p));
    return lines;
}
} // namespace

TEST_F(BatchTest, ProgressCountsFilesQueuedDropsAndTheEncodersReports)
{
    // Half of the first of two files is 0.25 overall. The message of 250% and the garbage add no
    // line. With c in the queue the count becomes 3, so the share falls from 1/2 to 1/3 although
    // nothing was undone.
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    Fake.Say(0, "#START#MP+ v1.30.1 --stable-- SV8");
    Fake.Say(0, "#STAT# 365k 26.12x  50.0%#");
    Fake.Say(0, "#STAT# 365k 26.12x 250.0%#"); // refused
    Fake.Say(0, "garbage");
    DropNow({"C:\\m\\c.mpc"}); // waits its turn
    Fake.Drain();
    // A run whose tool has ended counts as whole while the next one starts beside its check.
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/2 - 0.00 a.wav", "1/2 50% 0.25 a.wav",
        "2/2 - 0.50 a.wav b.wav", "2/3 - 0.33 b.wav",
        "3/3 - 0.67 b.wav c.mpc", "3/3 - 0.67 c.mpc", "3/3 - 1.00"}));
    EXPECT_EQ(Fake.Ended, 1);

    // A drop that runs nothing shows nothing.
    Fake.Progress.clear();
    Drop({"C:\\m\\x.mp3"});
    EXPECT_TRUE(Fake.Progress.empty());
    // Still the 1 of the batch before: a drop of which nothing can be run has no end to show.
    EXPECT_EQ(Fake.Ended, 1);
}

TEST_F(BatchTest, ParallelProgressComesFromWhatEachEncoderHasWritten)
{
    Options.Parallel = true;
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav"});
    ASSERT_EQ(Fake.Running.size(), 2u);
    // Audio packets of 1,152 frames against the frames the header promises.
    const auto begun = [](int packets) {
        std::string stream = fixtures::Mpc(4 * 1152);
        // Cut just before the gain packet, which leaves the mark and the header with its promise
        // of 4 x 1152 samples. Each packet added then stands for a quarter of the file.
        stream.resize(stream.find("RG")); // what the encoder has written so far: its header, then audio
        for (int i = 0; i < packets; ++i)
            stream += fixtures::Packet("AP", std::string(40, '\x55'));
        return stream;
    };
    Fake.Write(Fake.Running[0].Output, begun(1));
    Fake.Write(Fake.Running[1].Output, begun(3) + "AP"); // a packet begun: not counted yet
    // One look finds a at 1/4 and b at 3/4, so 0.50 overall, and b's 75% is shown. When b has
    // ended it is (0.25 + 1) / 2 = 0.625, which "%.2f" prints as 0.62.
    Fake.Advance(TBatch::kProgressMs);
    Fake.End(1);
    Fake.RunWork();
    Fake.Drain();
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/2 - 0.00 a.wav", "2/2 - 0.00 a.wav b.wav", "2/2 75% 0.50 a.wav b.wav",
        "2/2 - 0.62 a.wav", "2/2 - 1.00"}));
}

TEST_F(BatchTest, AFailureMarksTheRestOfTheBatchAndCancelFreezesTheDisplay)
{
    Fake.Write("C:\\m\\z.wav", "RIFF");
    Fake.Tool = [](const std::string&, const std::string&) { return TExitResult{true, 1}; };
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    Fake.Say(0, "#START#MP+ v1.30.1 --stable-- SV8"); // the next encoder is to report too
    Fake.End();
    // The failed first file counts as done: (1 + 0.4) / 3 = 0.47. The message of 90% after Cancel
    // adds no line.
    Fake.Say(0, "#STAT#  37k 61.92x  40.0%#");
    Batch.Cancel();
    Fake.Say(0, "#STAT#  37k 61.92x  90.0%#");
    Fake.Drain();
    EXPECT_EQ(Shown(Fake.Progress), (Lines{
        "1/3 - 0.00 a.wav", "1/3 - 0.33 failed",
        "2/3 - 0.33 failed b.wav", "2/3 40% 0.47 failed b.wav"}));
    EXPECT_EQ(Fake.Ended, 1);
    EXPECT_EQ(Fake.Reports, (Lines{"Encoding failed!\r\na.wav\r\nb.wav\r\n  - the tool ended with code 1"}));
}

TEST_F(BatchTest, ADropAfterCancelCountsOnlyWhatIsLeftToRun)
{
    Fake.Write("C:\\m\\z.wav", "RIFF");
    DropNow({"C:\\m\\a.wav", "C:\\m\\b.wav", "C:\\m\\z.wav"});
    Batch.Cancel();
    DropNow({"C:\\m\\c.mpc"});
    Fake.Drain();
    // The cancelled drop counts with the one file that ran, so a and c make two and c is number 2
    // of 2.
    EXPECT_EQ(Shown(Fake.Progress), (Lines{"1/3 - 0.00 a.wav", "2/2 - 0.50 c.mpc", "2/2 - 1.00"}));
    EXPECT_EQ(Fake.Ended, 1);
}

TEST(FailureReport, OneBoxForTheWholeBatch)
{
    const auto files = [](int n, bool encoding, const char* reason = "") {
        std::vector<TFailure> list;
        for (int i = 1; i <= n; ++i)
            list.push_back({encoding, "f" + std::to_string(i) + ".wav", reason});
        return list;
    };
    EXPECT_EQ(FailureReport({}, {}), "");
    // Encodes come before decodes, whatever the order of the failures, and a failure without a
    // reason is its name alone.
    EXPECT_EQ(FailureReport({{false, "x.mpc", ""}, {true, "a.wav", "stopped"}}, {}),
              "Encoding failed!\r\na.wav - stopped\r\nDecoding failed!\r\nx.mpc");
    // One reason line for the files that share it, in the order they came.
    EXPECT_EQ(FailureReport({{true, "a.flac", "needs flac.exe beside the encoder"}, {true, "b.wav", "crashed"},
                             {true, "c.flac", "needs flac.exe beside the encoder"}, {true, "d.wav", ""},
                             {true, "e.wav", ""}},
                            {}),
              "Encoding failed!\r\na.flac\r\nc.flac\r\n  - needs flac.exe beside the encoder\r\n"
              "b.wav - crashed\r\nd.wav\r\ne.wav");
    EXPECT_EQ(FailureReport({}, {"note one", "note two"}), "Notes\r\nnote one\r\nnote two");
    EXPECT_EQ(FailureReport(files(1, true), {"n"}), "Encoding failed!\r\nf1.wav\r\n\r\nNotes\r\nn");
    // Ten files fit into the box. With exactly ten there is no further line; with thirteen the
    // same ten are followed by "and 3 more".
    std::string ten = "Encoding failed!";
    for (int i = 1; i <= 10; ++i)
        ten += "\r\nf" + std::to_string(i) + ".wav";
    EXPECT_EQ(FailureReport(files(10, true), {}), ten);
    EXPECT_EQ(FailureReport(files(13, true), {}), ten + "\r\nand 3 more");
    // The ten lines are shared by both jobs.
    auto mixed = files(9, true);
    mixed.push_back({false, "y.mpc", ""});
    mixed.push_back({false, "z.mpc", ""});
    // Nine encodes leave room for one decode, so y.mpc is named and z.mpc is only counted.
    EXPECT_TRUE(FailureReport(mixed, {}).ends_with("\r\nDecoding failed!\r\ny.mpc\r\nand 1 more"));
}

TEST(RunsAtOnce, CoresAndHalfTheFurtherLogicalProcessors)
{
    struct Case { int cores, logical, runs; } cases[] = {
        {2, 2, 2}, {2, 4, 3}, {4, 8, 6}, {1, 1, 1}, {8, 16, 12}, {16, 32, 16}, {0, 0, 1}, {6, 6, 6}, {4, 5, 4},
    };
    // The cores plus half of what goes beyond them, rounded down, from 1 to 16: 4 and 8 give 4 + 2
    // = 6, 4 and 5 give 4, 16 and 32 would give 24 and are held to 16, and 0 and 0 give 1.
    for (const auto& c : cases)
        EXPECT_EQ(RunsAtOnce(c.cores, c.logical), c.runs) << c.cores << " cores, " << c.logical << " logical";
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
        // Asserted first because the checks below read the message; a text that is refused has
        // nothing more to compare. A percentage loses its fraction, so 57.9 gives 57 and 100.1
        // still passes as 100.
        ASSERT_EQ(message.has_value(), c.kind.has_value()) << "[" << c.text << "]";
        if (message) {
            EXPECT_EQ(message->Kind, *c.kind) << c.text;
            EXPECT_EQ(message->Percent, c.percent) << c.text;
        }
    }
    // The length is given because a view made from the literal alone would end at the NUL and be a
    // proper "#EOF#". The 7 are its five characters, the NUL and the x.
    EXPECT_FALSE(ParseEncoderMessage(std::string_view("#EOF#\0x", 7))) << "text after a NUL";
}

TEST(ForceDirectories, CreatesMissingParentsOnly)
{
    // No batch is joined to this fake: making folders needs only its Dirs and its log.
    TFake fake;
    fake.Dirs = {"C:\\a"};
    ForceDirectories(fake, "C:\\a\\b\\c\\");
    // Parents come before children, the one that exists is not made again, and the closing
    // backslash gives no third folder.
    EXPECT_EQ(fake.Log, (Lines{"mkdir C:\\a\\b", "mkdir C:\\a\\b\\c"}));

    fake.Log.clear();
    ForceDirectories(fake, "D:\\");
    ForceDirectories(fake, "x");
    ForceDirectories(fake, "\\\\");
    EXPECT_EQ(fake.Log, Lines{});
}

namespace {
// Calls the walk directly on a tree of its own, without a batch; files and folders are set by each
// test. The members the tree points to belong to the fixture, so they last as long as it does.
class ExpandTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> Files;
    std::set<std::string> Dirs;
    TFakeTree Tree;
    const std::vector<std::string> Endings{".wav", ".ape", ".mpc"};
    ExpandTest()
    {
        Tree.Files = &Files;
        Tree.Dirs = &Dirs;
    }
    void File(const std::string& path) { Files[path] = "x"; }
    // One line for each file: its path, the name a report uses for it, and the folder below the
    // output folder it is to go to, which is empty for a loose file.
    Lines Paths(const TExpansion& e) const
    {
        Lines out;
        for (const auto& f : e.Files)
            out.push_back(f.Path + " | " + f.Name + " | " + f.Subfolder);
        return out;
    }
};
} // namespace

TEST_F(ExpandTest, OrderFilterAndPlaces)
{
    Dirs = {"C:\\a", "C:\\a\\sub 10", "C:\\a\\sub 9", "C:\\a\\.hidden", "C:\\a\\sub 9\\deeper"};
    for (const char* f : {"C:\\a\\10 c.WAV", "C:\\a\\2 b.wav", "C:\\a\\cover.jpg", "C:\\a\\notes.txt",
                          "C:\\a\\sub 10\\z.ape", "C:\\a\\sub 9\\y.mpc", "C:\\a\\sub 9\\deeper\\w.wav",
                          "C:\\a\\.hidden\\h.wav", "C:\\a\\system.wav", "C:\\loose.txt", "C:\\l.wav"})
        File(f);
    Tree.Hidden = {"C:\\a\\.hidden", "C:\\a\\system.wav"};
    // The missing file and the two hidden entries are left out, and with the hidden folder the
    // file inside it. A folder's own files come before its subfolders, and "sub 9" before "sub
    // 10".
    const TExpansion e = ExpandDrop(Tree, {"C:\\loose.txt", "C:\\a", "C:\\l.wav", "C:\\gone.wav"}, "", Endings);
    EXPECT_TRUE(e.HasFolder);
    EXPECT_EQ(Paths(e), (Lines{
        "C:\\loose.txt | loose.txt | ",  // a dropped file stays, whatever its ending
        "C:\\a\\2 b.wav | 2 b.wav | a", "C:\\a\\10 c.WAV | 10 c.WAV | a",
        "C:\\a\\sub 9\\y.mpc | sub 9\\y.mpc | a\\sub 9",
        "C:\\a\\sub 9\\deeper\\w.wav | sub 9\\deeper\\w.wav | a\\sub 9\\deeper",
        "C:\\a\\sub 10\\z.ape | sub 10\\z.ape | a\\sub 10",
        "C:\\l.wav | l.wav | "}));

    const TExpansion files = ExpandDrop(Tree, {"C:\\l.wav"}, "", Endings);
    EXPECT_FALSE(files.HasFolder);
}

TEST_F(ExpandTest, LinksLoopsTheOutputFolderAndSecondNamesAreLeftOut)
{
    Dirs = {"C:\\a", "C:\\a\\link", "C:\\a\\bind", "C:\\a\\out", "C:\\a\\out\\inner", "D:\\"};
    for (const char* f : {"C:\\a\\x.wav", "C:\\a\\hard.wav", "C:\\a\\link\\l.wav", "C:\\a\\bind\\b.wav",
                          "C:\\a\\out\\x.mpc", "C:\\a\\out\\inner\\i.wav", "D:\\d.wav"})
        File(f);
    Tree.Links = {"C:\\a\\link"};            // a symbolic link: not followed
    Tree.SameAs["C:\\a\\bind"] = "C:\\a";    // the same folder again, as a bind mount shows it
    Tree.SameAs["C:\\a\\hard.wav"] = "C:\\a\\x.wav"; // a hard link
    // The output folder is given in other letters and with a closing backslash and must still be
    // known. x.wav, dropped by itself first, is not taken again from the folder, nor is hard.wav,
    // which is the same file under a second name.
    const TExpansion e = ExpandDrop(Tree, {"C:\\a\\x.wav", "C:\\a", "D:\\"}, "C:\\a\\OUT\\", Endings);
    EXPECT_EQ(Paths(e), (Lines{"C:\\a\\x.wav | x.wav | ", "D:\\d.wav | d.wav | D"}));

    // The output folder itself, or a folder in it, dropped: nothing of it is taken.
    EXPECT_TRUE(ExpandDrop(Tree, {"C:\\a\\out\\inner"}, "C:\\a\\out", Endings).Files.empty());
    // Leaving out the output folder holds even when it is what was dropped, so a program's own
    // results are not fed back to it.
    EXPECT_TRUE(ExpandDrop(Tree, {"C:\\a\\out"}, "C:\\a\\out", Endings).Files.empty());
}

TEST_F(ExpandTest, SheetsStandForTheirTracksAndTheFilesTheyNameAreTakenThroughThemOnly)
{
    Dirs = {"C:\\a", "C:\\a\\CD 1"};
    Files["C:\\a\\CD 1\\image.flac"] = fixtures::Flac(4 * 44100, 44100, 2);
    Files["C:\\a\\CD 1\\image.cue"] = kSheet; // it names image.wav: the FLAC is taken for it
    Files["C:\\a\\CD 1\\bonus.wav"] = fixtures::Wav(10);
    Files["C:\\a\\broken.cue"] = "TRACK 01 AUDIO\r\n";
    const std::vector<std::string> endings{".wav", ".flac", ".cue"}, images{".wav", ".flac"};
    // The image dropped too, and found in the folder: it runs through its sheet alone.
    const TExpansion e = ExpandDrop(Tree, {"C:\\a\\CD 1\\image.flac", "C:\\a"}, "", endings, images);
    // The image is missing from the list although it was dropped by name. The sheet gives one
    // entry for each track, all with the sheet's path; broken.cue stays as one entry, to be
    // reported with its reason.
    EXPECT_EQ(Paths(e), (Lines{"C:\\a\\broken.cue | broken.cue | a",
                               "C:\\a\\CD 1\\bonus.wav | CD 1\\bonus.wav | a\\CD 1",
                               "C:\\a\\CD 1\\image.cue | CD 1\\image.cue: 01 - One | a\\CD 1",
                               "C:\\a\\CD 1\\image.cue | CD 1\\image.cue: 02 - Two_ B_side | a\\CD 1",
                               "C:\\a\\CD 1\\image.cue | CD 1\\image.cue: 03 | a\\CD 1"}));
    EXPECT_EQ(e.Files[0].Refusal, "TRACK before any FILE on line 1");
    ASSERT_TRUE(e.Files[2].Sheet);
    // The same object and not two equal ones, so what is worked out for the image serves all its
    // tracks. Track numbers count from 0 here, so the third is 2.
    EXPECT_EQ(e.Files[2].Sheet, e.Files[4].Sheet) << "one image for its tracks";
    EXPECT_EQ(e.Files[4].Track, 2u);
    EXPECT_EQ(e.Files[2].Sheet->Files, (Lines{"C:\\a\\CD 1\\image.flac"}));
}

TEST_F(ExpandTest, CancelledWalksGiveNothing)
{
    Dirs = {"C:\\a"};
    File("C:\\a\\x.wav");
    // Set before the walk begins: not even the file dropped by name, which needs no folder to be
    // listed, may come back.
    Tree.CancelNow = true;
    const TExpansion e = ExpandDrop(Tree, {"C:\\a\\x.wav", "C:\\a"}, "", Endings);
    EXPECT_TRUE(e.Cancelled);
    EXPECT_TRUE(e.Files.empty());
    EXPECT_EQ(Tree.Listed, 0);
}

TEST(Sources, RatesAndTheirWords)
{
    // Prepared where the encoder does not take it as it is; refused only beyond what can be.
    struct Case { std::uint32_t rate; unsigned channels; bool converted; const char* refusal; } cases[] = {
        {44100, 2, false, ""}, {32000, 1, false, ""}, {37800, 2, false, ""}, {0, 0, false, ""},
        {48000, 8, true, ""}, {44100, 3, true, ""},
        {96000, 2, true, ""}, {88200, 2, true, ""}, {22050, 1, true, ""}, {8000, 2, true, ""}, {384000, 2, true, ""},
        {7999, 2, true, "7.999 kHz: rates from 8 to 384 kHz can be encoded"},
        {705600, 2, true, "705.6 kHz: rates from 8 to 384 kHz can be encoded"},
        {44100, 9, true, "9 channels: up to 8 can be encoded"},
    };
    // The two answers are independent: 7999 Hz needs a conversion and is refused as well. 8000 and
    // 384000 Hz and 8 channels are the last values allowed, and 0 with 0, a source that told
    // nothing, is let through as it is.
    for (const auto& c : cases) {
        EXPECT_EQ(SourceRefusal(c.rate, c.channels), c.refusal) << c.rate << " " << c.channels;
        EXPECT_EQ(NeedsConversion(c.rate, c.channels), c.converted) << c.rate << " " << c.channels;
    }
    // The ending alone decides, without regard to case, and ".fla" is taken as another ending of
    // FLAC.
    EXPECT_EQ(SourceKind("C:\\a.FLA"), TSourceKind::Flac);
    EXPECT_EQ(SourceKind("C:\\a.Wv"), TSourceKind::WavPack);
    EXPECT_EQ(SourceKind("C:\\a.wav"), TSourceKind::Wav);
    EXPECT_EQ(DecoderProgram(TSourceKind::Ape), "MAC.exe");
}
