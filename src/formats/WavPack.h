#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <optional>

struct TWavPackInfo {
    unsigned Channels = 0;
    std::uint32_t SampleRate = 0; // 0 when custom and not stored
    unsigned BitsPerSample = 0;
    std::uint64_t Samples = 0;    // sample frames; 0 when unknown
    bool Float = false;
    bool Dsd = false;             // 1-bit audio: the rate and samples are the 1-bit ones
};

// From the first block's header and its metadata; nothing when the file does
// not begin with a WavPack block that lies inside it.
std::optional<TWavPackInfo> ReadWavPack(IByteSource& source);
