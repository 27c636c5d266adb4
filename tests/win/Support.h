#pragma once
// Small helpers for the tests that run under Wine.
#include <windows.h>

#include <functional>
#include <string>

namespace test {

// Paths are UTF-8, as in the program.
// A new empty folder under the temp folder, named after the running test.
std::string NewTempDir();
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDir(const std::string& path);
// The folder of the running test exe, with a final backslash.
std::string ExeDir();
// A Unix path as Wine shows it to Windows programs.
std::string FromUnix(const std::string& unixPath);
std::string Env(const char* name);
// Handles messages until `done` holds or `ms` pass; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, DWORD ms);

} // namespace test
