#pragma once
#include "ByteSource.h"

#include <cstdint>
#include <optional>
#include <string>

constexpr std::uint16_t kWavePcm = 1;
constexpr std::uint16_t kWaveFloat = 3;
constexpr std::uint16_t kWaveExtensible = 0xFFFE;

struct TWavInfo {
    std::uint16_t FormatTag = 0;
    std::uint16_t SubFormatTag = 0; // extensible only: the tag in the sub-format, 0 when it is not a plain tag
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t ValidBits = 0;    // extensible only, else 0
    std::uint32_t ChannelMask = 0;  // extensible only, else 0
    std::uint64_t RiffSize = 0;    // as stored after "RIFF", or the ds64 chunk's for RF64
    std::uint64_t DataOffset = 0;  // of the first sample byte, just past the data chunk's header
    std::uint64_t DataSize = 0;    // as stored (or in ds64), which may run past the file
    std::uint64_t Frames = 0;      // DataSize / BlockAlign
    bool Rf64 = false;     // "RF64" or "BW64", its sizes in a ds64 chunk: the encoder never takes it
    bool Complete = false; // the RIFF size fits the file, the data lies inside it and holds a frame
    bool Plain = false;    // "fmt " is the first chunk and its tag is PCM
};

// The format and where the samples are; nothing when this is no RIFF WAVE
// (or RF64 / BW64 with its ds64 chunk first) with a usable "fmt " chunk
// before its "data" chunk.
std::optional<TWavInfo> ReadWav(IByteSource& source);

// The bytes to write over [0, DataOffset - 8) of that same file to make it a
// plain PCM WAV: "fmt " first, tag 1, stretched with zeros up to the data
// chunk's header, which stays where it is. Empty for float data, other
// formats, RF64, or when there is no even room of at least 44 bytes.
std::string PlainHeader(const TWavInfo& info);

// A canonical 44-byte header for PCM data of `dataBytes` bytes; empty when
// the values cannot be stored.
std::string MakeWavHeader(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                          std::uint32_t dataBytes);
