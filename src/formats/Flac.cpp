/*
 * Takes a FLAC's rate, channels, depth and length from one 42-byte read at offset 0, so STREAMINFO
 * must be the first block.
 */
#include "Flac.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

constexpr unsigned kStreamInfo = 0;
constexpr std::uint32_t kStreamInfoBytes = 34;

} // namespace

std::optional<TFlacInfo> ReadFlac(IByteSource& source)
{
    unsigned char head[4 + 4 + kStreamInfoBytes];
    if (!source.ReadAt(0, head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0 ||
        (head[4] & 0x7F) != kStreamInfo || Be24(head + 5) != kStreamInfoBytes)
        return std::nullopt;

    const unsigned char* s = head + 8;
    TFlacInfo info;
    // Fields cross byte borders: 0A C4 42 holds 20 bits of rate, 44100, then channels less one, 1,
    // so stereo.
    info.SampleRate = (Be24(s + 10) >> 4);
    info.Channels = ((s[12] >> 1) & 7) + 1u;
    info.BitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1u;
    info.TotalSamples = (std::uint64_t(s[13] & 0x0F) << 32) | Be32(s + 14);
    if (info.SampleRate == 0)
        return std::nullopt;
    return info;
}
