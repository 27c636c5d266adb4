/*
 * Answers the drop walk's questions about the file system with Win32 calls, widening each path on
 * the way in and narrowing names on the way out. Info looks at one path and List at one folder;
 * both turn attributes into an entry through the same helper and add volume serial and file index,
 * which identify a file whatever path led to it. A failed Win32 call shows only in the result: a
 * bare entry or a list that is empty or cut short.
 */
#include "WinFileTree.h"
#include "WinFiles.h"
#include "ui/Handles.h"
#include "ui/WideString.h"

#include <shlwapi.h>

#include <algorithm>
#include <vector>

namespace {

TEntryInfo FromAttributes(DWORD attributes)
{
    TEntryInfo info;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return info;
    info.Kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TEntryInfo::TKind::Folder : TEntryInfo::TKind::File;
    // A system entry counts as hidden even without the hidden bit.
    info.Hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    info.Link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return info;
}

// Opened for its identity (and a folder for its listing); a link is not followed.
HANDLE OpenEntry(const std::wstring& path, DWORD access)
{
    // Backup semantics are what let CreateFileW open a folder at all. Full sharing keeps the walk
    // from blocking another program's write, rename or delete.
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

TEntryInfo TWinFileTree::Info(const std::string& path)
{
    const std::wstring wide = Widen(path);
    TEntryInfo info = FromAttributes(::GetFileAttributesW(wide.c_str()));
    if (info.Kind == TEntryInfo::TKind::Missing)
        return info;
    // Access 0 is enough to ask for the identity, so a file that may not be read still gets one.
    // If the open fails, kind and flags stand and only the identity is left unset.
    const TOwnedHandle file(OpenEntry(wide, 0));
    BY_HANDLE_FILE_INFORMATION data;
    if (file.Get() != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file.Get(), &data)) {
        info.Volume = data.dwVolumeSerialNumber;
        // Widened before the shift, since a 32-bit value cannot be shifted by 32: high 1 and low 5
        // give 0x100000005.
        info.Index = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    }
    return info;
}

// One listing of the folder with every entry's file id, rather than a handle
// opened for each: a tree of thousands of files is walked in a few calls.
std::vector<IFileTree::TChild> TWinFileTree::List(const std::string& folder)
{
    std::vector<TChild> children;
    const TOwnedHandle dir(OpenEntry(Widen(folder), FILE_LIST_DIRECTORY));
    BY_HANDLE_FILE_INFORMATION data;
    if (dir.Get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(dir.Get(), &data))
        return children;
    std::vector<unsigned char> buffer(64 * 1024);
    // Only the first call restarts the listing; repeating that class would return the same first
    // entries for ever.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    // The call fails both at the end of the listing and on an error; either way the entries
    // gathered so far are returned.
    while (!Cancelled() && ::GetFileInformationByHandleEx(dir.Get(), kind, buffer.data(),
                                                           static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            // The length is in bytes and the name has no NUL: 10 bytes are 5 characters.
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                TEntryInfo info = FromAttributes(entry->FileAttributes);
                // Listed entries carry no volume of their own, so they take the folder's.
                info.Volume = data.dwVolumeSerialNumber;
                info.Index = static_cast<std::uint64_t>(entry->FileId.QuadPart);
                children.push_back({Narrow(name), info});
            }
            if (!entry->NextEntryOffset)
                break;
            at += entry->NextEntryOffset;
        }
    }
    return children;
}

bool TWinFileTree::Before(const std::string& a, const std::string& b)
{
    // Digits compare as numbers, so "track2" comes before "track10".
    return ::StrCmpLogicalW(Widen(a).c_str(), Widen(b).c_str()) < 0;
}

std::unique_ptr<IByteSource> TWinFileTree::Open(const std::string& path)
{
    return OpenFile(path);
}

std::string TWinFileTree::FromCodePage(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // The first call only counts the characters. The bytes need no NUL, because their size is
    // passed.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    return Narrow(wide);
}
