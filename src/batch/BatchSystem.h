#pragma once
#include <cstdint>
#include <functional>
#include <string>

// How one launch of a tool ended.
struct TExecResult {
    bool Launched = false;  // the shell started the program
    bool Exited = false;    // it was watched until it ended by itself; ExitCode is its own
    bool Abandoned = false; // the wait gave up because the application is terminating
    std::uint32_t ExitCode = 0;
};

struct TFileStamp {
    bool Exists = false;
    std::uint64_t Size = 0;
    std::uint64_t WriteTime = 0;
};

// A text the running tool sent us (the encoder's progress reports).
using TToolMessageEvent = std::function<void(const std::string& text)>;

// What the batch needs of the system. Paths are UTF-8. Implemented over
// Win32 by TWinBatchSystem.
class IBatchSystem {
public:
    virtual ~IBatchSystem() = default;
    virtual bool FileExists(const std::string& path) = 0; // a folder does not count
    virtual bool DirectoryExists(const std::string& path) = 0;
    virtual bool CreateDir(const std::string& path) = 0;
    // Two names of the same file, compared as the system compares paths.
    virtual bool SamePath(const std::string& a, const std::string& b) = 0;
    virtual TFileStamp Stamp(const std::string& path) = 0;
    virtual std::string ReadHead(const std::string& path, std::size_t count) = 0;
    // Whether the tools, programs of the system's ANSI code page, can be
    // handed `path` as it is.
    virtual bool ToolCanTake(const std::string& path) = 0;
    // The volume's short (8.3) form of an existing path; empty when there is none.
    virtual std::string ShortPath(const std::string& path) = 0;
    virtual bool MakeHardLink(const std::string& link, const std::string& target) = 0;
    virtual bool RemoveFile(const std::string& path) = 0;
    // Never replaces an existing file.
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    // Starts the program and waits for it while the application goes on
    // handling its messages. With `onMessage`, the tool can find us and
    // report to us while it runs.
    virtual TExecResult ExecAppWait(const std::string& program, const std::string& parameters,
                                    bool minimized, const TToolMessageEvent& onMessage) = 0;
    virtual bool RecycleFile(const std::string& path) = 0;
};
