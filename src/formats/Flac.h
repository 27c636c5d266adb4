#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TFlacInfo {
    std::uint32_t SampleRate = 0;
    unsigned Channels = 0;
    unsigned BitsPerSample = 0;
    std::uint64_t TotalSamples = 0; // sample frames; 0 when the encoder did not know
    // The metadata read cleanly up to its last block, and so did the comment
    // block if there is one: then Comments are all there are.
    bool CommentsValid = false;
    bool HasComments = false; // a VORBIS_COMMENT block was read
    std::string Vendor;
    std::vector<std::pair<std::string, std::string>> Comments; // "NAME=value" as name and value, in file order
    bool HasPicture = false;
};

// Nothing when this is no FLAC file or its STREAMINFO is not usable.
std::optional<TFlacInfo> ReadFlac(IByteSource& source);
