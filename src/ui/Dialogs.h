#pragma once
#include "Component.h"

#include <windows.h>

// The system's file-open dialog. Opens on the file picked last.
class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    // "Description|*.ext|..." pairs, as the layout writes them.
    void SetFilter(std::string filter) { FFilter = std::move(filter); }
    const std::string& FileName() const { return FFileName; }
    // True when the user picked a file; FileName() is then its full path.
    bool Execute(HWND owner);

    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    std::string FFilter;
    std::string FFileName;
};
