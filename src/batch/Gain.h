#pragma once
#include "formats/ApeTag.h"
#include "formats/Mpc.h"

#include <string>
#include <vector>

// ReplayGain per album: each file's title gain and peak and the album's
// gain and peak in the files' gain packets, in place, and in their tags.

// Why an album's outputs get no gain, empty when they can: the analysis
// takes 32, 44.1 or 48 kHz, one rate an album.
std::string GainRefusal(const std::vector<TMpcInfo>& outputs);

// The packet's values as APEv2 items, as players read them from the tag:
// REPLAYGAIN_TRACK_GAIN and _PEAK, REPLAYGAIN_ALBUM_GAIN and _PEAK. A stored
// 0 means none: no item for it.
std::vector<TApeItem> GainItems(const TMpcReplayGain& gain);
