#pragma once
#include <functional>
#include <string>

// What a tool run is made of: its parameter string and the name of its output.
// Paths are UTF-8 text with backslashes.

// " <switches> "<input>" "<output>"": paths go in as they are, nothing is escaped.
std::string BuildParameters(const std::string& switches, const std::string& input,
                            const std::string& output);

// The text after the last backslash or colon.
std::string ExtractFileName(const std::string& path);
// The text up to and including the last backslash or colon.
std::string ExtractFilePath(const std::string& path);
// From the last period of the file name to the end, period included; empty without one.
std::string ExtractFileExt(const std::string& path);
std::string LowerCase(std::string text);

// `path` with the extension of its file name replaced by "." + `ending`
// (appended when the name has none).
std::string ChangeEnding(const std::string& path, const std::string& ending);

// Where the output of `input` goes: beside it, or in `outputDir` when that is set.
std::string OutputPathFor(const std::string& input, const std::string& ending,
                          const std::string& outputDir);

// `path` itself, or else the first of "name (2).ext", "name (3).ext", ...
// in the same folder that is not `taken`; empty when all of them are.
std::string FreeName(const std::string& path, const std::function<bool(const std::string&)>& taken);
