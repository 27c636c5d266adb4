/*
 * Shows the system's file-open dialog with a filter taken from the layout. Execute() turns the
 * stored strings into the buffers the dialog reads and writes, then keeps the picked path, which
 * FileName() returns and the next call starts from.
 */
#include "Dialogs.h"
#include "Forms.h"
#include "LayoutReader.h"
#include "WideString.h"

#include <commdlg.h>

#include <vector>

TKeepCurrentDirectory::TKeepCurrentDirectory()
    : FDirectory(Filled([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); }))
{
}

TKeepCurrentDirectory::~TKeepCurrentDirectory()
{
    if (!FDirectory.empty())
        ::SetCurrentDirectoryW(FDirectory.c_str());
}

bool TOpenDialog::Execute(HWND owner)
{
    // "Text|*.txt" becomes "Text", null, "*.txt", null, null: the system reads null-ended strings
    // in pairs until it meets an empty one.
    std::wstring filter = Widen(FFilter);
    for (wchar_t& c : filter)
        if (c == L'|')
            c = L'\0';
    filter.append(2, L'\0');
    // Both input and output. The copy leaves the last character alone, so the text stays
    // null-ended.
    std::vector<wchar_t> name(32768, L'\0');
    const std::wstring last = Widen(FFileName);
    last.copy(name.data(), name.size() - 1);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(name.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    // The dialog moves the current folder to wherever the user browsed, and
    // relative names elsewhere in the program mean the folder from before.
    const TKeepCurrentDirectory keep;
    const TModalScope modal(Application(), true);
    // Cancelling and failing both end here, with FFileName unchanged.
    if (!::GetOpenFileNameW(&ofn))
        return false;
    FFileName = Narrow(name.data());
    return true;
}

void TOpenDialog::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Filter") FFilter = reader.String(value);
    else TComponent::SetProperty(name, value, reader);
}
