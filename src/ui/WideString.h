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
