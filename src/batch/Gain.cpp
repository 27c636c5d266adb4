/*
 * Judges an album by the sample rates of its outputs and turns stored gain values into tag items,
 * each key paired with its formatter.
 */
#include "Gain.h"
#include "Sources.h"

std::string GainRefusal(const std::vector<TMpcInfo>& outputs)
{
    for (const TMpcInfo& output : outputs)
        if (output.SampleRate != outputs.front().SampleRate)
            return "its outputs are of more than one rate";
    // The loop has ruled out mixed rates, so the first output speaks for all; an empty album gets
    // 0, which the next test refuses.
    const std::uint32_t rate = outputs.empty() ? 0 : outputs.front().SampleRate;
    if (rate != 32000 && rate != 44100 && rate != 48000)
        return RateText(rate) + ": ReplayGain takes 32, 44.1 and 48 kHz";
    return {};
}

std::vector<TApeItem> GainItems(const TMpcReplayGain& gain)
{
    std::vector<TApeItem> items;
    const auto add = [&](const char* key, std::uint16_t stored, std::string (*text)(std::uint16_t)) {
        if (stored != 0)
            items.push_back({key, text(stored)});
    };
    add("REPLAYGAIN_TRACK_GAIN", gain.TitleGain, &GainText);
    add("REPLAYGAIN_TRACK_PEAK", gain.TitlePeak, &PeakText);
    add("REPLAYGAIN_ALBUM_GAIN", gain.AlbumGain, &GainText);
    add("REPLAYGAIN_ALBUM_PEAK", gain.AlbumPeak, &PeakText);
    return items;
}
