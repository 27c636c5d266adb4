#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <optional>

struct TMonkeysAudioInfo {
    unsigned Version = 0; // e.g. 3990 for 3.99
    unsigned CompressionLevel = 0; // 1000 fast to 5000 insane
    unsigned FormatFlags = 0;
    unsigned Channels = 0;
    std::uint32_t SampleRate = 0;
    unsigned BitsPerSample = 0;
    std::uint32_t BlocksPerFrame = 0;
    std::uint32_t FinalFrameBlocks = 0;
    std::uint32_t TotalFrames = 0;
    std::uint64_t Samples = 0; // sample frames
};

// Nothing when this is no "MAC " file or its header is cut off or does not add up.
std::optional<TMonkeysAudioInfo> ReadMonkeysAudio(IByteSource& source);
