#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <optional>

// What a FLAC's STREAMINFO says; its tags are read through TagLib (Tags.h).
struct TFlacInfo {
    std::uint32_t SampleRate = 0;
    unsigned Channels = 0;
    unsigned BitsPerSample = 0;
    std::uint64_t TotalSamples = 0; // sample frames; 0 when the encoder did not know
};

// Nothing when this is no FLAC file or its STREAMINFO is not usable.
std::optional<TFlacInfo> ReadFlac(IByteSource& source);
