#pragma once
#include "Settings.h"

#include <optional>
#include <string>
#include <vector>

// A settings file through the system's profile-string calls (their wide form:
// the file itself stays in the ANSI code page). A section is read whole at
// its first key, since the per-key call opens the file anew for each key;
// each value comes out as that call would give it.
class TWinProfile final : public IProfile {
public:
    explicit TWinProfile(std::string path) : FPath(std::move(path)) {}

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

private:
    struct TEntry {
        std::wstring Key, Value;
    };
    const std::vector<TEntry>& Section(const std::wstring& section);

    std::string FPath;
    std::optional<std::wstring> FSectionName; // the section in FEntries, once read
    std::vector<TEntry> FEntries;
};

// Quorvane.ini in the folder of the running exe, whatever the current folder;
// Quorvane\Quorvane.ini in the user's application-data folder.
class TWinSettingsPlaces final : public ISettingsPlaces {
public:
    std::string BesideProgram() override;
    std::string UserFile() override;
    bool Exists(const std::string& path) override;
    bool Writable(const std::string& path) override;
    std::unique_ptr<IProfile> Open(const std::string& path, bool forWriting) override;
};
