#include "Wav.h"
#include "Bytes.h"

#include <cstring>

using namespace formats_detail;

namespace {

// The sub-format GUID of an extensible header is a plain tag followed by these bytes.
// Real files have a handful of chunks before the data; this many means a damaged one.
constexpr int kMaxChunks = 1024;

const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string FmtFields(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                      std::uint16_t bits)
{
    std::string out;
    PutLe16(out, tag);
    PutLe16(out, channels);
    PutLe32(out, rate);
    PutLe32(out, static_cast<std::uint32_t>(std::uint64_t(rate) * blockAlign));
    PutLe16(out, blockAlign);
    PutLe16(out, bits);
    return out;
}

} // namespace

std::optional<TWavInfo> ReadWav(IByteSource& source)
{
    unsigned char head[12];
    if (!source.ReadAt(0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    TWavInfo info;
    // RF64 (EBU) and BW64 (ITU) are the same: 32-bit sizes of 0xFFFFFFFF stand for those in ds64.
    info.Rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!info.Rf64 && std::memcmp(head, "RIFF", 4) != 0)
        return std::nullopt;

    info.RiffSize = Le32(head + 4);
    const std::uint64_t size = source.Size();
    std::uint64_t ds64DataSize = 0;
    bool haveFormat = false;
    std::uint64_t pos = 12;
    for (int chunks = 0;; ++chunks) {
        if (chunks == kMaxChunks)
            return std::nullopt;
        unsigned char chunk[8];
        if (!source.ReadAt(pos, chunk, sizeof chunk))
            return std::nullopt;
        const std::uint32_t chunkSize = Le32(chunk + 4);
        const std::uint64_t body = pos + 8;
        if (info.Rf64 && chunks == 0) {
            unsigned char ds64[24];
            if (std::memcmp(chunk, "ds64", 4) != 0 || chunkSize < 28 || !source.ReadAt(body, ds64, sizeof ds64))
                return std::nullopt;
            if (info.RiffSize == 0xFFFFFFFFu)
                info.RiffSize = Le64(ds64);
            ds64DataSize = Le64(ds64 + 8);
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return std::nullopt;
            info.DataOffset = body;
            info.DataSize = info.Rf64 && chunkSize == 0xFFFFFFFFu ? ds64DataSize : chunkSize;
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            unsigned char fmt[40] = {};
            if (chunkSize < 16 || !source.ReadAt(body, fmt, chunkSize < 40 ? chunkSize : 40))
                return std::nullopt;
            info.FormatTag = static_cast<std::uint16_t>(Le16(fmt));
            info.Channels = static_cast<std::uint16_t>(Le16(fmt + 2));
            info.SampleRate = Le32(fmt + 4);
            info.BlockAlign = static_cast<std::uint16_t>(Le16(fmt + 12));
            info.BitsPerSample = static_cast<std::uint16_t>(Le16(fmt + 14));
            if (info.FormatTag == kWaveExtensible && chunkSize >= 40 && Le16(fmt + 16) >= 22) {
                info.ValidBits = static_cast<std::uint16_t>(Le16(fmt + 18));
                info.ChannelMask = Le32(fmt + 20);
                if (std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) == 0)
                    info.SubFormatTag = static_cast<std::uint16_t>(Le16(fmt + 24));
            }
            info.Plain = pos == 12 && info.FormatTag == kWavePcm;
            haveFormat = true;
        }
        // Chunks are word-aligned: an odd-sized one is followed by a pad byte.
        pos = body + chunkSize + (chunkSize & 1);
        if (pos > size)
            return std::nullopt;
    }
    if (info.BlockAlign == 0)
        return std::nullopt;

    info.Frames = info.DataSize / info.BlockAlign;
    // The RIFF size may leave out the pad byte after odd data.
    const bool riffFits = size >= 8 && (info.RiffSize == size - 8 || info.RiffSize + 1 == size - 8);
    info.Complete = riffFits && Inside(info.DataOffset, info.DataSize, size) && info.Frames > 0;
    return info;
}

std::string PlainHeader(const TWavInfo& info)
{
    const bool integerPcm = info.FormatTag == kWavePcm ||
                            (info.FormatTag == kWaveExtensible && info.SubFormatTag == kWavePcm);
    // Room for "RIFF", size, "WAVE", the fmt chunk's header and 16 bytes of fields,
    // and an even fmt size so that no pad byte is needed before "data".
    // RF64's sizes stay in its ds64 chunk and its data chunk, out of this header's reach.
    if (!integerPcm || info.Rf64 || info.DataOffset < 44 || info.DataOffset % 2 != 0 ||
        info.DataOffset - 8 > 0xFFFFFFFFu || info.RiffSize > 0xFFFFFFFFu)
        return {};
    const std::uint64_t room = info.DataOffset - 8;
    std::string out = "RIFF";
    PutLe32(out, static_cast<std::uint32_t>(info.RiffSize));
    out += "WAVEfmt ";
    PutLe32(out, static_cast<std::uint32_t>(room - 20));
    out += FmtFields(kWavePcm, info.Channels, info.SampleRate, info.BlockAlign, info.BitsPerSample);
    out.resize(static_cast<std::size_t>(room), '\0');
    return out;
}

std::string MakeWavHeader(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                          std::uint32_t dataBytes)
{
    const std::uint32_t blockAlign = channels * ((bitsPerSample + 7u) / 8u);
    if (channels == 0 || bitsPerSample == 0 || blockAlign > 0xFFFF || dataBytes > 0xFFFFFFFFu - 36)
        return {};
    std::string out = "RIFF";
    PutLe32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    PutLe32(out, 16);
    out += FmtFields(kWavePcm, channels, sampleRate, static_cast<std::uint16_t>(blockAlign), bitsPerSample);
    out += "data";
    PutLe32(out, dataBytes);
    return out;
}
