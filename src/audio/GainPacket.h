#pragma once
#include "ReplayGain.h"
#include "formats/ByteSource.h"
#include "formats/Mpc.h"

#include <string>

// The gain packet's values for a title of an album, as the gain tool writes
// them: version 1, the title's gain and peak, then the album's; but no gain
// (0) for a title, or an album, under 50 ms.
TMpcReplayGain GainPacket(const TLoudness& title, const TLoudness& album);

// The nine bytes the tool writes over the start of the packet's payload:
// the version, then the four values big-endian.
std::string GainPayload(const TMpcReplayGain& gain);

// Writes them where ReadMpc finds the first gain packet (TMpcReplayGain::Offset);
// false when the file has none, or the write fails.
bool WriteGainPacket(IByteFile& file, const TMpcReplayGain& gain);
