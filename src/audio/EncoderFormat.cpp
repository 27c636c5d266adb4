#include "EncoderFormat.h"

bool EncoderRate(std::uint32_t sampleRate)
{
    return sampleRate == 32000 || sampleRate == 37800 || sampleRate == 44100 || sampleRate == 48000;
}

bool EncoderTakes(const TWavInfo& info)
{
    // The encoder reads (bits + 7) / 8 bytes a sample, whatever the block align says.
    const unsigned bytes = (info.BitsPerSample + 7u) / 8u;
    return info.Plain && !info.Rf64 && info.FormatTag == kWavePcm && (info.Channels == 1 || info.Channels == 2) &&
           info.BitsPerSample >= 8 && info.BitsPerSample <= 32 && info.BlockAlign == info.Channels * bytes &&
           EncoderRate(info.SampleRate);
}

std::optional<std::uint32_t> TargetRate(std::uint32_t sampleRate)
{
    if (EncoderRate(sampleRate))
        return sampleRate;
    if (sampleRate < 8000 || sampleRate > 384000)
        return std::nullopt;
    // The 44.1 kHz family converts by a small ratio, and keeps the CD's band.
    return sampleRate % 11025 == 0 ? 44100u : 48000u;
}

std::string RateText(std::uint32_t sampleRate)
{
    std::string text = std::to_string(sampleRate / 1000);
    if (const std::uint32_t rest = sampleRate % 1000) {
        std::string decimals = std::to_string(1000 + rest).substr(1);
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text + " kHz";
}
