#pragma once
// WAVs of every header kind built in memory, for the readers' and the
// conversion's tests: plain, extensible, float, RF64 and BW64, with chunks
// before "fmt " and any sample layout.
#include "formats/ByteSource.h"
#include "formats/Wav.h"

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testwav {

inline void PutLe(std::string& out, std::uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string Le32(std::uint32_t value)
{
    std::string out;
    PutLe(out, value, 4);
    return out;
}

// A chunk with its pad byte.
inline std::string Chunk(const std::string& id, const std::string& body)
{
    std::string out = id + Le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2)
        out += '\0';
    return out;
}

struct TShape {
    std::uint16_t Tag = kWavePcm; // kWavePcm or kWaveFloat, the sub-format's under Extensible
    bool Extensible = false;
    std::string Riff = "RIFF";    // "RF64" or "BW64": a ds64 chunk first, 0xFFFFFFFF in the sizes
    std::uint16_t Channels = 2;
    std::uint32_t Rate = 44100;
    std::uint16_t Bits = 16;
    std::uint16_t Bytes = 0;      // a sample's bytes; 0: (Bits + 7) / 8
    std::uint16_t ValidBits = 0;  // extensible: 0 for Bits
    std::uint32_t Mask = 0;       // extensible
    std::string Before;           // whole chunks between "WAVE" (or ds64) and "fmt "
    std::string After;            // whole chunks after the data
    std::uint64_t DataSize = ~0ull; // as the header (and RIFF size) says; ~0: the samples' size
};

inline std::string MakeWav(const TShape& shape, const std::string& samples)
{
    const unsigned bytes = shape.Bytes ? shape.Bytes : (shape.Bits + 7u) / 8u;
    const unsigned blockAlign = shape.Channels * bytes;
    std::string fmt;
    PutLe(fmt, shape.Extensible ? kWaveExtensible : shape.Tag, 2);
    PutLe(fmt, shape.Channels, 2);
    PutLe(fmt, shape.Rate, 4);
    PutLe(fmt, std::uint64_t(shape.Rate) * blockAlign, 4);
    PutLe(fmt, blockAlign, 2);
    PutLe(fmt, shape.Bits, 2);
    if (shape.Extensible) {
        PutLe(fmt, 22, 2);
        PutLe(fmt, shape.ValidBits ? shape.ValidBits : shape.Bits, 2);
        PutLe(fmt, shape.Mask, 4);
        PutLe(fmt, shape.Tag, 2);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    } else if (shape.Tag != kWavePcm) {
        PutLe(fmt, 0, 2);
    }
    const std::uint64_t dataSize = shape.DataSize == ~0ull ? samples.size() : shape.DataSize;
    const bool rf64 = shape.Riff != "RIFF";
    std::string data = "data" + Le32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataSize)) + samples;
    if (samples.size() % 2)
        data += '\0';
    std::string body = shape.Before + Chunk("fmt ", fmt) + data + shape.After;
    // As the data size says, which may be more than there is.
    const std::uint64_t riffSize = 4 + (rf64 ? 36 : 0) + body.size() - samples.size() + dataSize;
    if (rf64) {
        std::string ds64;
        PutLe(ds64, riffSize, 8);
        PutLe(ds64, dataSize, 8);
        PutLe(ds64, dataSize / blockAlign, 8);
        PutLe(ds64, 0, 4); // no table of other sizes
        body = Chunk("ds64", ds64) + body;
    }
    return shape.Riff + Le32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riffSize)) + "WAVE" + body;
}

// Integer samples of `bytes` bytes each, little-endian; 8-bit ones are unsigned.
inline std::string Ints(const std::vector<std::int64_t>& values, unsigned bytes)
{
    std::string out;
    for (const std::int64_t v : values)
        PutLe(out, static_cast<std::uint64_t>(bytes == 1 ? v + 128 : v), bytes);
    return out;
}

inline std::string Floats(const std::vector<float>& values)
{
    std::string out;
    for (const float v : values)
        PutLe(out, std::bit_cast<std::uint32_t>(v), 4);
    return out;
}

inline std::string Doubles(const std::vector<double>& values)
{
    std::string out;
    for (const double v : values)
        PutLe(out, std::bit_cast<std::uint64_t>(v), 8);
    return out;
}

// A file of `size` bytes that begins with `head` and holds zeros after it,
// none of them stored.
class THugeSource final : public IByteSource {
public:
    THugeSource(std::string head, std::uint64_t size) : FHead(std::move(head)), FSize(size) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        if (offset > FSize || count > FSize - offset)
            return false;
        auto* out = static_cast<char*>(buffer);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = offset + i < FHead.size() ? FHead[offset + i] : '\0';
        return true;
    }

private:
    std::string FHead;
    std::uint64_t FSize;
};

} // namespace testwav
