#pragma once
#include "DropExpansion.h"
#include "RunLog.h"
#include "formats/ByteSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One process for a run to start.
struct TLaunch {
    std::string Program;    // a full path
    std::string Parameters; // what follows the program's name on its command line
    bool Minimized = false; // its console window; it never takes the focus either way
    bool Reports = false;   // the encoder: it looks for a window to report to at its start
    std::string Directory;  // its current folder; empty: ours
};

// Identifies a started process to the batch; 0 is none.
using TProcessId = std::uint64_t;
// Identifies a drop's expansion (its folders walked) to the batch.
using TExpansionId = std::uint64_t;
// Identifies work of ours on the thread pool.
using TWorkId = std::uint64_t;
// Work of ours, done away from the window's thread. It returns soon after
// `stop` is set, and touches nothing but what it was given and the system's
// thread-safe calls (below).
using TWork = std::function<void(const std::atomic<bool>& stop)>;

// How a started process ended.
struct TExitResult {
    TExitResult(bool exited = false, std::uint32_t exitCode = 0) : Exited(exited), ExitCode(exitCode) {}
    static TExitResult NotStarted(std::string error)
    {
        TExitResult result;
        result.Started = false;
        result.Error = std::move(error);
        return result;
    }
    bool Exited; // ended by itself, or was stopped; ExitCode is its own
    std::uint32_t ExitCode;
    bool Started = true; // false: it could not be started, and Error says why in the system's words
    std::string Error;
};

// What is at a name, as the file system tells it.
struct TProbe {
    enum class TKind { Missing, File, Folder, Error };
    TKind Kind = TKind::Missing;
    std::string Error; // why it could not be told, as the system words it
};

enum class TRecycled { Done, Failed, CannotTake }; // CannotTake: the bin takes no such path

struct TFileStamp {
    bool Exists = false;
    std::uint64_t Size = 0;
    std::uint64_t WriteTime = 0;
};

// A name held for one run, against the other runs of this copy and against
// other copies of the program, until the object is gone.
class IReservation {
public:
    virtual ~IReservation() = default;
};

// What the batch is told back: a process's end, its reports, a wake-up.
class IBatchEvents {
public:
    virtual ~IBatchEvents() = default;
    virtual void ProcessEnded(TProcessId process, const TExitResult& result) = 0;
    virtual void ToolMessage(TProcessId process, const std::string& text) = 0;
    virtual void Wake() = 0;
    virtual void ExpansionEnded(TExpansionId expansion, TExpansion result) = 0;
    // Told once the work has returned: whatever it wrote is there to read.
    virtual void WorkEnded(TWorkId work) = 0;
};

// A flag that one thread raises and another waits for, a moment at a time.
class ISignal {
public:
    virtual ~ISignal() = default;
    virtual void Raise() = 0;
    virtual bool Raised() = 0;
    // Until it is raised or `ms` have passed.
    virtual void Wait(unsigned ms) = 0;
};

// What the batch needs of the system. Paths are UTF-8. Implemented over
// Win32 by TWinBatchSystem. Nothing here waits: a started process's end,
// its reports and the wake-ups come back through the batch's own calls
// (IBatchEvents). Called on the window's thread, but for the calls marked
// as safe from work, which the pool's threads may make at any time.
class IBatchSystem {
public:
    virtual ~IBatchSystem() = default;
    virtual bool FileExists(const std::string& path) = 0; // a folder does not count
    virtual bool DirectoryExists(const std::string& path) = 0;
    // Missing only when the system says so: not found, or its folder not found.
    virtual TProbe Probe(const std::string& path) = 0;
    // Null when it cannot be opened. Safe from work.
    virtual std::unique_ptr<IByteSource> OpenRead(const std::string& path) = 0;
    // An existing file to change in place; null when it cannot be opened. Safe from work.
    virtual std::unique_ptr<IByteFile> OpenReadWrite(const std::string& path) = 0;
    // A new file; null when there is one of that name already, or it cannot be made. Safe from work.
    virtual std::unique_ptr<IByteFile> CreateNew(const std::string& path) = 0;
    // Never over an existing file; false when stopped or failed. Safe from work.
    virtual bool CopyToNew(const std::string& from, const std::string& to, const std::atomic<bool>& stop) = 0;
    // Bytes free to us on the volume of `path`. Safe from work.
    virtual std::uint64_t FreeSpace(const std::string& path) = 0;
    virtual bool CreateDir(const std::string& path) = 0;
    // Two names of the same file, compared as the system compares paths.
    virtual bool SamePath(const std::string& a, const std::string& b) = 0;
    virtual TFileStamp Stamp(const std::string& path) = 0;
    // Whether the tools, programs of the system's ANSI code page that know
    // no long paths, can be handed `path` as it is.
    virtual bool ToolCanTake(const std::string& path) = 0;
    // A folder of ours on the volume of `path`, for temporary names where the
    // file's own folder will not do; empty when there is none.
    virtual std::string OwnFolderOnVolumeOf(const std::string& path) = 0;
    // The volume's short (8.3) form of an existing path; empty when there is none.
    virtual std::string ShortPath(const std::string& path) = 0;
    virtual bool MakeHardLink(const std::string& link, const std::string& target) = 0;
    virtual bool RemoveFile(const std::string& path) = 0; // safe from work
    // Never replaces an existing file.
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    virtual TRecycled RecycleFile(const std::string& path) = 0;
    // Null when the name is held already, here or by another copy.
    virtual std::unique_ptr<IReservation> Reserve(const std::string& path) = 0;

    // The full path of the program that a tool setting names: a relative
    // name is taken against the current folder. Nothing when there is no file.
    virtual std::optional<std::string> FindProgram(const std::string& setting) = 0;
    // A helper program (a decoder of compressed sources) by its file name:
    // from the current folder, the folder of `encoder` (a full path), this
    // program's folder or the PATH, in that order.
    virtual std::optional<std::string> FindHelper(const std::string& name, const std::string& encoder) = 0;
    // Started away from the window, in the order asked for; a program that
    // could not be started ends at once, not started. 0: nothing was asked.
    virtual TProcessId Launch(const TLaunch& launch) = 0;
    // A tool asked for is still being made: the batch is woken once it is.
    // Under Wine the start is a string of requests to one server, which
    // answers one request at a time.
    virtual bool Launching() = 0;
    // Ends the process with every process it started; its end is still told.
    virtual void Stop(TProcessId process) = 0;
    // Only one encoder at a time, in any copy of the program, may be between
    // its start and its first report: until then its reports could go to
    // another run's window. False while another copy holds that moment.
    virtual bool HoldDispatcher() = 0;
    // The run's window no longer takes new encoders, and the moment is free.
    virtual void ReleaseDispatcher(TProcessId process) = 0;

    // Walks the drop's folders away from the window's thread (ExpandDrop);
    // the result comes to ExpansionEnded. Cancelled, it comes all the same.
    // `converted`, when given, marks the files converted already, on the walk's thread.
    virtual TExpansionId StartExpansion(const std::vector<std::string>& dropped, const std::string& outputDir,
                                        const std::vector<std::string>& endings,
                                        const std::vector<std::string>& imageEndings,
                                        std::shared_ptr<IAlreadyConverted> converted) = 0;
    virtual void CancelExpansion(TExpansionId expansion) = 0;

    // Starts `work` on the thread pool; its end comes to WorkEnded.
    virtual TWorkId StartWork(TWork work) = 0;
    // Starts `work` on the pool to read what `process` writes as it writes
    // it: the work ends only once the process has ended and it is told so.
    virtual TWorkId StartFollower(TProcessId process, TWork work) = 0;
    // For work that waits often, a moment at a time. Safe from work.
    virtual std::unique_ptr<ISignal> MakeSignal() = 0;
    // Sets the work's stop flag; its end is still told.
    virtual void StopWork(TWorkId work) = 0;

    // Milliseconds on a steady clock.
    virtual std::uint64_t Now() = 0;
    // The local date and time, for the run log.
    virtual TLocalTime LocalTime() = 0;
    // One line at the end of the log, in one write, whole among other copies'
    // lines; false when it could not be written.
    virtual bool AppendLine(const std::string& path, const std::string& line) = 0;
    // Before a batch's first line: a log grown past its limit becomes the
    // old one (Quorvane.old.log beside it), one copy of the program at a time.
    virtual void RotateLog(const std::string& path) = 0;
    // The batch's Wake() is called once this time has come (one pending time).
    virtual void WakeAt(std::uint64_t time) = 0;
    // The batch's Wake() is called as soon as the window has seen to the
    // messages already waiting for it.
    virtual void WakeSoon() = 0;
    // How many runs at once the machine is good for.
    virtual int ParallelRuns() = 0;
};
