/*
 * Keeps the whole profile in memory as a list of lines, read when the object is built, and answers
 * a lookup by walking those lines from the top while noting whether the current section is the one
 * asked for. A write replaces or inserts one line and then writes the full list back, so comments,
 * blank lines and other entries keep their text and place. Line ends are stripped on reading and
 * written as CRLF, whichever kind the file had.
 */
#include "IniText.h"
#include "options/Settings.h"

#include <cstdio>
#include <stdexcept>
#include <strings.h>

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsSection(const std::string& line, std::string* name)
{
    const std::string t = Trim(line);
    // The length test comes first because front() needs a character and the substr below needs
    // both brackets. "[]" passes as a section with an empty name, and "[ Main ]" gives "Main".
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    if (name)
        *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool IsEntry(const std::string& line, std::string* key, std::string* value)
{
    const std::string t = Trim(line);
    // The first "=" divides the line, so in "a=b=c" the key is "a" and the text after it is "b=c".
    const auto eq = t.find('=');
    if (t.empty() || t[0] == ';' || eq == std::string::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    if (value)
        *value = StoredValue(t.substr(eq + 1));
    return true;
}

} // namespace

TIniText::TIniText(std::string path) : FPath(std::move(path)) { Reload(); }

void TIniText::Reload()
{
    FLines.clear();
    FILE* f = std::fopen(FPath.c_str(), "rb");
    if (!f)
        return; // a missing file reads as empty
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    std::size_t start = 0;
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        FLines.push_back(line);
        start = end + 1;
    }
}

std::string TIniText::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def)
{
    // The first match wins, and a section that appears twice is searched in both places.
    bool inSection = false;
    for (const auto& line : FLines) {
        std::string name, k, v;
        if (IsSection(line, &name))
            inSection = SameName(name, section);
        else if (inSection && IsEntry(line, &k, &v) && SameName(k, key))
            return v;
    }
    return def;
}

void TIniText::WriteString(const std::string& section, const std::string& key,
                           const std::string& value)
{
    const std::string entry = key + "=" + value;
    // For "[A]", "x=1", "", "[B]" a new key in A goes to index 2: the header sets 1, "x=1" moves
    // it to 2, and the blank line leaves it, so the gap before "[B]" stays.
    std::size_t insertAt = std::string::npos; // after the section's last line
    bool inSection = false;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::string name, k;
        if (IsSection(FLines[i], &name)) {
            inSection = SameName(name, section);
            if (inSection)
                insertAt = i + 1;
        } else if (inSection) {
            if (IsEntry(FLines[i], &k, nullptr) && SameName(k, key)) {
                FLines[i] = entry;
                Flush();
                return;
            }
            if (!Trim(FLines[i]).empty())
                insertAt = i + 1;
        }
    }
    if (insertAt == std::string::npos) {
        FLines.push_back("[" + section + "]");
        insertAt = FLines.size();
    }
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    Flush();
}

void TIniText::Flush() const
{
    FILE* f = std::fopen(FPath.c_str(), "wb");
    bool ok = f != nullptr;
    for (std::size_t i = 0; ok && i < FLines.size(); ++i)
        ok = std::fputs(FLines[i].c_str(), f) >= 0 && std::fputs("\r\n", f) >= 0;
    // Buffered text may reach the disk only at the close, so a failed close counts as a failed
    // write.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        throw std::runtime_error("Unable to write to " + FPath);
}
