#pragma once
#include "formats/ApeTag.h"
#include "formats/Mpc.h"

#include <string>
#include <vector>

// ReplayGain per album, by the MusePack gain tool: it writes each file's
// title gain and peak and the album's gain and peak into the files' gain
// packets, in place.

// Why an album's outputs get no gain, empty when they can: the tool's
// analysis takes stereo only (it reads mono as stereo), at 32, 44.1 or
// 48 kHz (at 37.8 it loops for ever), one rate per run.
std::string GainRefusal(const std::vector<TMpcInfo>& outputs);

// Whether the tool wrote the packet: it exits with 0 even when it did not.
bool GainWritten(const TMpcReplayGain& gain);

// The packet's values as APEv2 items, as players read them from the tag:
// REPLAYGAIN_TRACK_GAIN and _PEAK, REPLAYGAIN_ALBUM_GAIN and _PEAK. A stored
// 0 means none: no item for it.
std::vector<TApeItem> GainItems(const TMpcReplayGain& gain);

// The parameters of the runs over `names` (already quoted where need be),
// as many names a run as fit a command line of `limit` characters after a
// program name of `programLength`; in order.
std::vector<std::string> GainParameters(const std::vector<std::string>& names, std::size_t programLength,
                                        std::size_t limit = 32767);
