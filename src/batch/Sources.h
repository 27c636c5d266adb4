#pragma once
#include "formats/ApeTag.h"
#include "formats/ByteSource.h"

#include <cstdint>
#include <string>
#include <vector>

// What the encoder is given. It takes plain PCM WAV only: a compressed
// source is decoded by its own decoder program into a temporary WAV first,
// and its tags are written onto the finished MPC by the program, never
// through a command line.
enum class TSourceKind { Wav, Ape, Flac, WavPack };

// By its ending, in any case; a WAV for any other.
TSourceKind SourceKind(const std::string& path);
// The decoder program a compressed source needs: "MAC.exe", "flac.exe",
// "wvunpack.exe"; empty for a WAV.
std::string DecoderProgram(TSourceKind kind);
// What follows the decoder program's name: it decodes `input` into the plain
// WAV `wav`, quietly, never stopping to ask.
std::string DecoderParameters(TSourceKind kind, const std::string& input, const std::string& wav);

// What a source's header says, where it says it.
struct TSourceInfo {
    bool Read = false;           // the header was there and made sense
    std::uint32_t SampleRate = 0; // 0: not known before decoding
    unsigned Channels = 0;
    std::uint64_t Samples = 0;   // sample frames; 0: not known
    std::vector<TApeItem> Tags;  // text items for the MPC's APEv2 tag
    bool LeftOut = false;        // pictures or other binary items that are not carried
};
TSourceInfo ReadSource(TSourceKind kind, IByteSource& source);

// Why the encoder cannot take a source of this rate and channel count
// ("96 kHz: the encoder takes 32, 37.8, 44.1 and 48 kHz"); empty when it can,
// or when neither is known yet.
std::string SourceRefusal(std::uint32_t sampleRate, unsigned channels);
// "96 kHz", "88.2 kHz", "37.8 kHz".
std::string RateText(std::uint32_t sampleRate);
