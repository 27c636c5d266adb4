/*
 * Reads and writes the settings file through the Windows profile calls and works out the two paths
 * it can have. ReadString searches a cached copy of one section, which Section fills at the first
 * request or when another section is named. WriteString drops that copy, so the next read goes
 * back to the file.
 */
#include "WinProfile.h"
#include "ui/Handles.h"
#include "ui/WideString.h"

#include <windows.h>
#include <shlobj.h>

#include <stdexcept>
#include <vector>

const std::vector<TWinProfile::TEntry>& TWinProfile::Section(const std::wstring& section)
{
    // Section names match without regard to case. The optional tells a section that was read and
    // found empty from one not read yet, so an empty one is not fetched again.
    if (FSectionName && ::CompareStringOrdinal(section.c_str(), -1, FSectionName->c_str(), -1, TRUE) == CSTR_EQUAL)
        return FEntries;
    FEntries.clear();
    // "key=value" strings, each ended by a NUL, the list by another; a full
    // buffer is told by a length of its size less two.
    const std::wstring path = Widen(FPath);
    const std::wstring buffer = Filled([&](wchar_t* out, DWORD size) {
        return ::GetPrivateProfileSectionW(section.c_str(), out, size, path.c_str());
    }, 2);
    for (std::size_t at = 0; at < buffer.size();) {
        // The view stops at the NUL, and the extra 1 steps over it: "a=1" at 0 puts the next line
        // at 4.
        const std::wstring_view line(buffer.data() + at);
        at += line.size() + 1;
        // The first equals sign divides the line, so a value may hold more of them: "a=b=c" gives
        // key "a" and value "b=c".
        const auto equals = line.find(L'=');
        if (equals != std::wstring_view::npos) // a line without one has no value
            FEntries.push_back({Widen(StoredValue(Narrow(line.substr(0, equals)))),
                                Widen(StoredValue(Narrow(line.substr(equals + 1))))});
    }
    FSectionName = section;
    return FEntries;
}

std::string TWinProfile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def)
{
    const std::wstring wideKey = Widen(key);
    // With duplicate keys the first one in the section wins.
    for (const TEntry& entry : Section(Widen(section)))
        if (::CompareStringOrdinal(entry.Key.c_str(), -1, wideKey.c_str(), -1, TRUE) == CSTR_EQUAL)
            return Narrow(std::wstring_view(entry.Value).substr(0, kMaxValueLength));
    return def;
}

void TWinProfile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // Done before the write, so that a failed one also forces a fresh read.
    FSectionName.reset(); // read anew after a change
    if (!::WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                      Widen(FPath).c_str()))
        throw std::runtime_error("Unable to write to " + FPath);
}

std::string TWinSettingsPlaces::BesideProgram()
{
    const std::string exe = Narrow(ModulePath());
    // The colon covers a path with a drive but no backslash; with neither, the bare file name is
    // left.
    return exe.substr(0, exe.find_last_of("\\:") + 1) + kSettingsFileName;
}

std::string TWinSettingsPlaces::UserFile()
{
    // FOLDERID_RoamingAppData, here rather than from libuuid.
    static constexpr GUID kRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
    PWSTR folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(kRoamingAppData, 0, nullptr, &folder);
    // Owned before the result is tested, because the buffer must be freed on failure as well.
    const TOwned<PWSTR, &FreeCoTaskMemory> owned(folder); // the COM allocator's, however deep the path
    if (FAILED(found) || !folder)
        return {};
    return Narrow(folder) + "\\Quorvane\\" + kSettingsFileName;
}

bool TWinSettingsPlaces::Exists(const std::string& path) { return FileExists(path); }

bool TWinSettingsPlaces::Writable(const std::string& path)
{
    const std::wstring name = Widen(path);
    // An existing file is opened and left as it is; a new one is gone again at once.
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Other errors, such as denied access or a missing folder, mean not writable. CREATE_NEW fails
    // rather than replace a file that has appeared since the first call.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND)
        file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

std::unique_ptr<IProfile> TWinSettingsPlaces::Open(const std::string& path, bool forWriting)
{
    // The result is ignored: the folder may already exist, and if it could not be made, the write
    // that follows reports it.
    if (forWriting)
        ::CreateDirectoryW(Widen(path.substr(0, path.find_last_of('\\'))).c_str(), nullptr);
    return std::make_unique<TWinProfile>(path);
}
