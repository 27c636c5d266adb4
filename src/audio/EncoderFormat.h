#pragma once
#include "formats/Wav.h"

#include <cstdint>
#include <optional>
#include <string>

// The rates the MusePack encoder takes: 32, 37.8, 44.1 and 48 kHz.
bool EncoderRate(std::uint32_t sampleRate);

// Whether the encoder takes this WAV as it stands: "fmt " first with tag 1,
// 8 to 32-bit integers, 1 or 2 channels, a rate of its own. Says nothing of
// whether the file is whole.
bool EncoderTakes(const TWavInfo& info);

// The rate a source is encoded at: its own where the encoder takes it,
// 44.1 kHz for the other multiples of 11.025 kHz, 48 kHz for any other rate
// from 8 to 384 kHz; nothing outside that.
std::optional<std::uint32_t> TargetRate(std::uint32_t sampleRate);

// "96 kHz", "88.2 kHz", "37.8 kHz".
std::string RateText(std::uint32_t sampleRate);
