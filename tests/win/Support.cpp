/*
 * Gives the Windows tests their folders, files, paths and message loop. Paths are passed around as
 * std::string and turned wide at the call into Windows. Most helpers report trouble through a
 * plain result such as an empty string or false, so a test has to check for it.
 */
#include "Support.h"
#include "ui/WideString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace test {

// Must be called while a test is running, since GoogleTest has no current test outside one and its
// name goes into the path. Nothing here deletes the folder again.
std::string NewTempDir()
{
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Wine reuses process ids from run to run; the clock does not repeat.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // The two halves of the time are joined into one 64-bit number. The high half is widened
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    std::string dir = Narrow(base) + "quorvane-" + info->test_suite_name() + "-" + info->name() + "-" +
                      std::to_string((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    ::CreateDirectoryW(Widen(dir).c_str(), nullptr);
    return dir;
}

void WriteFile(const std::string& path, const std::string& content)
{
    FILE* f = ::_wfopen(Widen(path).c_str(), L"wb");
    // Ends this helper only; the calling test goes on after the failure.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string ReadFile(const std::string& path)
{
    std::string content;
    // A file that cannot be opened gives the same empty string as an empty file; Exists tells them
    // apart.
    if (FILE* f = ::_wfopen(Widen(path).c_str(), L"rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            content.append(buf, n);
        std::fclose(f);
    }
    return content;
}

// True for folders as well as files.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeDir(const std::string& path) { ::CreateDirectoryW(Widen(path).c_str(), nullptr); }

std::string ExeDir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::string exe = Narrow(std::wstring_view(path, n));
    // Keeps the last backslash, so a file name can be added directly.
    return exe.substr(0, exe.find_last_of('\\') + 1);
}

std::string FromUnix(const std::string& unixPath)
{
    // Wine maps drive Z: to the Unix root, so "/tmp/a" becomes "Z:\tmp\a". The path has to be
    // absolute.
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    // A std::string must not be made from a null pointer, so an unset variable reads as an empty
    // one.
    return value ? value : "";
}

bool PumpUntil(const std::function<bool()>& done, DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    // The condition is asked before the clock, so one that already holds succeeds even with ms at
    // 0. The wait lasts at most 20 ms, so a change that posts no message is still noticed.
    while (!done()) {
        if (::GetTickCount64() >= end)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        // Empties the queue before the next wait, which wakes for new input and may sleep past
        // messages already seen.
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    return true;
}

} // namespace test
