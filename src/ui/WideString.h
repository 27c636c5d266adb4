#pragma once
#include <string>
#include <string_view>

// Our strings are UTF-8; Windows takes UTF-16 at every call.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// Whether the system's ANSI code page holds `text` exactly: what a settings
// file or an ANSI program (the encoder, the decoder) can be given.
bool FitsAnsiCodePage(std::wstring_view text);
bool FitsAnsiCodePage(std::string_view utf8);

// What a wide call that fills a buffer gives, in a buffer grown until it
// fits: `call(buffer, size)` returns the length written, or one that leaves
// fewer than `spare` + 1 characters of the size (cut short, or the size
// needed). 0 reads as nothing.
template <typename Call>
std::wstring Filled(Call call, unsigned spare = 0)
{
    std::wstring buffer(260, L'\0');
    for (;;) {
        const unsigned long length = call(buffer.data(), static_cast<unsigned long>(buffer.size()));
        if (length + spare < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + spare + 1 > buffer.size() * 2 ? length + spare + 1 : buffer.size() * 2);
    }
}

// The running exe's path, and a path made full (as it is where it cannot be).
std::wstring ModulePath();
std::wstring FullPath(const std::wstring& path);
// Whether a file (not a folder) is there.
bool FileExists(const std::string& path);
