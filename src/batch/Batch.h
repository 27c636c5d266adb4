#pragma once
#include "../options/Options.h"
#include "BatchSystem.h"

#include <deque>
#include <string>
#include <vector>

enum class TAnswer { Yes, No, Cancel };

// How far the batch has come, for the window and its taskbar button.
struct TBatchProgress {
    int Number = 0;       // the current file's number, from 1
    int Count = 0;        // files in this batch, queued drops added when they start
    int Percent = -1;     // the current run's own progress, when its tool reports it
    double Overall = 0;   // (files done + the current file's fraction) / Count
    bool Failed = false;  // a file of this batch has failed
    std::string FileName; // the current file's name, without its folder
};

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
    virtual void ShowProgress(const TBatchProgress& progress) = 0;
    virtual void ShowBatchEnded() = 0; // no progress any more: the look from before the drop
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
    void ToolMessage(const std::string& text);
    void Report(int percent = -1);

    TOptions& Options;
    IBatchView& View;
    IBatchSystem& System;
    std::vector<std::string> FFiles; // the running batch's own copy
    std::deque<std::vector<std::string>> FQueued;
    bool FRunning = false;
    bool FShutdown = false; // a wait gave up because the application is ending
    TBatchProgress FProgress;
    int FDone = 0;
};
