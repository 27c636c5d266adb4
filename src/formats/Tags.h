#pragma once
#include "ApeTag.h"
#include "ByteSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A source's own tags and the finished MPC's APEv2 tag, read and written
// through TagLib over our byte access.

enum class TTagFormat { Wav, Flac, WavPack, MonkeysAudio };

struct TSourceTags {
    // For the MPC's APEv2 tag: text items by key, then pictures in file order;
    // a WavPack's or Monkey's Audio file's items as they stand, in key order.
    std::vector<TApeItem> Items;
    // What could not be read or carried, each to follow the file's name in
    // the report ("its ID3v2 chunk could not be read"). None of it stops a run.
    std::vector<std::string> Notes;
    bool TooLarge = false; // over kMaxTagLibBytes: nothing was read
    // A FLAC's WAVEFORMATEXTENSIBLE_CHANNEL_MASK, which is not carried as an item.
    std::optional<std::uint32_t> ChannelMask;
};

// A FLAC's Vorbis comments and PICTURE blocks; a WavPack's or Monkey's Audio
// file's APEv2 items; a WAV's LIST/INFO chunk and its ID3v2 chunk ("id3 "),
// whose items win where both hold a key.
TSourceTags ReadSourceTags(TTagFormat format, IByteSource& source);

struct TTagWrite {
    bool Written = false;
    bool TooLarge = false; // the MPC is over kMaxTagLibBytes: it was not touched
    // Keys of binary items left out, so that the tag stays within what a reader takes.
    std::vector<std::string> LeftOut;
};

// The one APEv2 tag of a finished MPC: the source's items, and those the
// encoder wrote there already, which win on the same key (keys compare
// without case). The MPC must be whole; it is checked whole again after.
TTagWrite WriteMpcTag(IByteFile& mpc, const std::vector<TApeItem>& sourceItems);
// The same, with the given items winning over what the tag holds
// (REPLAYGAIN_TRACK_GAIN and the like, onto a finished file).
TTagWrite SetMpcTagItems(IByteFile& mpc, const std::vector<TApeItem>& winners);

// The APEv2 key for an ID3v2 or FLAC picture type (0 to 20; any other is "Other").
std::string PictureKey(unsigned type);
// A channel mask's text as "0x003F" or "63"; nothing when it is neither or over 32 bits.
std::optional<std::uint32_t> ChannelMaskValue(std::string_view text);
