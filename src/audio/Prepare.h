#pragma once
#include "formats/ByteSource.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint64_t kToTheEnd = ~std::uint64_t(0);

// The source's frames to prepare: all of them, or one track of an album image.
struct TFrameRange {
    std::uint64_t First = 0;
    std::uint64_t Count = kToTheEnd; // kToTheEnd: from First to the end of the data
};

struct TPrepareOptions {
    TFrameRange Range;
    // 0: the source's TargetRate. Else a rate the encoder takes, to keep an
    // album of mixed rates at one.
    std::uint32_t SampleRate = 0;
    // 0: the WAV's own channel mask. Else the positions its container gives
    // (a FLAC's), which a WAV decoded with a legacy header no longer holds.
    std::uint32_t ChannelMask = 0;
};

struct TPrepared {
    std::uint64_t Frames = 0;     // written
    std::uint32_t SampleRate = 0; // written
    std::uint16_t Channels = 0;   // written
    std::uint64_t Clipped = 0;    // samples beyond full scale, clipped at the conversion to 24 bits
    bool Stopped = false;
    std::string Error;            // why it failed ("the source is cut off"); empty when done or stopped
    bool Done() const { return !Stopped && Error.empty(); }
};

// Writes the frames of the options' range of any WAV that ReadWav reads (PCM of 8 to 32
// bits or float of 32 or 64, plain, extensible or RF64, up to 8 channels, 8
// to 384 kHz) into `output` as a plain 24-bit PCM WAV the encoder takes:
// mixed to stereo from 3 channels up, at TargetRate or the options' rate, resampled with libsoxr
// where the rate changes. Integer samples whose rate and channels stay come
// through exactly; levels are never changed, and what lies beyond full scale
// is clipped and counted. It reads and writes in blocks of at most 64 KB and
// looks at `stop` between them. The output is whole only when the result is
// Done(); otherwise its header says it holds no frames.
TPrepared PrepareWav(IByteSource& source, IByteFile& output, const std::atomic<bool>& stop,
                     const TPrepareOptions& options = {});

// One stretch of a WAV, of several that make one stream (a track that spans
// two files of an album image).
struct TPreparePiece {
    IByteSource* Source = nullptr;
    TFrameRange Range;
};
// The pieces, one after the other, prepared as one stream as above (their
// options' range is not used): they must be of one format.
TPrepared PrepareWav(const std::vector<TPreparePiece>& pieces, IByteFile& output, const std::atomic<bool>& stop,
                     const TPrepareOptions& options = {});

// How many frames `frames` at `fromRate` are at `toRate`: rounded, halves up.
std::uint64_t ConvertedFrames(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate);
