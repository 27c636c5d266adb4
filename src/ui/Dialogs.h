#pragma once
#include "Component.h"

#include <windows.h>

// Puts the process's current folder back at the end of a scope: the system's
// dialogs change it.
class TKeepCurrentDirectory {
public:
    TKeepCurrentDirectory();
    ~TKeepCurrentDirectory();
    TKeepCurrentDirectory(const TKeepCurrentDirectory&) = delete;
    TKeepCurrentDirectory& operator=(const TKeepCurrentDirectory&) = delete;

private:
    std::wstring FDirectory;
};

// The system's file-open dialog. Opens on the file picked last.
class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    const std::string& FileName() const { return FFileName; }
    // True when the user picked a file; FileName() is then its full path.
    bool Execute(HWND owner);

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    std::string FFilter; // "Description|*.ext|..." pairs, as the layout writes them
    std::string FFileName;
};
