#include "Mpc.h"
#include "ApeTag.h"
#include "Bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace formats_detail;

namespace {

constexpr std::uint64_t kFrameLength = 1152; // samples per frame
constexpr std::uint64_t kSynthDelay = 481;   // the decoder's filter delay, never output
constexpr std::uint32_t kSampleRates[8] = {44100, 48000, 37800, 32000, 0, 0, 0, 0};
// A packet's size field: 2^63 fits in nine 7-bit groups.
constexpr unsigned kMaxSizeBytes = 9;
// The stream header is some 25 bytes: one far larger is damaged.
constexpr std::uint64_t kMaxHeaderPacket = 1024;

std::uint32_t Crc32(const unsigned char* data, std::size_t count)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A number of 7-bit groups, most significant first, the high bit meaning
// more follow. Returns the bytes it took, 0 when it does not end in `count`.
unsigned ReadVarSize(const unsigned char* p, std::size_t count, std::uint64_t& value)
{
    value = 0;
    for (unsigned i = 0; i < count && i < kMaxSizeBytes; ++i) {
        value = (value << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80))
            return i + 1;
    }
    return 0;
}

// The payload of "SH": CRC, version 8, sample count, beginning silence, then
// the sample-rate index, bands, channels, mid/side and frames per packet.
bool ReadStreamHeader(const unsigned char* p, std::size_t count, TMpcInfo& info)
{
    if (count < 5 || Be32(p) != Crc32(p + 4, count - 4) || p[4] != 8)
        return false;
    std::size_t pos = 5;
    std::uint64_t samples = 0, silence = 0;
    unsigned used = ReadVarSize(p + pos, count - pos, samples);
    if (used == 0)
        return false;
    pos += used;
    used = ReadVarSize(p + pos, count - pos, silence);
    if (used == 0 || count - pos - used < 2 || silence > samples)
        return false;
    pos += used;
    // The decoder skips the beginning silence, so it puts out the rest.
    info.Samples = samples - silence;
    info.SampleRate = kSampleRates[p[pos] >> 5];
    info.Channels = (p[pos + 1] >> 4) + 1u;
    return info.SampleRate != 0;
}

void ReadSv8(IByteSource& source, TMpcInfo& info)
{
    const std::uint64_t size = source.Size();
    std::uint64_t pos = 4;
    bool damaged = false, haveHeader = false, audioSeen = false, ended = false;
    while (!damaged && !ended) {
        unsigned char bytes[kMpcPacketHeadMax];
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, size - pos));
        TMpcPacketHead head;
        if (got < 3 || !source.ReadAt(pos, bytes, got) || !ReadMpcPacketHead(bytes, got, head) ||
            head.Size > size - pos) {
            damaged = true;
            break;
        }
        const std::uint64_t packetSize = head.Size;
        const std::uint64_t payload = pos + head.HeadSize;
        const std::uint64_t payloadSize = packetSize - head.HeadSize;
        const std::string& key = head.Key;
        if (key == "SH" && !haveHeader) {
            std::string bytes;
            // The decoder reads the header before any audio; one after it is never seen.
            damaged = audioSeen || payloadSize > kMaxHeaderPacket || !ReadString(source, payload, payloadSize, bytes) ||
                      !ReadStreamHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), info);
            haveHeader = !damaged;
        } else if (key == "RG" && !info.ReplayGain.Present && payloadSize >= 9) {
            unsigned char gain[9];
            if (source.ReadAt(payload, gain, sizeof gain)) {
                TMpcReplayGain& rg = info.ReplayGain;
                rg.Present = true;
                rg.Offset = payload;
                rg.Version = gain[0];
                rg.TitleGain = static_cast<std::uint16_t>(Be16(gain + 1));
                rg.TitlePeak = static_cast<std::uint16_t>(Be16(gain + 3));
                rg.AlbumGain = static_cast<std::uint16_t>(Be16(gain + 5));
                rg.AlbumPeak = static_cast<std::uint16_t>(Be16(gain + 7));
            }
        } else if (key == "AP") {
            audioSeen = true;
        } else if (key == "SE") {
            ended = true;
        }
        pos += packetSize;
    }
    const std::uint64_t tags = TrailingTagsStart(source, ended ? pos : 4);
    info.TagOffset = ended && tags == size ? pos : tags;
    info.Complete = !damaged && ended && haveHeader && tags == pos;
}

// SV7 is read in 32-bit little-endian words, most significant bit first;
// bit 0 is the first bit after "MP+" and its version byte.
class TSv7Bits {
public:
    explicit TSv7Bits(IByteSource& source) : FSource(source) {}
    bool Read(std::uint64_t bit, unsigned count, std::uint32_t& value)
    {
        const std::uint64_t word = bit / 32;
        const unsigned shift = static_cast<unsigned>(bit % 32);
        const std::size_t bytes = shift + count > 32 ? 8 : 4;
        unsigned char buffer[8] = {};
        if (!FSource.ReadAt(kStart + word * 4, buffer, bytes))
            return false;
        const std::uint64_t both = (std::uint64_t(Le32(buffer)) << 32) | Le32(buffer + 4);
        value = static_cast<std::uint32_t>((both >> (64 - shift - count)) & ((1u << count) - 1));
        return true;
    }
    static constexpr std::uint64_t kStart = 4;

private:
    IByteSource& FSource;
};

void ReadSv7(IByteSource& source, TMpcInfo& info)
{
    const std::uint64_t size = source.Size();
    unsigned char head[24];
    info.TagOffset = TrailingTagsStart(source, TSv7Bits::kStart + sizeof head);
    if (!source.ReadAt(TSv7Bits::kStart, head, sizeof head))
        return;
    const std::uint32_t frames = Le32(head);
    const std::uint32_t format = Le32(head + 4);
    const std::uint32_t gapless = Le32(head + 16);
    const unsigned maxBand = (format >> 24) & 0x3F;
    const bool trueGapless = gapless >> 31;
    const unsigned headerLastSamples = (gapless >> 20) & 0x7FF;
    info.SampleRate = kSampleRates[(format >> 16) & 3];
    info.Channels = 2;
    // What the decoder refuses before it reads a frame.
    if (frames == 0 || maxBand == 0 || maxBand >= 32 || headerLastSamples > kFrameLength)
        return;

    // The header takes 168 bits; each frame begins with the number of its bits
    // that follow. The decoder reads 11 more after the header's last frame: how
    // many of its samples are valid. With true gapless, when those and the
    // filter delay outrun that frame, one more frame ends the stream.
    TSv7Bits bits(source);
    std::uint64_t bit = 168;
    std::uint32_t lastSamples = 0;
    std::uint64_t count = frames;
    for (std::uint64_t frame = 1; frame <= count; ++frame) {
        std::uint32_t length = 0;
        // Every frame holds bits: a zero length is the stream's padding, not a frame.
        if (!bits.Read(bit, 20, length) || length == 0)
            return;
        bit += 20 + length;
        if (frame == frames) {
            if (!bits.Read(bit, 11, lastSamples))
                return;
            bit += 11;
            if (lastSamples == 0)
                lastSamples = kFrameLength;
            if (lastSamples > kFrameLength)
                return;
            info.Samples = trueGapless ? (frames - 1) * kFrameLength + lastSamples
                                       : frames * kFrameLength - kSynthDelay;
            if (trueGapless && lastSamples + kSynthDelay > kFrameLength)
                ++count;
        }
        if (bit > (size - TSv7Bits::kStart) * 8)
            return;
    }
    // The stream is padded to whole words.
    const std::uint64_t end = TSv7Bits::kStart + (bit + 31) / 32 * 4;
    if (end > size)
        return;
    const std::uint64_t tags = TrailingTagsStart(source, end);
    info.TagOffset = tags == size ? end : tags;
    info.Complete = tags == end;
}

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::string out = text;
    // The C locale's decimal point, whatever locale the process runs in.
    for (char& c : out)
        if (c == ',')
            c = '.';
    return out;
}

} // namespace

TMpcInfo ReadMpc(IByteSource& source)
{
    TMpcInfo info;
    unsigned char magic[4];
    if (!source.ReadAt(0, magic, sizeof magic))
        return info;
    if (std::memcmp(magic, "MPCK", 4) == 0) {
        info.StreamVersion = 8;
        ReadSv8(source, info);
    } else if (std::memcmp(magic, "MP+", 3) == 0 && (magic[3] & 0x0F) == 7) {
        info.StreamVersion = 7;
        ReadSv7(source, info);
    }
    return info;
}

bool ReadMpcPacketHead(const unsigned char* bytes, std::size_t count, TMpcPacketHead& head)
{
    if (count < 3 || bytes[0] < 'A' || bytes[0] > 'Z' || bytes[1] < 'A' || bytes[1] > 'Z')
        return false;
    const unsigned used = ReadVarSize(bytes + 2, count - 2, head.Size);
    if (used == 0 || head.Size < 2u + used)
        return false;
    head.Key.assign(reinterpret_cast<const char*>(bytes), 2);
    head.HeadSize = 2 + used;
    return true;
}

double TMpcProgress::Advance(IByteSource& source)
{
    const std::uint64_t size = source.Size();
    // Whole packets only: the last one may be half-written.
    while (size > FNext) {
        unsigned char head[kMpcPacketHeadMax];
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, size - FNext));
        std::uint64_t packetSize = 0;
        unsigned used = 0;
        if (got < 3 || !source.ReadAt(FNext, head, got) || (used = ReadVarSize(head + 2, got - 2, packetSize)) == 0 ||
            packetSize < 2u + used || packetSize > size - FNext)
            break;
        if (head[0] == 'S' && head[1] == 'H' && !FTotal) {
            std::string bytes;
            TMpcInfo info;
            const std::uint64_t payload = FNext + 2 + used;
            if (ReadString(source, payload, packetSize - 2 - used, bytes) && bytes.size() >= 5 &&
                ReadStreamHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), info)) {
                FTotal = info.Samples;
                // The header's last byte: frames per audio packet as a power of four.
                FPerPacket = kFrameLength << (2 * (static_cast<unsigned char>(bytes.back()) & 7));
            }
        } else if (head[0] == 'A' && head[1] == 'P') {
            ++FPackets;
        } else if (head[0] == 'S' && head[1] == 'E') {
            FPackets = FTotal / std::max<std::uint64_t>(FPerPacket, 1) + 1; // all of it
        }
        FNext += packetSize;
    }
    if (!FTotal)
        return 0;
    return std::min(1.0, double(FPackets * FPerPacket) / double(FTotal));
}

std::string GainText(std::uint16_t stored)
{
    return Format("%+.2f dB", 64.82 - stored / 256.0);
}

std::string PeakText(std::uint16_t stored)
{
    return Format("%.6f", std::pow(10.0, stored / 5120.0) / 32768.0);
}
