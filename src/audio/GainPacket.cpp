/*
 * Turns the loudness of a title and its album into gain values, lays them out as bytes and writes
 * these over the gain packet an SV8 file already has. Nothing is inserted, so the packet must be
 * there beforehand.
 */
#include "GainPacket.h"

namespace {

void PutBe16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

} // namespace

TMpcReplayGain GainPacket(const TLoudness& title, const TLoudness& album)
{
    TMpcReplayGain gain;
    gain.Present = true;
    gain.Version = 1;
    // Without one whole window the tool stores its "not enough samples" as
    // -166 dB, which a player would apply: none is stored instead.
    gain.TitleGain = title.WindowCount() ? StoredGain(title) : 0;
    gain.TitlePeak = StoredPeak(title.Peak);
    gain.AlbumGain = album.WindowCount() ? StoredGain(album) : 0;
    gain.AlbumPeak = StoredPeak(album.Peak);
    return gain;
}

std::string GainPayload(const TMpcReplayGain& gain)
{
    std::string payload(1, static_cast<char>(gain.Version));
    PutBe16(payload, gain.TitleGain);
    PutBe16(payload, gain.TitlePeak);
    PutBe16(payload, gain.AlbumGain);
    PutBe16(payload, gain.AlbumPeak);
    return payload;
}

// The header is read afresh to find the packet's offset; without an SV8 stream and a packet in it
// the file is left untouched.
bool WriteGainPacket(IByteFile& file, const TMpcReplayGain& gain)
{
    const TMpcInfo info = ReadMpc(file);
    if (info.StreamVersion != 8 || !info.ReplayGain.Present)
        return false;
    const std::string payload = GainPayload(gain);
    return file.WriteAt(info.ReplayGain.Offset, payload.data(), payload.size());
}
