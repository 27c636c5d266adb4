#pragma once
// Whole files of the kinds the tools write, as small as they come: for the
// unit tests' fake tool and the stand-in tool, which must write outputs that
// the program's completeness check takes for whole.
#include "formats/Wav.h"

#include <cstdint>
#include <string>

namespace fixtures {

inline std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline std::string VarSize(std::uint64_t value)
{
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

inline std::string Packet(const char* key, const std::string& payload)
{
    // The size counts the key and the size field itself.
    std::uint64_t size = 2 + payload.size() + 1;
    while (2 + VarSize(size).size() + payload.size() != size)
        ++size;
    return std::string(key, 2) + VarSize(size) + payload;
}

// An SV8 stream of `samples` stereo 44.1 kHz samples that holds no audio
// packets: a stream header and the stream's end.
inline std::string Mpc(std::uint64_t samples)
{
    std::string header = std::string(1, '\x08') + VarSize(samples) + VarSize(0) + "\x05\x10";
    const std::uint32_t crc = Crc32(header);
    std::string crcBytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        crcBytes += static_cast<char>((crc >> shift) & 0xFF);
    return "MPCK" + Packet("SH", crcBytes + header) + Packet("SE", "");
}

// A 16-bit stereo 44.1 kHz WAV of `frames` sample frames of silence.
inline std::string Wav(std::uint32_t frames)
{
    return MakeWavHeader(2, 44100, 16, frames * 4) + std::string(frames * 4, '\0');
}

} // namespace fixtures
