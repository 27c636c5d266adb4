/*
 * Hashes bytes and writes a 64-bit value as fixed-width text.
 */
#include "NameHash.h"

std::uint64_t Fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        // The cast keeps bytes above 0x7F from sign-extending into the high bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string Hex64(std::uint64_t value)
{
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
    return text;
}
