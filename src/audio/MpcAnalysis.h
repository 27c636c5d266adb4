#pragma once
#include "ReplayGain.h"
#include "formats/ByteSource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// A title's loudness from its MPC, decoded by the MusePack decoder library
// as the gain tool decodes it, one frame per analysis call.
struct TMpcAnalysis {
    bool Stopped = false;
    std::string Refusal; // why there are no figures; empty when there are (or it stopped)
    TLoudness Loudness;
    bool Live = false; // the figures were taken while the encoder wrote the file
    std::uint32_t SampleRate = 0; // its header's, once read

    bool Done() const { return !Stopped && Refusal.empty(); }
};

// Refused: no SV8 stream with a gain packet (SV7 has none: the tool counts
// one into the album, then writes nothing into it), a rate the analysis does
// not take (at 37.8 kHz the tool loops for ever), chapters (the tool gains
// those too), a damaged stream, a source of 2 GiB or more (the library's
// offsets are 32-bit).
// Mono is analysed as both channels: the tool's figures for the same sound
// in stereo. The tool itself reads a mono frame as stereo pairs, half of them
// from the buffer past the samples decoded (what an earlier title left there),
// so its own figures for mono are no loudness at all.
// `stop` is looked at between frames; safe on several threads at once.
// With `live`, the figures taken while the file was written stand if the
// finished file holds the very bytes they were taken from (its header but
// for the seek table's offset, which the encoder writes last, and its audio
// read then); otherwise it is decoded again.
struct TLiveAnalysis;
TMpcAnalysis AnalyseMpc(IByteSource& source, const std::atomic<bool>& stop, const TLiveAnalysis* live = nullptr);

// An MPC that its encoder is still writing.
class IGrowingSource {
public:
    virtual ~IGrowingSource() = default;
    // What is there now of `count` bytes at `offset`; never waits. `final`:
    // the writer had ended before they were looked at, so fewer is the end.
    virtual std::size_t Read(std::uint64_t offset, void* buffer, std::size_t count, bool& final) = 0;
    // Until `size` bytes are there, the writer has ended, or `stop`.
    virtual void WaitFor(std::uint64_t size, const std::atomic<bool>& stop) = 0;
};

// A title's loudness taken as its encoder writes it, a buffer behind the
// writer, and what it was taken from.
struct TLiveAnalysis {
    TMpcAnalysis Analysis; // refused, too, when the file was read out of order
    std::string Head;      // the bytes before the first audio packet
    std::uint64_t SeekOffsetAt = 0, SeekOffsetSize = 0; // its payload within Head
    std::uint64_t End = 0;  // the audio was read from Head's end to here,
    std::uint64_t Hash = 0; // and hashed
};
TLiveAnalysis AnalyseGrowingMpc(IGrowingSource& source, const std::atomic<bool>& stop);
