#pragma once
// Whole files of the kinds the tools write, as small as they come: for the
// unit tests' fake tool and the stand-in tool, which must write outputs that
// the program's completeness check takes for whole.
#include "formats/ApeTag.h"
#include "formats/Wav.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// An SV8 stream of `samples` 44.1 kHz samples (rate index 0; 1 is 48 kHz,
// 2 37.8, 3 32) that holds no audio packets: a stream header, an empty gain
// packet, the stream's end.
inline std::string Mpc(std::uint64_t samples, unsigned channels = 2, unsigned rateIndex = 0)
{
    std::string header = std::string(1, '\x08') + VarSize(samples) + VarSize(0) +
                         static_cast<char>((rateIndex << 5) | 0x05) + static_cast<char>(((channels - 1) << 4));
    const std::uint32_t crc = Crc32(header);
    std::string crcBytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        crcBytes += static_cast<char>((crc >> shift) & 0xFF);
    // The gain packet as the encoder writes it: version 1, no gain yet.
    return "MPCK" + Packet("SH", crcBytes + header) + Packet("RG", std::string("\x01", 1) + std::string(8, '\0')) +
           Packet("SE", "");
}

// A 16-bit stereo 44.1 kHz WAV of `frames` sample frames of silence.
inline std::string Wav(std::uint32_t frames)
{
    return MakeWavHeader(2, 44100, 16, frames * 4) + std::string(frames * 4, '\0');
}

inline void PutLe32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header of a FLAC stream and its Vorbis comments, no frames: what the
// program reads of a FLAC before anything runs.
inline std::string Flac(std::uint64_t samples, std::uint32_t rate, unsigned channels,
                        const std::vector<std::pair<std::string, std::string>>& comments = {})
{
    std::string info(34, '\0');
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1 (16), 36 of samples.
    const std::uint64_t packed = (std::uint64_t(rate) << 44) | (std::uint64_t(channels - 1) << 41) |
                                 (std::uint64_t(15) << 36) | (samples & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i)
        info[10 + i] = static_cast<char>((packed >> (56 - 8 * i)) & 0xFF);
    std::string vorbis;
    PutLe32(vorbis, 4);
    vorbis += "test";
    PutLe32(vorbis, static_cast<std::uint32_t>(comments.size()));
    for (const auto& [name, value] : comments) {
        PutLe32(vorbis, static_cast<std::uint32_t>(name.size() + 1 + value.size()));
        vorbis += name + "=" + value;
    }
    const auto block = [](int type, bool last, const std::string& body) {
        std::string b(1, static_cast<char>((last ? 0x80 : 0) | type));
        for (int shift = 16; shift >= 0; shift -= 8)
            b += static_cast<char>((body.size() >> shift) & 0xFF);
        return b + body;
    };
    return "fLaC" + block(0, false, info) + block(4, true, vorbis);
}

// An APEv2 tag as the encoders write one: header, items in the given order,
// footer (version 2000).
inline std::string ApeTag(const std::vector<TApeItem>& items)
{
    std::string body;
    for (const TApeItem& item : items) {
        PutLe32(body, static_cast<std::uint32_t>(item.Value.size()));
        PutLe32(body, item.Flags);
        body += item.Key + '\0' + item.Value;
    }
    const auto frame = [&](std::uint32_t flags) {
        std::string f = "APETAGEX";
        PutLe32(f, 2000);
        PutLe32(f, static_cast<std::uint32_t>(body.size() + 32));
        PutLe32(f, static_cast<std::uint32_t>(items.size()));
        PutLe32(f, flags);
        return f + std::string(8, '\0');
    };
    return frame(0xA0000000u) + body + frame(0x80000000u);
}

// A WavPack block header saying how many samples and what rate, no audio.
inline std::string WavPack(std::uint32_t samples, unsigned rateIndex /* 9: 44.1 kHz */)
{
    std::string h = "wvpk";
    PutLe32(h, 24); // the block, less its first eight bytes
    h += std::string("\x10\x04\0\0", 4); // version 0x410, the sample count's high byte 0
    PutLe32(h, samples);
    PutLe32(h, 0);
    PutLe32(h, samples);
    PutLe32(h, 1u | (rateIndex << 23)); // two bytes a sample, stereo
    PutLe32(h, 0);
    return h;
}

// A WAV as wvunpack writes it for a WavPack of raw PCM: a "junk" chunk
// before "fmt ", which the encoder does not take as it stands.
inline std::string JunkFirstWav(std::uint32_t frames)
{
    const std::string plain = Wav(frames);
    std::string junk = "junk";
    PutLe32(junk, 28);
    junk += std::string(28, '\0');
    std::string out = plain.substr(0, 12) + junk + plain.substr(12);
    const std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    return out;
}

} // namespace fixtures
