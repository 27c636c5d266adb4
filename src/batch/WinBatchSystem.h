#pragma once
#include "BatchSystem.h"

#include <windows.h>

#include <functional>

// The hidden top-level window that the encoder looks for at its start, by
// the title "mpcdispatcher", and sends its progress texts to (WM_COPYDATA).
// It is made on first use and keeps living, but takes texts only while a run
// listens, and bears that title only until the thread next handles its
// messages after one: making a top-level window for every file took longer
// than all the rest of a batch's own work between two runs, and setting its
// title twice came next.
// The texts come from another process: only a small NUL-ended text of the
// right kind passes.
class TDispatcherWindow {
public:
    TDispatcherWindow() = default;
    ~TDispatcherWindow();
    TDispatcherWindow(const TDispatcherWindow&) = delete;
    TDispatcherWindow& operator=(const TDispatcherWindow&) = delete;

    void Listen(TToolMessageEvent onMessage);
    void StopListening();
    HWND Handle() const { return FWindow; }

    static constexpr std::size_t kMaxMessage = 256;

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DropTitle();

    TToolMessageEvent FOnMessage;
    HWND FWindow = nullptr;
    bool FTitled = false;
};

// The batch's view of Windows: files (through the wide calls, so any name
// works), the shell's launcher and recycle bin, and the window the encoder
// reports its progress to.
class TWinBatchSystem final : public IBatchSystem {
public:
    // `ownerWindow` gives the window that owns launched programs and shell
    // dialogs; `handleMessage` waits for the next message and handles it,
    // and returns false once the application is terminating.
    TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<bool()> handleMessage);

    bool FileExists(const std::string& path) override;
    bool DirectoryExists(const std::string& path) override;
    bool CreateDir(const std::string& path) override;
    bool SamePath(const std::string& a, const std::string& b) override;
    TFileStamp Stamp(const std::string& path) override;
    std::string ReadHead(const std::string& path, std::size_t count) override;
    bool ToolCanTake(const std::string& path) override;
    std::string ShortPath(const std::string& path) override;
    bool MakeHardLink(const std::string& link, const std::string& target) override;
    bool RemoveFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    TExecResult ExecAppWait(const std::string& program, const std::string& parameters, bool minimized,
                            const TToolMessageEvent& onMessage) override;
    bool RecycleFile(const std::string& path) override;

private:
    std::function<HWND()> FOwnerWindow;
    std::function<bool()> FHandleMessage;
    TDispatcherWindow FDispatcher;
};
