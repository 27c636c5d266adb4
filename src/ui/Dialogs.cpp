#include "Dialogs.h"
#include "LayoutReader.h"

#include <commdlg.h>

#include <vector>

bool TOpenDialog::Execute(HWND owner)
{
    std::string filter = FFilter;
    for (char& c : filter)
        if (c == '|')
            c = '\0';
    filter.append(2, '\0');
    std::vector<char> name(32768, '\0');
    FFileName.copy(name.data(), name.size() - 1);

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(name.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!::GetOpenFileNameA(&ofn))
        return false;
    FFileName = name.data();
    return true;
}

void TOpenDialog::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Filter") FFilter = reader.String(value);
    else TComponent::SetProperty(name, value, reader);
}
