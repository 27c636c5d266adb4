#pragma once
#include "options/Profile.h"
#include <string>
#include <vector>

// A profile file handled as text, for the native tests, which have no
// profile-string calls: names match without regard to case, values are
// trimmed, writes go to disk at once and create the file and section.
class TIniText final : public IProfile {
public:
    explicit TIniText(std::string path);

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

private:
    void Reload();
    void Flush() const;

    std::string FPath;
    std::vector<std::string> FLines;
};
