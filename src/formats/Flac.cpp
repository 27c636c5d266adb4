#include "Flac.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

constexpr unsigned kStreamInfo = 0;
constexpr unsigned kVorbisComment = 4;
constexpr unsigned kPicture = 6;
constexpr unsigned kInvalidType = 127;
constexpr std::uint32_t kStreamInfoBytes = 34;

// One little-endian 32-bit length and the bytes it counts, inside `block`.
bool NextString(const std::string& block, std::size_t& pos, std::string& out)
{
    if (block.size() - pos < 4)
        return false;
    const std::uint32_t length = Le32(reinterpret_cast<const unsigned char*>(block.data() + pos));
    pos += 4;
    if (length > block.size() - pos)
        return false;
    out = block.substr(pos, length);
    pos += length;
    return true;
}

bool ReadComments(const std::string& block, TFlacInfo& info)
{
    std::size_t pos = 0;
    if (!NextString(block, pos, info.Vendor) || block.size() - pos < 4)
        return false;
    const std::uint32_t count = Le32(reinterpret_cast<const unsigned char*>(block.data() + pos));
    pos += 4;
    // Each field takes at least its length: a larger count cannot be true.
    if (count > (block.size() - pos) / 4)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string field;
        if (!NextString(block, pos, field))
            return false;
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos)
            info.Comments.emplace_back(field, std::string());
        else
            info.Comments.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    }
    return true;
}

} // namespace

std::optional<TFlacInfo> ReadFlac(IByteSource& source)
{
    unsigned char head[4 + 4 + kStreamInfoBytes];
    if (!source.ReadAt(0, head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0 ||
        (head[4] & 0x7F) != kStreamInfo || Be24(head + 5) != kStreamInfoBytes)
        return std::nullopt;

    const unsigned char* s = head + 8;
    TFlacInfo info;
    info.SampleRate = (Be24(s + 10) >> 4);
    info.Channels = ((s[12] >> 1) & 7) + 1u;
    info.BitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1u;
    info.TotalSamples = (std::uint64_t(s[13] & 0x0F) << 32) | Be32(s + 14);
    if (info.SampleRate == 0)
        return std::nullopt;

    const std::uint64_t size = source.Size();
    bool last = head[4] & 0x80;
    bool clean = true;
    std::uint64_t pos = sizeof head;
    while (!last) {
        unsigned char header[4];
        if (!source.ReadAt(pos, header, sizeof header)) {
            clean = false;
            break;
        }
        last = header[0] & 0x80;
        const unsigned type = header[0] & 0x7F;
        const std::uint32_t length = Be24(header + 1);
        pos += 4;
        if (type == kInvalidType || type == kStreamInfo || !Inside(pos, length, size)) {
            clean = false;
            break;
        }
        if (type == kPicture)
            info.HasPicture = true;
        if (type == kVorbisComment && !info.HasComments) {
            info.HasComments = true;
            std::string block;
            if (!ReadString(source, pos, length, block) || !ReadComments(block, info)) {
                clean = false;
                break;
            }
        }
        pos += length;
    }
    info.CommentsValid = clean;
    if (!clean) {
        info.Vendor.clear();
        info.Comments.clear();
    }
    return info;
}
