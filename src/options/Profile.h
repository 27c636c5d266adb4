#pragma once
#include <string>

// A profile (INI) file as the settings code sees it. Implemented over the
// system's profile-string calls on Windows, and by a text reader in the tests.
class IProfile {
public:
    virtual ~IProfile() = default;
    // The value of `key`, or `def` when the key is absent (an empty value is not absent).
    virtual std::string ReadString(const std::string& section, const std::string& key,
                                   const std::string& def) = 0;
    // Throws std::runtime_error("Unable to write to <path>") when the value cannot be written.
    virtual void WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
};
