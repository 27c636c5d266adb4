#pragma once
#include "audio/EncoderFormat.h"
#include "formats/ByteSource.h"
#include "formats/Tags.h"

#include <cstdint>
#include <string>
#include <vector>

// What the encoder is given. It takes plain PCM WAV only: a compressed
// source is decoded by its own decoder program into a temporary WAV first,
// any WAV it does not take is prepared into one it does, and every source's
// tags are written onto the finished MPC by the program, never through a
// command line.
enum class TSourceKind { Wav, Ape, Flac, WavPack };

// By its ending, in any case; a WAV for any other.
TSourceKind SourceKind(const std::string& path);
// The decoder program a compressed source needs: "MAC.exe", "flac.exe",
// "wvunpack.exe"; empty for a WAV.
std::string DecoderProgram(TSourceKind kind);
// What follows the decoder program's name: it decodes `input` into the plain
// WAV `wav`, quietly, never stopping to ask; only `count` frames from
// `first` on when `count` is not 0 (where DecoderTakesRanges).
std::string DecoderParameters(TSourceKind kind, const std::string& input, const std::string& wav,
                              std::uint64_t first = 0, std::uint64_t count = 0);
// Whether its decoder program can start and stop at any sample (MAC.exe cannot).
bool DecoderTakesRanges(TSourceKind kind);

// What a source's header says, where it says it.
struct TSourceInfo {
    bool Read = false;           // the header was there and made sense
    std::uint32_t SampleRate = 0; // 0: not known before decoding
    unsigned Channels = 0;
    std::uint64_t Samples = 0;   // sample frames; 0: not known
    bool EncoderTakes = false;   // a WAV the encoder takes as it stands
    bool Float = false;          // a WavPack of floats: its decoded WAV is too
};
TSourceInfo ReadSource(TSourceKind kind, IByteSource& source);

// Why a source of this rate and channel count cannot be encoded at all
// ("5 kHz: rates from 8 to 384 kHz can be encoded"); empty when it can be,
// prepared where need be, or when neither is known yet.
std::string SourceRefusal(std::uint32_t sampleRate, unsigned channels);
// Whether the encoder can be given the decoded WAV of a source of this rate
// and channel count as it is, its header apart.
bool NeedsConversion(std::uint32_t sampleRate, unsigned channels);
// The format TagLib reads a source's tags as.
TTagFormat TagFormat(TSourceKind kind);
