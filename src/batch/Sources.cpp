#include "Sources.h"
#include "ToolCommand.h"
#include "formats/Flac.h"
#include "formats/MonkeysAudio.h"
#include "formats/Wav.h"
#include "formats/WavPack.h"

namespace {

// Text items only: a picture or other binary item is left out.
void TakeApeTag(IByteSource& source, TSourceInfo& info)
{
    const TApeTag tag = ReadApeTag(source, source.Size());
    for (const TApeItem& item : tag.Items) {
        if ((item.Flags & kApeKindMask) == kApeText && ValidApeKey(item.Key))
            info.Tags.push_back(item);
        else
            info.LeftOut = true;
    }
}

} // namespace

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

std::string DecoderParameters(TSourceKind kind, const std::string& input, const std::string& wav)
{
    const std::string in = "\"" + input + "\"", out = "\"" + wav + "\"";
    switch (kind) {
    case TSourceKind::Ape: return " " + in + " " + out + " -d";
    // The legacy header: format 1, which the encoder takes, for 24 bits and many channels too.
    case TSourceKind::Flac: return " -d -s --force-legacy-wave-format -o " + out + " " + in;
    case TSourceKind::WavPack: return " -q -y " + in + " " + out;
    case TSourceKind::Wav: break;
    }
    return {};
}

TSourceInfo ReadSource(TSourceKind kind, IByteSource& source)
{
    TSourceInfo info;
    switch (kind) {
    case TSourceKind::Wav:
        if (const auto wav = ReadWav(source)) {
            info.Read = true;
            info.SampleRate = wav->SampleRate;
            info.Channels = wav->Channels;
            info.Samples = wav->Complete ? wav->Frames : 0;
        }
        break;
    case TSourceKind::Flac:
        if (const auto flac = ReadFlac(source)) {
            info.Read = true;
            info.SampleRate = flac->SampleRate;
            info.Channels = flac->Channels;
            info.Samples = flac->TotalSamples;
            info.Tags = ApeItemsFromVorbis(flac->Comments);
            info.LeftOut = flac->HasPicture;
        }
        break;
    case TSourceKind::WavPack:
        if (const auto wv = ReadWavPack(source)) {
            info.Read = true;
            info.SampleRate = wv->SampleRate;
            info.Channels = wv->Channels;
            info.Samples = wv->Samples;
            TakeApeTag(source, info);
        }
        break;
    case TSourceKind::Ape:
        if (const auto ape = ReadMonkeysAudio(source)) {
            info.Read = true;
            info.SampleRate = ape->SampleRate;
            info.Channels = ape->Channels;
            info.Samples = ape->Samples;
            TakeApeTag(source, info);
        }
        break;
    }
    return info;
}

std::string RateText(std::uint32_t sampleRate)
{
    std::string text = std::to_string(sampleRate / 1000);
    const std::uint32_t rest = sampleRate % 1000;
    if (rest) {
        std::string decimals = std::to_string(1000 + rest).substr(1);
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text + " kHz";
}

std::string SourceRefusal(std::uint32_t sampleRate, unsigned channels)
{
    if (sampleRate && sampleRate != 32000 && sampleRate != 37800 && sampleRate != 44100 && sampleRate != 48000)
        return RateText(sampleRate) + ": the encoder takes 32, 37.8, 44.1 and 48 kHz";
    if (channels > 8)
        return std::to_string(channels) + " channels: the encoder takes up to 8";
    return {};
}
