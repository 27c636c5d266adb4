#pragma once
#include "Profile.h"

// The settings file through the system's profile-string calls.
class TWinProfile final : public IProfile {
public:
    explicit TWinProfile(std::string path) : FPath(std::move(path)) {}

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

private:
    std::string FPath;
};

// Quorvane.ini in the folder of the running exe, whatever the current folder.
std::string SettingsFilePath();
