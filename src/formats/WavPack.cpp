/*
 * Takes a first set of values from the flag bits of the block header at offset 0, then walks the
 * metadata up to the block's end and lets its channel and rate entries override them. The
 * conversion for DSD comes last, since its shift may stand in a later entry than the rate. A
 * failed header read or check gives nothing, while bad metadata just ends the walk and keeps what
 * was gathered so far.
 */
#include "WavPack.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

constexpr std::uint32_t kHeaderBytes = 32;
constexpr std::uint32_t kBytesStored = 3;
constexpr std::uint32_t kMono = 4;
constexpr std::uint32_t kFloatData = 0x80;
constexpr unsigned kShiftLsb = 13;
constexpr unsigned kRateLsb = 23;
constexpr std::uint32_t kDsd = 0x80000000u;
constexpr unsigned kCustomRate = 15;
constexpr std::uint32_t kSampleRates[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                            32000, 44100, 48000, 64000, 88200, 96000, 192000};
constexpr unsigned kMinVersion = 0x402;
constexpr unsigned kMaxVersion = 0x410;

// Metadata ids: the low six bits name it, the rest say how its size is stored.
constexpr unsigned kIdUnique = 0x3F;
constexpr unsigned kIdOddSize = 0x40;
constexpr unsigned kIdLarge = 0x80;
constexpr unsigned kIdChannelInfo = 0x0D;
constexpr unsigned kIdDsdBlock = 0x0E;
constexpr unsigned kIdSampleRate = 0x27;

} // namespace

std::optional<TWavPackInfo> ReadWavPack(IByteSource& source)
{
    unsigned char h[kHeaderBytes];
    if (!source.ReadAt(0, h, sizeof h) || std::memcmp(h, "wvpk", 4) != 0)
        return std::nullopt;
    const std::uint32_t blockEnd = Le32(h + 4);
    const unsigned version = Le16(h + 8);
    // The stored size counts from byte 8, so the block takes blockEnd + 8 bytes and 24 is the
    // least that still covers the header. The sum is made in 64 bits because it could wrap in 32.
    if (version < kMinVersion || version > kMaxVersion || blockEnd < kHeaderBytes - 8 ||
        !Inside(0, std::uint64_t(blockEnd) + 8, source.Size()))
        return std::nullopt;

    const std::uint32_t flags = Le32(h + 24);
    TWavPackInfo info;
    info.Float = flags & kFloatData;
    info.Dsd = flags & kDsd;
    info.Channels = flags & kMono ? 1 : 2;
    // The low two bits hold the bytes per sample less one, the shift field the bits left unused: 2
    // with a shift of 4 gives 3 * 8 - 4 = 20.
    info.BitsPerSample = info.Dsd ? 1 : ((flags & kBytesStored) + 1) * 8 - ((flags >> kShiftLsb) & 0x1F);
    const unsigned rateIndex = (flags >> kRateLsb) & 0xF;
    info.SampleRate = rateIndex == kCustomRate ? 0 : kSampleRates[rateIndex];
    // All ones in the low 32 bits means unknown, whatever the high byte says.
    const std::uint32_t total = Le32(h + 12);
    // Each step of the high byte is worth 2^32 - 1, as the all-ones low word is reserved: h[11] =
    // 1 with total = 5 gives 4294967300.
    if (total != 0xFFFFFFFFu)
        info.Samples = total + (std::uint64_t(h[11]) << 32) - h[11];

    std::uint32_t dsdShift = 0;
    const std::uint64_t end = std::uint64_t(blockEnd) + 8;
    std::uint64_t pos = kHeaderBytes;
    // `end - pos` cannot wrap: `end` is at least 32, and `pos` advances only after a check against
    // what is left.
    while (end - pos >= 2) {
        unsigned char sub[4];
        if (!source.ReadAt(pos, sub, 2))
            break;
        const unsigned id = sub[0];
        std::uint64_t length = std::uint64_t(sub[1]) << 1;
        pos += 2;
        if (id & kIdLarge) {
            if (end - pos < 2 || !source.ReadAt(pos, sub + 2, 2))
                break;
            // Sizes are stored in 16-bit words, so the bytes 1, 1, 0 mean 2 + 512 = 514 bytes.
            length += (std::uint64_t(sub[2]) << 9) + (std::uint64_t(sub[3]) << 17);
            pos += 2;
        }
        const std::uint64_t stored = length; // even: the odd-size flag drops the last byte
        if ((id & kIdOddSize) && length > 0)
            --length;
        if (stored > end - pos)
            break;
        unsigned char data[7] = {};
        const std::size_t head = static_cast<std::size_t>(length < sizeof data ? length : sizeof data);
        if (!source.ReadAt(pos, data, head))
            break;
        switch (id & kIdUnique) {
        case kIdChannelInfo:
            // From 6 bytes on, the count has twelve bits spread over two bytes.
            if (length >= 6)
                info.Channels = (data[0] | ((data[2] & 0x0F) << 8)) + 1u;
            else if (length >= 1)
                info.Channels = data[0];
            break;
        case kIdSampleRate:
            if (length == 3 || length == 4)
                info.SampleRate = Le24(data) | (length == 4 ? std::uint32_t(data[3] & 0x7F) << 24 : 0);
            break;
        case kIdDsdBlock:
            if (length >= 1 && data[0] <= 31)
                dsdShift = data[0];
            break;
        }
        pos += stored;
    }
    // A rate of 44100 with a shift of 3 becomes 44100 * 8 * 8 = 2822400.
    if (info.Dsd) {
        // The header counts bytes of eight 1-bit samples, at the rate / 2^shift.
        info.SampleRate = static_cast<std::uint32_t>(std::uint64_t(info.SampleRate) << dsdShift << 3);
        info.Samples *= 8;
    }
    return info;
}
