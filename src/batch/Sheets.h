#pragma once
#include "DropExpansion.h"
#include "Sources.h"
#include "formats/CueSheet.h"

#include <memory>
#include <string>
#include <vector>

// An album image and its cue sheet, read during the drop's walk: what its
// tracks' runs share.
struct TSheetImage {
    std::string Sheet; // the .cue, a full path
    TCueSheet Cue;
    std::vector<std::string> Files; // the sheet's FILEs, as found
    std::vector<TSourceKind> Kinds; // of each
    std::vector<std::uint64_t> FileSamples; // each one's length in sample frames
    std::uint32_t SampleRate = 0;
    unsigned Channels = 0;
    TCuePlan Plan; // its tracks, in sample frames of the files
    // For the notes, each to follow the sheet's name: what was left out or kept as it is.
    std::vector<std::string> Notes;
};

struct TSheetRead {
    std::string Reason; // why it cannot be used; empty when Image holds it
    std::shared_ptr<const TSheetImage> Image;
    std::vector<std::string> Named; // the files its FILE lines lead to, used or not
};

// Reads the sheet at `path` and the headers of the files it names (of
// `imageEndings`), and cuts its tracks.
TSheetRead ReadSheet(IFileTree& tree, const std::string& path, const std::vector<std::string>& imageEndings);

// The stem a track's output and report line are named by: "02 - Title".
std::string TrackStem(const TCueCut& track);
