/*
 * Finds and reads the APE tag at the end of a file, and prepares items for one. ReadApeTag looks
 * for a footer at the given end or, at the file's real end, in front of an ID3v1 tag;
 * TrailingTagsStart builds on it to tell where the tags begin. A tag is Present once its footer
 * mark is found, but Valid only when sizes, header and items agree; until then it has no items.
 * Merging and the conversion from Vorbis fields work on item lists alone and match keys without
 * regard to ASCII case.
 */
#include "ApeTag.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

constexpr std::uint64_t kFooterBytes = 32;
constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::uint32_t kHasHeader = 0x80000000u;
constexpr std::uint32_t kIsHeader = 0x20000000u;
// Value size, flags, a key of two characters and its NUL.
constexpr std::uint64_t kSmallestItem = 11;

// Bytes from 0x80 up fail whether char is signed or not.
bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool SameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// The items of `area`, which must hold exactly `count` of them.
bool ParseItems(const std::string& area, std::uint32_t count, std::vector<TApeItem>& items)
{
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // pos never passes the end of the area, so this subtraction cannot wrap.
        if (area.size() - pos < 8)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(area.data() + pos);
        const std::uint32_t valueSize = Le32(p);
        const std::uint32_t flags = Le32(p + 4);
        pos += 8;
        const std::size_t nul = area.find('\0', pos);
        if (nul == std::string::npos)
            return false;
        std::string key = area.substr(pos, nul - pos);
        if (key.size() < 2 || key.size() > 255)
            return false;
        for (char c : key)
            if (!Printable(c))
                return false;
        pos = nul + 1;
        // The size comes from the file, so it is held against what remains before anything is
        // copied.
        if (valueSize > area.size() - pos)
            return false;
        items.push_back({std::move(key), area.substr(pos, valueSize), flags});
        pos += valueSize;
    }
    // Bytes left over mean that the count and the size disagree, and the whole area is refused.
    return pos == area.size();
}

TApeTag ReadTagEndingAt(IByteSource& source, std::uint64_t end)
{
    TApeTag tag;
    // Until the tag proves valid, Offset stays at the end searched from, so no bytes are claimed
    // for it.
    tag.Offset = end;
    unsigned char footer[kFooterBytes];
    if (end < kFooterBytes || !source.ReadAt(end - kFooterBytes, footer, sizeof footer) ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
        return tag;
    // Set before the other checks, so a damaged tag can be told from none; ReadApeTag then looks
    // no further.
    tag.Present = true;
    tag.Version = Le32(footer + 8);
    const std::uint32_t size = Le32(footer + 12);
    const std::uint32_t count = Le32(footer + 16);
    const std::uint32_t flags = Le32(footer + 20);
    // The size covers items and footer but not the header. The count is limited by what could fit:
    // a size of 76 leaves 44 bytes, at most 4 items.
    if ((tag.Version != 1000 && tag.Version != 2000) || size < kFooterBytes || size > kMaxBlockBytes ||
        size > end || count > (size - kFooterBytes) / kSmallestItem)
        return tag;

    const std::uint64_t itemsStart = end - size;
    std::uint64_t begin = itemsStart;
    // The header lies just before the items and must repeat the footer's size and count. With end
    // 1000 and size 200, the items start at 800 and the header, and so the tag, at 768.
    if (tag.Version == 2000 && (flags & kHasHeader)) {
        unsigned char header[kFooterBytes];
        if (itemsStart < kFooterBytes || !source.ReadAt(itemsStart - kFooterBytes, header, sizeof header) ||
            std::memcmp(header, "APETAGEX", 8) != 0 || Le32(header + 12) != size || Le32(header + 16) != count ||
            !(Le32(header + 20) & kIsHeader))
            return tag;
        begin -= kFooterBytes;
    }
    std::string area;
    if (!ReadString(source, itemsStart, size - kFooterBytes, area) || !ParseItems(area, count, tag.Items)) {
        // ParseItems may have added some items before it failed.
        tag.Items.clear();
        return tag;
    }
    tag.Valid = true;
    tag.Offset = begin;
    return tag;
}

} // namespace

TApeTag ReadApeTag(IByteSource& source, std::uint64_t end)
{
    TApeTag tag = ReadTagEndingAt(source, end);
    // HasId3v1 looks only at the file's last bytes, so it can say nothing about an earlier end. It
    // also proves there are 128 bytes to step back over.
    if (!tag.Present && end == source.Size() && HasId3v1(source)) {
        tag = ReadTagEndingAt(source, end - kId3v1Bytes);
        // With no tag in front of the ID3v1 tag either, the caller's end is put back.
        if (!tag.Present)
            tag.Offset = end;
    }
    return tag;
}

bool HasId3v1(IByteSource& source)
{
    return source.Size() >= kId3v1Bytes && HasBytesAt(source, source.Size() - kId3v1Bytes, "TAG", 3);
}

std::uint64_t TrailingTagsStart(IByteSource& source, std::uint64_t notBefore)
{
    const std::uint64_t size = source.Size();
    const TApeTag ape = ReadApeTag(source, size);
    // This also covers an ID3v1 tag behind the APE tag, as Offset is the start of the first of
    // them. A tag reaching back before notBefore is not accepted.
    if (ape.Valid && ape.Offset >= notBefore)
        return ape.Offset;
    // Bytes that only look like an ID3v1 tag inside the stream do not count.
    if (size >= kId3v1Bytes && size - kId3v1Bytes >= notBefore && HasId3v1(source))
        return size - kId3v1Bytes;
    return size;
}

bool ValidApeKey(std::string_view key)
{
    if (key.size() < 2 || key.size() > 255)
        return false;
    for (char c : key)
        if (!Printable(c))
            return false;
    // Reserved names are refused in any case, "oggs" as well as "OggS".
    for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"})
        if (SameKey(key, reserved))
            return false;
    return true;
}

std::vector<TApeItem> MergeApeItems(std::vector<TApeItem> base, const std::vector<TApeItem>& winners)
{
    // A winner takes the place of the first item with its key and further matches are erased, so
    // the order of base is kept: Title, Artist, TITLE with the winner "title" become title,
    // Artist. Of two winners with the same key, the later one stays.
    for (const TApeItem& winner : winners) {
        bool placed = false;
        for (auto it = base.begin(); it != base.end();) {
            if (!SameKey(it->Key, winner.Key)) {
                ++it;
            } else if (!placed) {
                *it++ = winner;
                placed = true;
            } else {
                it = base.erase(it);
            }
        }
        if (!placed)
            base.push_back(winner);
    }
    return base;
}

std::vector<TApeItem> ApeItemsFromVorbis(const std::vector<std::pair<std::string, std::string>>& fields)
{
    struct TName { const char* Field; const char* Key; };
    static constexpr TName kNames[] = {
        {"TITLE", "Title"},         {"ARTIST", "Artist"},         {"ALBUM", "Album"},
        {"ALBUMARTIST", "Album Artist"}, {"ALBUM ARTIST", "Album Artist"}, {"TRACKNUMBER", "Track"},
        {"DISCNUMBER", "Disc"},     {"DATE", "Year"},             {"GENRE", "Genre"},
        {"COMMENT", "Comment"},     {"DESCRIPTION", "Comment"},   {"COMPOSER", "Composer"},
    };
    const auto has = [&](const char* name) {
        for (const auto& [field, value] : fields)
            if (SameKey(field, name))
                return true;
        return false;
    };
    // The order of the fields decides, not that of the two names; an empty string means neither
    // was found.
    const auto first = [&](const char* a, const char* b) {
        for (const auto& [field, value] : fields)
            if (SameKey(field, a) || SameKey(field, b))
                return value;
        return std::string();
    };
    // Totals only join their number; without one they are carried like any other field.
    const bool hasTrack = has("TRACKNUMBER"), hasDisc = has("DISCNUMBER");
    const std::string trackTotal = first("TRACKTOTAL", "TOTALTRACKS");
    const std::string discTotal = first("DISCTOTAL", "TOTALDISCS");

    std::vector<TApeItem> items;
    for (const auto& [field, value] : fields) {
        if ((hasTrack && (SameKey(field, "TRACKTOTAL") || SameKey(field, "TOTALTRACKS"))) ||
            (hasDisc && (SameKey(field, "DISCTOTAL") || SameKey(field, "TOTALDISCS"))))
            continue;
        // A field not in the table keeps its own name as key, and is dropped if an APE key may not
        // look so.
        std::string key = field;
        for (const TName& name : kNames)
            if (SameKey(field, name.Field))
                key = name.Key;
        if (!ValidApeKey(key))
            continue;
        bool joined = false;
        for (TApeItem& item : items)
            if (SameKey(item.Key, key)) {
                // Repeated keys share one item with a NUL between values: two ARTIST fields "A"
                // and "B" give three bytes. COMMENT and DESCRIPTION meet here too, both being
                // mapped to Comment.
                item.Value += '\0';
                item.Value += value;
                joined = true;
                break;
            }
        if (!joined)
            items.push_back({key, value, kApeText});
    }
    // Totals are joined after all fields are in, since they may come in any order. Track "3" with
    // total "12" becomes "3/12"; a value that already has a slash or holds several values is left
    // alone.
    for (TApeItem& item : items) {
        const std::string total = hasTrack && SameKey(item.Key, "Track") ? trackTotal
                                : hasDisc && SameKey(item.Key, "Disc")   ? discTotal
                                                                         : std::string();
        // The length is given because the NUL to search for would otherwise end the string.
        if (!total.empty() && item.Value.find_first_of(std::string("/\0", 2)) == std::string::npos)
            item.Value += "/" + total;
    }
    return items;
}
