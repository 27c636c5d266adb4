#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Kernel object names cannot hold a backslash and are limited in length, so
// a path is named by a hash of it: FNV-1a, 64 bits.
std::uint64_t Fnv1a64(std::string_view bytes);
// Sixteen upper-case hexadecimal digits.
std::string Hex64(std::uint64_t value);
