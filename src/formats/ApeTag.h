#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Item flags: bit 0 read-only, bits 1-2 the kind of value.
constexpr std::uint32_t kApeReadOnly = 1;
constexpr std::uint32_t kApeKindMask = 6;
constexpr std::uint32_t kApeText = 0;
constexpr std::uint32_t kApeBinary = 2;
constexpr std::uint32_t kApeLink = 4;

struct TApeItem {
    std::string Key;
    std::string Value;       // the bytes as stored: UTF-8 for text items
    std::uint32_t Flags = kApeText;
    bool operator==(const TApeItem&) const = default;
};

struct TApeTag {
    bool Present = false;       // a footer ends where asked
    bool Valid = false;         // and everything in the tag agrees with it
    std::uint32_t Version = 0;  // 1000 or 2000
    std::uint64_t Offset = 0;   // where the tag begins, header included; `end` unless valid
    std::vector<TApeItem> Items; // empty unless valid
};

// The APEv1/APEv2 tag whose footer ends at `end`; when `end` is the size of
// the source and it ends with an ID3v1 tag, the one just before that.
TApeTag ReadApeTag(IByteSource& source, std::uint64_t end);

// Whether the source ends with a 128-byte ID3v1 tag ("TAG").
bool HasId3v1(IByteSource& source);

// Where the APE and/or ID3v1 tags that end the source begin, if they begin at
// or after `notBefore`; the size of the source when there are none.
std::uint64_t TrailingTagsStart(IByteSource& source, std::uint64_t notBefore);

// 2 to 255 printable ASCII characters, and none of the names other tags begin with.
bool ValidApeKey(std::string_view key);

// `base` with each winner in place of the item of the same key (keys compare
// case-insensitively); winners without one are appended in order.
std::vector<TApeItem> MergeApeItems(std::vector<TApeItem> base, const std::vector<TApeItem>& winners);

// Text items for Vorbis comment fields: the usual names become APEv2's
// (TRACKNUMBER with TRACKTOTAL is "Track" = "n/total"), any other field keeps
// its name where that is a valid key, and repeated fields become one list
// (values joined by NUL).
std::vector<TApeItem> ApeItemsFromVorbis(const std::vector<std::pair<std::string, std::string>>& fields);
