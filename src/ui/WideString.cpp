/*
 * Converts between UTF-8 and UTF-16 and builds a few path queries on that. Each conversion calls
 * the system twice, once to count and once to fill a string of that size. The path functions rely
 * on Filled to grow their buffer, and an empty result from it means that the call failed.
 */
#include "WideString.h"

#include <windows.h>

std::wstring Widen(std::string_view utf8)
{
    // The system call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // Passing the length explicitly keeps NULs inside the text and adds none at the end. It must
    // fit an int.
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    std::string utf8(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                          nullptr);
    return utf8;
}

bool FitsAnsiCodePage(std::wstring_view text)
{
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                             nullptr, &lossy);
    // The text isn't empty, so a length of 0 can only mean failure; `lossy` means a character had
    // to be replaced by the default one.
    if (length == 0 || lossy)
        return false;
    // Round trip: best-fit mappings that slip through would still change the text.
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, ansi.data(), length, nullptr, nullptr);
    // One character more than the original, so a longer result shows up as a difference. If even
    // that overflows, the call returns 0 and the empty string differs as well.
    std::wstring back(static_cast<std::size_t>(size) + 1, L'\0');
    back.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, back.data(), static_cast<int>(back.size()))));
    return back == text;
}

bool FitsAnsiCodePage(std::string_view utf8) { return FitsAnsiCodePage(Widen(utf8)); }

std::wstring ModulePath()
{
    // When the path is cut short the call returns the buffer's full size, which Filled takes as a
    // sign to grow.
    return Filled([](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(nullptr, buffer, size); });
}

std::wstring FullPath(const std::wstring& path)
{
    // Too small a buffer makes the call return the size needed, NUL included. A full path of 300
    // characters returns 301 for the first 260, the buffer doubles to 520, and the second call
    // fits.
    const std::wstring full =
        Filled([&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
    return full.empty() ? path : full;
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    // A path that can't be queried, whatever the cause, counts as not there.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
