/*
 * Joins ranges of one or more WAVs into a single 24-bit WAV of one or two channels at a rate the
 * encoder takes. SetUp checks every piece and the output's size, chooses the path and writes a
 * header that claims no data; Convert then reads block by block. Integer samples that need neither
 * mixing nor resampling go straight to the writer. The others become floats, mixed to stereo if
 * need be, pass through the resampler when the rate changes, and are rounded and clipped in Take.
 * The true sizes go into the header only at the end.
 */
#include "Prepare.h"
#include "ChannelLayout.h"
#include "EncoderFormat.h"
#include "Resampler.h"
#include "formats/Wav.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// Keeps the float block at 128 KB for narrow samples.
constexpr std::size_t kMaxBlockFrames = 16384;
// A multiple of a 24-bit sample, so that none is split between two writes.
constexpr std::size_t kWriteBytes = 3 * 21845;
constexpr std::uint32_t kOutBits = 24;
// One above the highest 24-bit value: samples run from -8388608 to 8388607, so each conversion has
// to hold its top at kFullScale - 1.
constexpr std::int32_t kFullScale = 1 << 23;

enum class TSampleKind { Unsigned8, Int16, Int24, Int32, Float32, Float64 };

// The top byte is made unsigned before its shift, as it can reach the sign bit of an int; the
// lower three cannot.
std::uint32_t Le32At(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// The 24-bit value of an integer sample: narrower ones shifted up, 32-bit
// ones rounded and, at the very top, held at full scale.
template <TSampleKind Kind> std::int32_t Int24At(const unsigned char* p)
{
    // 8-bit samples are unsigned around 128, so 0 becomes -8388608 and 128 becomes 0. The 24-bit
    // case shifts up and back down to spread the sign: FF FF FF comes out as -1.
    if constexpr (Kind == TSampleKind::Unsigned8)
        return (std::int32_t(p[0]) - 128) * 65536;
    else if constexpr (Kind == TSampleKind::Int16)
        return std::int32_t(std::int16_t(p[0] | (p[1] << 8))) * 256;
    else if constexpr (Kind == TSampleKind::Int24)
        return std::int32_t(std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
    else {
        // Widened to 64 bits because adding 128 to the highest 32-bit value would overflow. That
        // value, 2147483647, rounds to 8388608 and is held at 8388607; the lowest gives exactly
        // -8388608, so the bottom needs no limit.
        const std::int64_t rounded = (std::int64_t(std::int32_t(Le32At(p))) + 128) >> 8;
        return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, kFullScale - 1));
    }
}

// A sample as a fraction of full scale, for mixing and resampling. 32-bit integers are divided
// directly instead of going through Int24At, which would round away their low 8 bits too early.
// Float samples pass as they are, even beyond 1; ToInt24 deals with those.
template <TSampleKind Kind> double ValueAt(const unsigned char* p)
{
    if constexpr (Kind == TSampleKind::Float32)
        return std::bit_cast<float>(Le32At(p));
    else if constexpr (Kind == TSampleKind::Float64)
        return std::bit_cast<double>(Le32At(p) | (std::uint64_t(Le32At(p + 4)) << 32));
    else if constexpr (Kind == TSampleKind::Int32)
        return std::int32_t(Le32At(p)) / 2147483648.0;
    else
        return Int24At<Kind>(p) / double(kFullScale);
}

// How full scale maps: -1 to the lowest value, +1 held at the highest.
// Anything beyond, and NaN, is clipped and counted.
std::int32_t ToInt24(float value, std::uint64_t& clipped)
{
    // Written as a negated range test so that NaN, which fails every comparison, lands here too;
    // it then becomes 0.
    if (!(value >= -1.0f && value <= 1.0f)) {
        ++clipped;
        value = value > 0 ? 1.0f : value < 0 ? -1.0f : 0.0f;
    }
    // Rounds half away from zero, as the cast only cuts off. Exactly 1.0 gives 8388608, is held at
    // 8388607 and does not count as clipped.
    const double scaled = double(value) * kFullScale;
    const auto rounded = static_cast<std::int32_t>(scaled + (scaled >= 0 ? 0.5 : -0.5));
    return std::min(rounded, kFullScale - 1);
}

// The kind of the source's samples, or why there is none.
std::optional<TSampleKind> SampleKindOf(const TWavInfo& info, std::string& why)
{
    std::uint16_t tag = info.FormatTag;
    if (tag == kWaveExtensible) {
        if (info.SubFormatTag != kWavePcm && info.SubFormatTag != kWaveFloat) {
            why = "an extensible WAV of an unknown sub-format cannot be converted";
            return std::nullopt;
        }
        // An extensible header keeps the real format in its sub-format, so from here on both kinds
        // of header are judged alike.
        tag = info.SubFormatTag;
    }
    if (tag != kWavePcm && tag != kWaveFloat) {
        why = "a WAV of format " + std::to_string(tag) + " cannot be converted";
        return std::nullopt;
    }
    // The bytes a sample takes up decide the kind, not its stated bits: a 20-bit sample in three
    // bytes is read as Int24. With no channels `bytes` is 0, and the test below stops before it
    // divides by the channel count.
    const unsigned bytes = info.Channels ? info.BlockAlign / info.Channels : 0;
    if (bytes == 0 || info.BlockAlign % info.Channels != 0 || info.BitsPerSample > bytes * 8) {
        why = "the source's block size does not fit its samples";
        return std::nullopt;
    }
    if (tag == kWaveFloat) {
        if (bytes == 4 || bytes == 8)
            return bytes == 4 ? TSampleKind::Float32 : TSampleKind::Float64;
        why = std::to_string(bytes * 8) + "-bit float samples cannot be converted";
        return std::nullopt;
    }
    switch (bytes) {
    case 1: return TSampleKind::Unsigned8;
    case 2: return TSampleKind::Int16;
    case 3: return TSampleKind::Int24;
    case 4: return TSampleKind::Int32;
    }
    why = std::to_string(bytes * 8) + "-bit samples cannot be converted";
    return std::nullopt;
}

// A plain 24-bit WAV written through a small buffer, its sizes written last.
class TWavWriter {
public:
    // Call Begin once, then Put for each sample with the channels interleaved, then End. Failures
    // are remembered, so Put returns nothing and Ok can be asked now and then.
    TWavWriter(IByteFile& file, std::uint16_t channels, std::uint32_t sampleRate)
        : FFile(file), FChannels(channels), FRate(sampleRate), FBuffer(kWriteBytes)
    {
    }

    // Until End, the header says no data: a file left half-way is never taken for whole.
    bool Begin()
    {
        const std::string header = MakeWavHeader(FChannels, FRate, kOutBits, 0);
        FOk = FFile.Truncate(0) && FFile.WriteAt(0, header.data(), header.size());
        FAt = header.size();
        return FOk;
    }

    // The buffer holds a whole number of samples and each Put adds three bytes, so the test for
    // exactly full cannot be stepped over. The low three bytes go out little-endian; the rest of
    // the int is only sign.
    void Put(std::int32_t sample)
    {
        if (FUsed == FBuffer.size())
            Flush();
        unsigned char* p = FBuffer.data() + FUsed;
        p[0] = static_cast<unsigned char>(sample);
        p[1] = static_cast<unsigned char>(sample >> 8);
        p[2] = static_cast<unsigned char>(sample >> 16);
        FUsed += 3;
    }

    bool Ok() const { return FOk; }

    bool End()
    {
        // Bytes already written and still waiting, less the 44 of the header. Taken before the pad
        // byte is added, because the data size must not count it.
        const std::uint64_t dataBytes = FAt + FUsed - 44;
        // Odd data takes a pad byte, which the RIFF size counts.
        if (dataBytes % 2) {
            if (FUsed == FBuffer.size())
                Flush();
            FBuffer[FUsed++] = 0;
        }
        Flush();
        std::string header = MakeWavHeader(FChannels, FRate, kOutBits, static_cast<std::uint32_t>(dataBytes));
        if (header.empty())
            return FOk = false;
        // One mono frame makes 3 data bytes and a pad: 36 + 3 + 1 = 40, which is the 48-byte file
        // less the 8 bytes before the RIFF contents. The size is set in bytes 4 to 7, low byte
        // first.
        const std::uint32_t riffSize = static_cast<std::uint32_t>(36 + dataBytes + dataBytes % 2);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
        // The header goes last and only if each earlier write succeeded.
        FOk = FOk && FFile.WriteAt(0, header.data(), header.size());
        return FOk;
    }

private:
    // After a failure nothing more is written, but the buffer is still emptied, so that Put keeps
    // having room until the caller looks at Ok.
    void Flush()
    {
        FOk = FOk && FFile.WriteAt(FAt, FBuffer.data(), FUsed);
        FAt += FUsed;
        FUsed = 0;
    }

    IByteFile& FFile;
    std::uint16_t FChannels;
    std::uint32_t FRate;
    std::vector<unsigned char> FBuffer;
    std::size_t FUsed = 0;
    std::uint64_t FAt = 0;
    bool FOk = true;
};

// One conversion from start to end. The counts add up in the members, so an object serves a single
// Run; the sources, the output and the stop flag must outlive it.
class TPreparer {
public:
    TPreparer(const std::vector<TPreparePiece>& pieces, IByteFile& output, const std::atomic<bool>& stop)
        : FPieces(pieces.begin(), pieces.end()), FOutput(output), FStop(stop)
    {
    }

    TPrepared Run(const TPrepareOptions& options);

private:
    // Returns false so that a step can record its error and leave in one statement.
    bool Fail(std::string why)
    {
        FResult.Error = std::move(why);
        return false;
    }
    // A write failed, or soxr did.
    bool Broken();
    bool SetUp(const TPrepareOptions& options);
    bool Convert();
    template <TSampleKind Kind> void Block(const unsigned char* raw, std::size_t frames);
    // Writes resampled or mixed frames, no more than the output is to hold.
    bool Take(const float* samples, std::size_t frames);

    // A copy of the caller's piece: SetUpPiece settles its range and keeps its header here,
    // leaving the caller's untouched.
    struct TPiece : TPreparePiece {
        TPiece(const TPreparePiece& piece) : TPreparePiece(piece) {}
        TWavInfo Info;
    };
    bool SetUpPiece(TPiece& piece);

    std::vector<TPiece> FPieces;
    IByteFile& FOutput;
    const std::atomic<bool>& FStop;
    TPrepared FResult;
    // The first piece's header, used to read all of them.
    TWavInfo FInfo;
    TSampleKind FKind = TSampleKind::Int16;
    std::uint64_t FCount = 0, FOutFrames = 0; // of all the pieces
    std::uint32_t FOutRate = 0;
    std::uint16_t FOutChannels = 0;
    // Samples go to the writer as integers, without passing through float.
    bool FExact = false;
    // One gain per source channel; empty for mono and stereo, which Block takes as the sign not to
    // mix.
    std::vector<TStereoGain> FMix;
    // One block of interleaved frames with the output's channels; stays empty when FExact is set.
    std::vector<float> FFloats;
    // Null when the rate stays the same.
    std::unique_ptr<TResampler> FResampler;
    std::unique_ptr<TWavWriter> FWriter;
};

// A piece's header, and whether its frames are all there.
bool TPreparer::SetUpPiece(TPiece& piece)
{
    const auto info = piece.Source ? ReadWav(*piece.Source) : std::nullopt;
    if (!info)
        return Fail("the source is no WAV");
    piece.Info = *info;
    TFrameRange& range = piece.Range;
    // Checked first, so that the subtractions below cannot wrap; comparing the count with what is
    // left also avoids a sum that might overflow.
    if (range.First > info->Frames)
        return Fail("the range begins past the source's end");
    if (range.Count == kToTheEnd)
        range.Count = info->Frames - range.First;
    if (range.Count > info->Frames - range.First)
        return Fail("the range runs past the source's end");
    // The header may promise more than the file holds. If it claims 1000 bytes from offset 44 and
    // the file has 844, only 800 are there: 200 frames of 4 bytes. A range ending by frame 200
    // still passes.
    const std::uint64_t size = piece.Source->Size();
    const std::uint64_t there = size > info->DataOffset ? std::min(info->DataSize, size - info->DataOffset) : 0;
    if (range.First + range.Count > there / info->BlockAlign)
        return Fail("the source is cut off");
    FCount += range.Count;
    return true;
}

bool TPreparer::SetUp(const TPrepareOptions& options)
{
    if (FPieces.empty())
        return Fail("there is nothing to prepare");
    for (TPiece& piece : FPieces)
        if (!SetUpPiece(piece))
            return false;
    // The pieces are one stream: one format, read alike.
    FInfo = FPieces.front().Info;
    for (const TPiece& piece : FPieces)
        if (piece.Info.Channels != FInfo.Channels || piece.Info.SampleRate != FInfo.SampleRate ||
            piece.Info.BlockAlign != FInfo.BlockAlign || piece.Info.BitsPerSample != FInfo.BitsPerSample ||
            piece.Info.FormatTag != FInfo.FormatTag || piece.Info.SubFormatTag != FInfo.SubFormatTag)
            return Fail("its pieces differ in format");
    std::string why;
    const auto kind = SampleKindOf(FInfo, why);
    if (!kind)
        return Fail(why);
    FKind = *kind;
    if (FInfo.Channels > kMaxMixedChannels)
        return Fail(std::to_string(FInfo.Channels) + " channels cannot be mixed to stereo");
    const auto rate = TargetRate(FInfo.SampleRate);
    if (!rate)
        return Fail("a rate of " + RateText(FInfo.SampleRate) + " cannot be converted");
    if (options.SampleRate && !EncoderRate(options.SampleRate))
        return Fail("the encoder takes no rate of " + RateText(options.SampleRate));
    // A rate asked for wins over the source's target, but TargetRate has by then already refused
    // sources outside its limits.
    FOutRate = options.SampleRate ? options.SampleRate : *rate;

    FOutChannels = std::min<std::uint16_t>(FInfo.Channels, 2);
    // Rounded once over the sum of the pieces, since they are resampled as one stream. Two pieces
    // of one frame each, halved in rate, make 1 frame; rounded apart they would make 2.
    FOutFrames = ConvertedFrames(FCount, FInfo.SampleRate, FOutRate);
    const std::uint64_t dataBytes = FOutFrames * FOutChannels * (kOutBits / 8);
    // The frame limit comes first because the byte count could have wrapped for a huge number of
    // frames. The 36 are the header bytes that the 32-bit RIFF size counts besides the data.
    if (FOutFrames > (std::uint64_t(1) << 40) || dataBytes + dataBytes % 2 > 0xFFFFFFFFu - 36)
        return Fail("the output would be over 4 GB, more than a WAV holds");

    const bool integer = FKind != TSampleKind::Float32 && FKind != TSampleKind::Float64;
    // 32-bit integers qualify too: Int24At rounds them without a detour through float.
    FExact = integer && FOutRate == FInfo.SampleRate && FInfo.Channels <= 2;
    // A mask in the options replaces the header's; 0 leaves the header's in force.
    if (FInfo.Channels > 2)
        FMix = StereoMix(LayoutOf(options.ChannelMask ? options.ChannelMask : FInfo.ChannelMask, FInfo.Channels));
    if (FOutRate != FInfo.SampleRate) {
        // Made for the output's channels, because mixing comes before resampling.
        FResampler = std::make_unique<TResampler>(FInfo.SampleRate, FOutRate, FOutChannels);
        if (!FResampler->Error().empty())
            return Fail("the resampler could not be set up: " + FResampler->Error());
    }
    // Begin truncates the output, so it waits until the checks are over: a refused source leaves
    // the output as it was.
    FWriter = std::make_unique<TWavWriter>(FOutput, FOutChannels, FOutRate);
    if (!FWriter->Begin())
        return Fail("the output could not be written");
    FResult.SampleRate = FOutRate;
    FResult.Channels = FOutChannels;
    return true;
}

// Turns one raw block into samples for the writer or into FFloats. The kind is a template argument
// so that it is chosen once per block, not once per sample.
template <TSampleKind Kind> void TPreparer::Block(const unsigned char* raw, std::size_t frames)
{
    const unsigned channels = FInfo.Channels;
    const std::size_t bytes = FInfo.BlockAlign / channels;
    // Int24At has no float case and would read such bits as an integer, so the exact path is not
    // even built for floats.
    if constexpr (Kind != TSampleKind::Float32 && Kind != TSampleKind::Float64) {
        if (FExact) {
            for (std::size_t i = 0; i < frames * channels; ++i)
                FWriter->Put(Int24At<Kind>(raw + i * bytes));
            return;
        }
    }
    float* out = FFloats.data();
    if (FMix.empty()) {
        for (std::size_t i = 0; i < frames * channels; ++i)
            out[i] = static_cast<float>(ValueAt<Kind>(raw + i * bytes));
        return;
    }
    // Sums are kept in double and rounded to float once. In a 5.1 source the left side takes about
    // 0.414 of the front left and 0.293 each of the centre and the back left, which add up to 1.
    for (std::size_t frame = 0; frame < frames; ++frame, raw += FInfo.BlockAlign) {
        double left = 0, right = 0;
        for (unsigned c = 0; c < channels; ++c) {
            const double value = ValueAt<Kind>(raw + c * bytes);
            left += FMix[c].Left * value;
            right += FMix[c].Right * value;
        }
        out[2 * frame] = static_cast<float>(left);
        out[2 * frame + 1] = static_cast<float>(right);
    }
}

bool TPreparer::Take(const float* samples, std::size_t frames)
{
    // Frames beyond the planned count are dropped, so FResult.Frames cannot pass FOutFrames and
    // the subtraction cannot wrap.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(frames, FOutFrames - FResult.Frames));
    for (std::size_t i = 0; i < room * FOutChannels; ++i)
        FWriter->Put(ToInt24(samples[i], FResult.Clipped));
    FResult.Frames += room;
    return FWriter->Ok();
}

bool TPreparer::Convert()
{
    // As many frames as fit 64 KB, within the limit: 8-bit mono would give 65536 and is cut to
    // 16384, while 24-bit 5.1 with 18-byte frames gives 3640.
    const std::size_t blockFrames = std::clamp<std::size_t>(kReadBytes / FInfo.BlockAlign, 1, kMaxBlockFrames);
    std::vector<unsigned char> raw(blockFrames * FInfo.BlockAlign);
    if (!FExact)
        FFloats.resize(blockFrames * FOutChannels);
    const TResampler::TTake take = [this](const float* samples, std::size_t frames) { return Take(samples, frames); };

    // The resampler is not finished between pieces, so the sound runs on across each join.
    for (const TPiece& piece : FPieces) {
        for (std::uint64_t done = 0; done < piece.Range.Count;) {
            // Looked at once per block. Stopping leaves Error empty, so a caller can tell it from
            // a failure.
            if (FStop.load(std::memory_order_relaxed)) {
                FResult.Stopped = true;
                return false;
            }
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(blockFrames, piece.Range.Count - done));
            if (!piece.Source->ReadAt(piece.Info.DataOffset + (piece.Range.First + done) * FInfo.BlockAlign, raw.data(),
                                      frames * FInfo.BlockAlign))
                return Fail("the source could not be read");
            switch (FKind) {
            case TSampleKind::Unsigned8: Block<TSampleKind::Unsigned8>(raw.data(), frames); break;
            case TSampleKind::Int16: Block<TSampleKind::Int16>(raw.data(), frames); break;
            case TSampleKind::Int24: Block<TSampleKind::Int24>(raw.data(), frames); break;
            case TSampleKind::Int32: Block<TSampleKind::Int32>(raw.data(), frames); break;
            case TSampleKind::Float32: Block<TSampleKind::Float32>(raw.data(), frames); break;
            case TSampleKind::Float64: Block<TSampleKind::Float64>(raw.data(), frames); break;
            }
            done += frames;
            bool going = true;
            // Block has already handed these samples to the writer; they only remain to be
            // counted.
            if (FExact)
                FResult.Frames += frames;
            else if (FResampler)
                going = FResampler->Push(FFloats.data(), frames, take);
            else
                going = Take(FFloats.data(), frames);
            if (!going || !FWriter->Ok())
                return Broken();
        }
    }
    // soxr holds frames back until it learns that the input has ended, so this must come after the
    // last piece and before the count is made up.
    if (FResampler && !FResampler->Finish(take))
        return Broken();
    // soxr gives the rounded count itself; should it ever fall short, silence makes it up.
    for (; FResult.Frames < FOutFrames; ++FResult.Frames)
        for (unsigned c = 0; c < FOutChannels; ++c)
            FWriter->Put(0);
    if (!FWriter->End())
        return Fail("the output could not be written");
    return true;
}

// The writer is asked first, since Take reports a failed write through the same false that a
// resampler failure gives.
bool TPreparer::Broken()
{
    if (!FWriter->Ok())
        return Fail("the output could not be written");
    return Fail("the resampler failed: " + FResampler->Error());
}

// Convert runs only after SetUp has succeeded, as it needs the writer and the settled ranges.
TPrepared TPreparer::Run(const TPrepareOptions& options)
{
    if (SetUp(options) && Convert())
        return FResult;
    // What was written is no output.
    FResult.Frames = 0;
    return FResult;
}

} // namespace

// Rounds to the nearest frame, halves up. 100000 frames from 96 to 44.1 kHz are one whole second,
// 44100, and 4000 frames more, 1837.5 rounded to 1838: 45938 in all.
std::uint64_t ConvertedFrames(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate)
{
    if (fromRate == 0)
        return 0;
    // In two parts, so that the product cannot overflow; no file comes near the top.
    const std::uint64_t whole = frames / fromRate, rest = frames % fromRate;
    // The second term of the sum is at most toRate; the 1 taken off leaves room for it. A toRate
    // of 0 skips the division.
    if (toRate && whole > kToTheEnd / toRate - 1)
        return kToTheEnd;
    return whole * toRate + (2 * rest * toRate + fromRate) / (2 * std::uint64_t(fromRate));
}

// A single source is a list of one piece. Only here does options.Range count; with a list, each
// piece brings its own range.
TPrepared PrepareWav(IByteSource& source, IByteFile& output, const std::atomic<bool>& stop,
                     const TPrepareOptions& options)
{
    return TPreparer({{&source, options.Range}}, output, stop).Run(options);
}

TPrepared PrepareWav(const std::vector<TPreparePiece>& pieces, IByteFile& output, const std::atomic<bool>& stop,
                     const TPrepareOptions& options)
{
    return TPreparer(pieces, output, stop).Run(options);
}
