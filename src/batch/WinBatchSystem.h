#pragma once
#include "Batch.h"

#include <windows.h>

#include <functional>

// The batch's view of Windows: files, the shell's launcher and recycle bin.
class TWinBatchSystem final : public IBatchSystem {
public:
    // `ownerWindow` gives the window that owns launched programs and shell
    // dialogs; `processMessages` handles waiting messages and returns false
    // once the application is terminating.
    TWinBatchSystem(std::function<HWND()> ownerWindow, std::function<bool()> processMessages);

    bool FileExists(const std::string& path) override;
    bool DirectoryExists(const std::string& path) override;
    bool CreateDir(const std::string& path) override;
    bool SamePath(const std::string& a, const std::string& b) override;
    TFileStamp Stamp(const std::string& path) override;
    std::string ReadHead(const std::string& path, std::size_t count) override;
    TExecResult ExecAppWait(const std::string& program, const std::string& parameters, bool minimized) override;
    bool RecycleFile(const std::string& path) override;

private:
    std::function<HWND()> FOwnerWindow;
    std::function<bool()> FProcessMessages;
};
