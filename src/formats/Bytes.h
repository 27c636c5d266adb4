#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <string>

// Small helpers the readers share: fixed-width numbers from bytes, and
// bounded reads. Only the readers use them.
namespace formats_detail {

inline std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Le24(const unsigned char* p) { return Le16(p) | (std::uint32_t(p[2]) << 16); }
inline std::uint32_t Le32(const unsigned char* p) { return Le24(p) | (std::uint32_t(p[3]) << 24); }
inline std::uint64_t Le64(const unsigned char* p) { return Le32(p) | (std::uint64_t(Le32(p + 4)) << 32); }
inline std::uint32_t Be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
inline std::uint32_t Be24(const unsigned char* p) { return (Be16(p) << 8) | p[2]; }
inline std::uint32_t Be32(const unsigned char* p) { return (Be24(p) << 8) | p[3]; }

inline void PutLe16(std::string& out, std::uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, std::uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// Whether [offset, offset + count) lies inside a source of `size` bytes, without overflow.
inline bool Inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size)
{
    return offset <= size && count <= size - offset;
}

// Tags, comment blocks and the like above this are refused rather than read.
constexpr std::uint64_t kMaxBlockBytes = 16u << 20;

// `count` bytes at `offset` into `out`; false (and `out` empty) when they are
// not all there or `count` is over kMaxBlockBytes.
inline bool ReadString(IByteSource& source, std::uint64_t offset, std::uint64_t count, std::string& out)
{
    out.clear();
    if (count > kMaxBlockBytes || !Inside(offset, count, source.Size()))
        return false;
    out.resize(static_cast<std::size_t>(count));
    if (count > 0 && !source.ReadAt(offset, out.data(), out.size())) {
        out.clear();
        return false;
    }
    return true;
}

inline bool HasBytesAt(IByteSource& source, std::uint64_t offset, const char* magic, std::size_t count)
{
    char buffer[16] = {};
    return count <= sizeof buffer && source.ReadAt(offset, buffer, count) &&
           std::string(buffer, count) == std::string(magic, count);
}

} // namespace formats_detail
