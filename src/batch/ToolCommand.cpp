/*
 * Puts together, as plain text, a tool's parameters and the names of its output. Nothing here
 * touches the disk: FreeName asks its caller which names are taken. Extensions are looked for in
 * the file name alone, so a period in a folder's name is never mistaken for one.
 */
#include "ToolCommand.h"

#include <cctype>

std::string BuildParameters(const std::string& switches, const std::string& input,
                            const std::string& output)
{
    return " " + switches + " \"" + input + "\" \"" + output + "\"";
}

std::string ExtractFileName(const std::string& path)
{
    // The colon counts for drive-relative names: "C:song.wav" gives "song.wav".
    const auto slash = path.find_last_of("\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path)
{
    const auto slash = path.find_last_of("\\:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string LowerCase(std::string text)
{
    // A negative char is not a valid argument for tolower, hence the cast to unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ChangeEnding(const std::string& path, const std::string& ending)
{
    // "D:\a.b\song" has no extension, so "mpc" gives "D:\a.b\song.mpc"; "x.flac" gives "x.mpc".
    const std::size_t extLength = ExtractFileExt(path).size();
    return path.substr(0, path.size() - extLength) + "." + ending;
}

std::string OutputPathFor(const std::string& input, const std::string& ending,
                          const std::string& outputDir)
{
    const std::string beside = ChangeEnding(input, ending);
    if (outputDir.empty())
        return beside;
    // A drive root already ends in a backslash; the doubled one is harmless to Windows.
    return outputDir + "\\" + ExtractFileName(beside);
}

std::string FreeName(const std::string& path, const std::function<bool(const std::string&)>& taken)
{
    if (!taken(path))
        return path;
    const std::size_t extLength = ExtractFileExt(path).size();
    const std::string stem = path.substr(0, path.size() - extLength);
    const std::string ext = path.substr(path.size() - extLength);
    // Numbers run from 2 to 9999; after that the name is empty, which callers must test for.
    for (int n = 2; n < 10000; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate))
            return candidate;
    }
    return {};
}
