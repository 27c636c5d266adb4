#include "WinProfile.h"
#include "ui/Handles.h"
#include "ui/WideString.h"

#include <windows.h>
#include <shlobj.h>

#include <stdexcept>
#include <vector>

std::string TWinProfile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def)
{
    wchar_t buffer[kMaxValueLength + 1];
    const DWORD length = ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(def).c_str(),
                                                    buffer, kMaxValueLength + 1, Widen(FPath).c_str());
    return Narrow(std::wstring_view(buffer, length));
}

void TWinProfile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!::WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                      Widen(FPath).c_str()))
        throw std::runtime_error("Unable to write to " + FPath);
}

std::string TWinSettingsPlaces::BesideProgram()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            const std::string exe = Narrow(std::wstring_view(buffer.data(), length));
            return exe.substr(0, exe.find_last_of("\\:") + 1) + kSettingsFileName;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string TWinSettingsPlaces::UserFile()
{
    wchar_t folder[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return Narrow(folder) + "\\Quorvane\\" + kSettingsFileName;
}

bool TWinSettingsPlaces::Exists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWinSettingsPlaces::Writable(const std::string& path)
{
    const std::wstring name = Widen(path);
    // An existing file is opened and left as it is; a new one is gone again at once.
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (forWriting)
        ::CreateDirectoryW(Widen(path.substr(0, path.find_last_of('\\'))).c_str(), nullptr);
    return std::make_unique<TWinProfile>(path);
}
