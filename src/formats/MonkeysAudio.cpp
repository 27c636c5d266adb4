/*
 * Reads a Monkey's Audio header in either of two layouts, chosen by the version that follows the
 * marker. Both branches fill the same fields, which then pass one shared check before the length
 * is worked out from the frame counts.
 */
#include "MonkeysAudio.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

constexpr unsigned kDescriptorVersion = 3980; // from here on a descriptor comes first
constexpr std::uint32_t kDescriptorBytes = 52;
constexpr std::uint32_t kHeaderBytes = 24;
constexpr std::uint32_t kOldHeaderBytes = 32;
constexpr unsigned kExtraHigh = 4000;
constexpr unsigned kFlag8Bit = 1;
constexpr unsigned kFlag24Bit = 8;

// Older files do not store the frame length: it went with the version and level.
std::uint32_t OldBlocksPerFrame(unsigned version, unsigned level)
{
    if (version >= 3950)
        return 73728 * 4;
    if (version >= 3900 || (version >= 3800 && level == kExtraHigh))
        return 73728;
    return 9216;
}

} // namespace

std::optional<TMonkeysAudioInfo> ReadMonkeysAudio(IByteSource& source)
{
    unsigned char d[kDescriptorBytes];
    // Six bytes, marker and version, are enough to choose the layout, so a short old file is not
    // refused for lacking a full descriptor.
    if (!source.ReadAt(0, d, 6) || std::memcmp(d, "MAC ", 4) != 0)
        return std::nullopt;
    TMonkeysAudioInfo info;
    info.Version = Le16(d + 4);
    if (info.Version >= kDescriptorVersion) {
        unsigned char h[kHeaderBytes];
        if (!source.ReadAt(0, d, sizeof d))
            return std::nullopt;
        // The descriptor says how long it is, so that it can grow.
        const std::uint32_t descriptorBytes = Le32(d + 8);
        // The header is read from where the descriptor says it ends, so a longer one is accepted.
        if (descriptorBytes < kDescriptorBytes || Le32(d + 12) < kHeaderBytes ||
            !source.ReadAt(descriptorBytes, h, sizeof h))
            return std::nullopt;
        info.CompressionLevel = Le16(h);
        info.FormatFlags = Le16(h + 2);
        info.BlocksPerFrame = Le32(h + 4);
        info.FinalFrameBlocks = Le32(h + 8);
        info.TotalFrames = Le32(h + 12);
        info.BitsPerSample = Le16(h + 16);
        info.Channels = Le16(h + 18);
        info.SampleRate = Le32(h + 20);
    } else {
        unsigned char h[kOldHeaderBytes];
        // Read again from offset 0: the offsets below count the marker and version.
        if (!source.ReadAt(0, h, sizeof h))
            return std::nullopt;
        info.CompressionLevel = Le16(h + 6);
        info.FormatFlags = Le16(h + 8);
        info.Channels = Le16(h + 10);
        info.SampleRate = Le32(h + 12);
        info.TotalFrames = Le32(h + 24);
        info.FinalFrameBlocks = Le32(h + 28);
        info.BlocksPerFrame = OldBlocksPerFrame(info.Version, info.CompressionLevel);
        // The 8-bit flag wins if both are set.
        info.BitsPerSample = info.FormatFlags & kFlag8Bit ? 8 : info.FormatFlags & kFlag24Bit ? 24 : 16;
    }
    // A file with no frames passes and keeps Samples at 0.
    if (info.Channels == 0 || info.SampleRate == 0 || info.BitsPerSample == 0 ||
        (info.TotalFrames > 0 && (info.FinalFrameBlocks == 0 || info.FinalFrameBlocks > info.BlocksPerFrame)))
        return std::nullopt;
    // Every frame but the last is full: 10 frames of 73728 with 1000 in the last give 664552. The
    // test keeps TotalFrames - 1 from wrapping at zero.
    if (info.TotalFrames > 0)
        info.Samples = std::uint64_t(info.TotalFrames - 1) * info.BlocksPerFrame + info.FinalFrameBlocks;
    return info;
}
