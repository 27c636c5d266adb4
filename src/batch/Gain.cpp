#include "Gain.h"
#include "Sources.h"

std::string GainRefusal(const std::vector<TMpcInfo>& outputs)
{
    for (const TMpcInfo& output : outputs)
        if (output.Channels != 2)
            return "its outputs are not all stereo";
    for (const TMpcInfo& output : outputs)
        if (output.SampleRate != outputs.front().SampleRate)
            return "its outputs are of more than one rate";
    const std::uint32_t rate = outputs.empty() ? 0 : outputs.front().SampleRate;
    if (rate != 32000 && rate != 44100 && rate != 48000)
        return RateText(rate) + ": the gain tool takes 32, 44.1 and 48 kHz";
    return {};
}

bool GainWritten(const TMpcReplayGain& gain) { return gain.Present && gain.Version == 1 && gain.TitleGain != 0; }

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

std::vector<std::string> GainParameters(const std::vector<std::string>& names, std::size_t programLength,
                                        std::size_t limit)
{
    std::vector<std::string> parts;
    std::string part;
    // The program's quoted name and a space come first; each name is quoted after a space.
    const std::size_t room = limit > programLength + 3 ? limit - programLength - 3 : 0;
    for (const std::string& name : names) {
        const std::string quoted = " \"" + name + "\"";
        if (!part.empty() && part.size() + quoted.size() > room) {
            parts.push_back(part);
            part.clear();
        }
        part += quoted;
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}
