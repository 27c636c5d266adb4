#pragma once
#include <string>

// What a tool run is made of: its parameter string and the name of its output.

// " <switches> "<input>" "<output>"": paths go in as they are, nothing is escaped.
std::string BuildParameters(const std::string& switches, const std::string& input,
                            const std::string& output);

// The text after the last backslash or colon.
std::string ExtractFileName(const std::string& path);
// From the last period of the file name to the end, period included; empty without one.
std::string ExtractFileExt(const std::string& path);
std::string LowerCase(std::string text);

// `path` with the extension of its file name replaced by "." + `ending`
// (appended when the name has none).
std::string ChangeEnding(const std::string& path, const std::string& ending);

// Where the output of `input` goes: beside it, or in `outputDir` when that is set.
std::string OutputPathFor(const std::string& input, const std::string& ending,
                          const std::string& outputDir);

// Whether the first bytes of a finished output are those of its kind
// ("wav": RIFF, "mpc": MPCK or MP+).
bool HasOutputSignature(const std::string& ending, const std::string& head);
