/*
 * Reads the output as the format the job should have made, then compares its sample count with the
 * source's. An output that does not parse or is incomplete is refused, while a source like that
 * only drops the comparison. SwitchesChangeLength tells from a switch string whether equal lengths
 * can be expected at all.
 */
#include "OutputCheck.h"
#include "formats/Mpc.h"
#include "formats/Wav.h"

#include <algorithm>

#include <optional>

namespace {

// How many sample frames the source holds, where it says so.
std::optional<std::uint64_t> SourceSamples(IByteSource* source, bool encoding)
{
    if (!source)
        return std::nullopt;
    if (encoding) {
        const auto wav = ReadWav(*source);
        if (wav && wav->Complete)
            return wav->Frames;
        return std::nullopt;
    }
    const TMpcInfo mpc = ReadMpc(*source);
    if (mpc.StreamVersion && mpc.Complete)
        return mpc.Samples;
    return std::nullopt;
}

} // namespace

std::string CheckOutput(IByteSource* source, IByteSource& output, bool encoding, bool sameLength)
{
    std::uint64_t samples = 0;
    if (encoding) {
        const TMpcInfo mpc = ReadMpc(output);
        if (!mpc.StreamVersion)
            return "the output is no MPC";
        if (!mpc.Complete)
            return "the output is incomplete";
        samples = mpc.Samples;
    } else {
        const auto wav = ReadWav(output);
        if (!wav)
            return "the output is no WAV";
        if (!wav->Complete)
            return "the output is incomplete";
        samples = wav->Frames;
    }
    const auto expected = sameLength ? SourceSamples(source, encoding) : std::nullopt;
    // There is no tolerance: a single sample too few or too many refuses the output.
    if (expected && samples < *expected)
        return "the output is shorter than its source";
    if (expected && samples > *expected)
        return "the output is longer than its source";
    return {};
}

bool SwitchesChangeLength(const std::string& switches)
{
    for (std::size_t at = 0; at < switches.size();) {
        const std::size_t begin = switches.find_first_not_of(" \t", at);
        if (begin == std::string::npos)
            break;
        // No blank follows the last word, so npos is cut down to the size and the loop ends there.
        const std::size_t end = std::min(switches.find_first_of(" \t", begin), switches.size());
        const std::string word = switches.substr(begin, end - begin);
        // Only whole words count: "--dur 5" matches at its first word, "--dur=5" does not.
        for (const char* option : {"--skip", "--start", "--dur", "--duration"})
            if (word == option)
                return true;
        at = end;
    }
    return false;
}
