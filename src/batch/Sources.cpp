/*
 * Gathers what differs between the kinds of source: how a file's kind is told, which program
 * decodes it and with what parameters, how its header is read, and which tags it carries.
 * ReadSource brings the formats' headers into one TSourceInfo, whose rate and channels
 * SourceRefusal and NeedsConversion then judge. A new kind needs a case in each switch here, and a
 * place in SourceKind and DecoderTakesRanges.
 */
#include "Sources.h"
#include "ToolCommand.h"
#include "audio/ChannelLayout.h"
#include "audio/EncoderFormat.h"
#include "formats/Flac.h"
#include "formats/MonkeysAudio.h"
#include "formats/Wav.h"
#include "formats/WavPack.h"

// Goes by the extension alone, in any case, without opening the file. Whatever is not known counts
// as WAV, so only ReadSource shows whether it is one.
TSourceKind SourceKind(const std::string& path)
{
    const std::string ext = LowerCase(ExtractFileExt(path));
    if (ext == ".ape")
        return TSourceKind::Ape;
    if (ext == ".flac" || ext == ".fla")
        return TSourceKind::Flac;
    if (ext == ".wv")
        return TSourceKind::WavPack;
    return TSourceKind::Wav;
}

// Empty for a WAV, which needs no decoder.
std::string DecoderProgram(TSourceKind kind)
{
    switch (kind) {
    case TSourceKind::Ape: return "MAC.exe";
    case TSourceKind::Flac: return "flac.exe";
    case TSourceKind::WavPack: return "wvunpack.exe";
    case TSourceKind::Wav: break;
    }
    return {};
}

// A count of 0 asks for the whole file, and `first` is then ignored. With first 44100 and count
// 88200 the range is --skip=44100 --until=132300, so the last sample written is 132299.
std::string DecoderParameters(TSourceKind kind, const std::string& input, const std::string& wav, std::uint64_t first,
                              std::uint64_t count)
{
    // The quotes keep a path with blanks one argument.
    const std::string in = "\"" + input + "\"", out = "\"" + wav + "\"";
    // Both count in samples, and stop before --until's: exact at any sample.
    const std::string range = count ? " --skip=" + std::to_string(first) + " --until=" + std::to_string(first + count)
                                    : std::string();
    switch (kind) {
    // The range is dropped here: this decoder writes the whole file, and the caller has to find
    // its stretch in that WAV.
    case TSourceKind::Ape: return " " + in + " " + out + " -d";
    // The legacy header: format 1, which the encoder takes, for 24 bits and many channels too.
    case TSourceKind::Flac: return " -d -s --force-legacy-wave-format" + range + " -o " + out + " " + in;
    case TSourceKind::WavPack: return " -q -y" + range + " " + in + " " + out;
    case TSourceKind::Wav: break;
    }
    return {};
}

// Has to agree with DecoderParameters: a kind listed here must put the range on its command line,
// or a whole file would be taken for a stretch.
bool DecoderTakesRanges(TSourceKind kind) { return kind == TSourceKind::Flac || kind == TSourceKind::WavPack; }

// When the reader finds no header it can use, Read stays false and the other fields keep their
// defaults.
TSourceInfo ReadSource(TSourceKind kind, IByteSource& source)
{
    TSourceInfo info;
    switch (kind) {
    case TSourceKind::Wav:
        if (const auto wav = ReadWav(source)) {
            info.Read = true;
            info.SampleRate = wav->SampleRate;
            info.Channels = wav->Channels;
            // A WAV that is not complete reports 0 samples instead of the count its header led to.
            info.Samples = wav->Complete ? wav->Frames : 0;
            info.EncoderTakes = EncoderTakes(*wav);
        }
        break;
    case TSourceKind::Flac:
        if (const auto flac = ReadFlac(source)) {
            info.Read = true;
            info.SampleRate = flac->SampleRate;
            info.Channels = flac->Channels;
            // FLAC allows a total of 0 for a length that is not known, so 0 does not mean an empty
            // file.
            info.Samples = flac->TotalSamples;
        }
        break;
    case TSourceKind::WavPack:
        if (const auto wv = ReadWavPack(source)) {
            info.Read = true;
            info.SampleRate = wv->SampleRate;
            info.Channels = wv->Channels;
            info.Samples = wv->Samples;
            info.Float = wv->Float;
        }
        break;
    case TSourceKind::Ape:
        if (const auto ape = ReadMonkeysAudio(source)) {
            info.Read = true;
            info.SampleRate = ape->SampleRate;
            info.Channels = ape->Channels;
            info.Samples = ape->Samples;
        }
        break;
    }
    return info;
}

std::string SourceRefusal(std::uint32_t sampleRate, unsigned channels)
{
    // A rate of 0 is let through, here and in NeedsConversion. The rate is judged first, so a
    // source wrong in both ways is refused for its rate.
    if (sampleRate && !TargetRate(sampleRate))
        return RateText(sampleRate) + ": rates from 8 to 384 kHz can be encoded";
    if (channels > kMaxMixedChannels)
        return std::to_string(channels) + " channels: up to 8 can be encoded";
    return {};
}

// More than two channels need conversion at any rate: a 6-channel source passes SourceRefusal's
// channel limit but is still converted.
bool NeedsConversion(std::uint32_t sampleRate, unsigned channels)
{
    return (sampleRate && !EncoderRate(sampleRate)) || channels > 2;
}

TTagFormat TagFormat(TSourceKind kind)
{
    switch (kind) {
    case TSourceKind::Ape: return TTagFormat::MonkeysAudio;
    case TSourceKind::Flac: return TTagFormat::Flac;
    case TSourceKind::WavPack: return TTagFormat::WavPack;
    case TSourceKind::Wav: break;
    }
    return TTagFormat::Wav;
}
