#pragma once
#include "ReplayGain.h"
#include "formats/ByteSource.h"

#include <atomic>
#include <string>

// A title's loudness from its MPC, decoded by the MusePack decoder library
// as the gain tool decodes it, one frame per analysis call.
struct TMpcAnalysis {
    bool Stopped = false;
    std::string Refusal; // why there are no figures; empty when there are (or it stopped)
    TLoudness Loudness;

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
TMpcAnalysis AnalyseMpc(IByteSource& source, const std::atomic<bool>& stop);
