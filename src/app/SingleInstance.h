#pragma once
#include "ui/Handles.h"

#include <optional>
#include <string>
#include <vector>

// One window per copy of the program: the first start of an exe in a
// session holds a mutex named after the exe's full path, and its drop window
// has a class named so too. A later start of the same exe hands its paths
// to that window and ends, so that one copy keeps the settings and the batch.
class TSingleInstance {
public:
    TSingleInstance();

    // True when the running copy took the paths (none: it only came to the
    // front), and this start is to end. False when this start is the first,
    // or the running copy is closing or does not answer: it runs on its own.
    bool HandOver(const std::vector<std::string>& paths);

    // The drop window's class name.
    static const std::wstring& WindowClass();
    // What a handed-over list is marked with, in WM_COPYDATA's dwData.
    static constexpr ULONG_PTR kPathsData = 0x51565031; // "QVP1"

private:
    TOwnedHandle FMutex;
    bool FFirst = true;
};

// The full paths the program was started with: relative ones taken against
// the current folder; what is not a full path of a file or folder is left out.
std::vector<std::string> CommandLinePaths();

// The paths of a WM_COPYDATA from a later start, copied; nothing when the
// message is not one or not well made. Each path still has to be checked as
// a dropped path is.
std::optional<std::vector<std::string>> HandedPaths(const COPYDATASTRUCT* data);
