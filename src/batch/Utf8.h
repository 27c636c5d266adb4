#pragma once
#include <cstddef>
#include <string>

// The code point of the UTF-8 sequence at `at`, and the sequence's length; 0
// for a byte that begins none (a stray byte, an overlong form, a surrogate).
std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& c);
void AppendUtf8(std::string& text, char32_t c);
