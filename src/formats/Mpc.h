#pragma once
#include "ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The "RG" packet of an SV8 stream, values as stored.
struct TMpcReplayGain {
    bool Present = false;
    std::uint64_t Offset = 0; // of the packet's payload (its version byte) in the file
    std::uint8_t Version = 0;
    std::uint16_t TitleGain = 0, TitlePeak = 0, AlbumGain = 0, AlbumPeak = 0;
};

struct TMpcInfo {
    int StreamVersion = 0;      // 7 or 8; 0 when this is no MPC
    bool Complete = false;      // the stream is whole and only tags follow it
    std::uint64_t Samples = 0;  // sample frames a decoder puts out
    std::uint32_t SampleRate = 0;
    unsigned Channels = 0;
    std::uint64_t TagOffset = 0; // where trailing tags begin, else where the stream ends
    TMpcReplayGain ReplayGain;
};

TMpcInfo ReadMpc(IByteSource& source);

// The head of an SV8 packet: its key of two capitals, its size (head and
// all) and the bytes the head takes, at most kMpcPacketHeadMax.
struct TMpcPacketHead {
    std::string Key;
    std::uint64_t Size = 0;
    unsigned HeadSize = 0;
};
constexpr std::size_t kMpcPacketHeadMax = 2 + 9; // a size of 2^63 takes nine 7-bit groups
// From the `count` bytes a packet begins with; false when its head is not
// all there or is no packet's.
bool ReadMpcPacketHead(const unsigned char* bytes, std::size_t count, TMpcPacketHead& head);

// How far an encoder has come with the SV8 stream it is writing: its audio
// packets so far against the samples its header says there will be. Read a
// little more at each call, from where the last one stopped.
class TMpcProgress {
public:
    // 0 to 1; 0 until the header is there.
    double Advance(IByteSource& source);

private:
    std::uint64_t FNext = 4;  // the next packet's offset
    std::uint64_t FTotal = 0; // samples the header promises
    std::uint64_t FPerPacket = 0; // samples an audio packet holds
    std::uint64_t FPackets = 0;
};

// A stored gain as the decoder applies it: "%+.2f dB" of 64.82 - stored / 256.
// The stored values are unsigned; 0 means none was stored.
std::string GainText(std::uint16_t stored);
// A stored peak as a fraction of full scale: "%.6f" of 10^(stored / 5120) / 32768.
std::string PeakText(std::uint16_t stored);
