#pragma once
#include "../options/Options.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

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

// What the batch needs of the system. Implemented over Win32 by TWinBatchSystem.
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
    virtual TExecResult ExecAppWait(const std::string& program, const std::string& parameters,
                                    bool minimized) = 0;
    virtual bool RecycleFile(const std::string& path) = 0;
};

enum class TAnswer { Yes, No, Cancel };

// What the batch drives in the drop window.
class IBatchView {
public:
    virtual ~IBatchView() = default;
    virtual TAnswer AskDeleteSourceWarning(const std::string& text, const std::string& caption) = 0;
    virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
    virtual void ShowMessage(const std::string& text) = 0; // caption: the application title
    virtual void DeleteSourceTurnedOff() = 0;               // clear the menu's check mark
    virtual void ShowRunning() = 0;                         // Cancel item shown, picture blinking
    virtual void ShowIdle() = 0;
};

// Creates `dir` and any missing parents; failures are left for the tool to meet.
void ForceDirectories(IBatchSystem& system, const std::string& dir);

// The conversion of dropped files, one tool run per file, on the UI thread.
// A run waits while the window goes on handling messages, so a drop, Cancel
// or Exit can arrive in the middle; a drop then waits its turn in a queue.
class TBatch {
public:
    TBatch(TOptions& options, IBatchView& view, IBatchSystem& system);

    void FilesDropped(std::vector<std::string> files); // a copy: the caller's list may change meanwhile
    // Stops after the run in progress and forgets the queued drops.
    void Cancel();
    bool Running() const { return FRunning; }

    bool CancelRequested = false;
    int CurrentIndex = 0;

private:
    struct TTool;
    void Process(std::vector<std::string> files);
    void Encode();
    void Decode();
    void Run(const TTool& tool);
    bool RunOne(const TTool& tool, const std::string& input, bool& abandoned);

    TOptions& Options;
    IBatchView& View;
    IBatchSystem& System;
    std::vector<std::string> FFiles; // the running batch's own copy
    std::deque<std::vector<std::string>> FQueued;
    bool FRunning = false;
    bool FShutdown = false; // a wait gave up because the application is ending
};
