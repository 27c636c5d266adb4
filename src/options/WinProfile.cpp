#include "WinProfile.h"
#include "Settings.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

std::string TWinProfile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def)
{
    char buffer[kMaxValueLength + 1];
    const DWORD length = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer,
                                                    sizeof buffer, FPath.c_str());
    return std::string(buffer, length);
}

void TWinProfile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), FPath.c_str()))
        throw std::runtime_error("Unable to write to " + FPath);
}

std::string SettingsFilePath()
{
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            std::string exe(buffer.data(), length);
            return exe.substr(0, exe.find_last_of("\\:") + 1) + kSettingsFileName;
        }
        buffer.resize(buffer.size() * 2);
    }
}
