#pragma once
#include "ApeTag.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A cue sheet beside a CD image, and the image's tracks it describes. Used in
// four steps, each of which can fail with a short lower-case reason (shown as
// "image.cue - <reason>"):
//   ReadCueSheet     the text alone: its size and lines, the commands, the
//                    tracks and their indexes;
//   ResolveCueFiles  the files its FILE lines name;
//   PlanCueTracks    the files' rates and lengths: every track's pieces;
//   then CueTrackFileName and CueTrackTags for each track.
// A sheet only ever names files: nothing in it is run or put on a command line.

// Larger sheets are refused; the caller may test the file's size first.
constexpr std::uint64_t kMaxCueSheetBytes = 1u << 20;
constexpr std::size_t kMaxCueLineBytes = 4096;

// The system's ANSI code page's bytes as UTF-8.
using TCodePageToUtf8 = std::function<std::string(std::string_view)>;

// The sheet's bytes as UTF-8: UTF-16 LE or BE after its byte-order mark;
// else the bytes themselves (a UTF-8 mark dropped) when they are valid UTF-8;
// else the code page's, through `fromCodePage`.
std::string CueText(std::string_view bytes, const TCodePageToUtf8& fromCodePage);

// Where an index lies: the FILE it follows (in TCueSheet::Files) and the CD
// frame within that file (75 to a second).
struct TCuePlace {
    std::size_t File = 0;
    std::uint64_t Frame = 0;
    bool operator==(const TCuePlace&) const = default;
};

struct TCueTrackFields {
    std::string Title, Performer, Songwriter, Isrc;
    bool PreEmphasis = false; // FLAGS PRE: the audio is kept as it is
    bool operator==(const TCueTrackFields&) const = default;
};

// An audio track as the sheet gives it.
struct TCueTrack {
    unsigned Number = 0; // 1 to 99, as written
    TCueTrackFields Fields;
    std::optional<TCuePlace> Index00; // its pregap's start, where it has one
    TCuePlace Index01;                // where it starts
};

struct TCueSheet {
    // The disc's fields: TITLE, PERFORMER and SONGWRITER before the first
    // TRACK, the REM lines, CATALOG.
    std::string Title, Performer, Songwriter, Date, Genre, DiscNumber, TotalDiscs, Catalog;
    std::vector<std::string> Files; // FILE names as written; those of audio only
    std::vector<TCueTrack> Tracks;  // audio tracks, in sheet order
    std::vector<std::string> Notes; // what was left out or is kept as it is
};

struct TCueRead {
    std::string Reason; // empty when the sheet can be used
    TCueSheet Sheet;
};

// The sheet from its file's bytes (see CueText). Fails when the bytes are
// over kMaxCueSheetBytes, a line over kMaxCueLineBytes; on a malformed
// TRACK or INDEX line, a TRACK before any FILE, an INDEX outside a track;
// with no audio track, more than 99 tracks, an audio track without INDEX 01,
// or indexes out of order within a file. Tracks of other types are left out,
// with the FILEs only they use, and a note.
TCueRead ReadCueSheet(std::string_view bytes, const TCodePageToUtf8& fromCodePage);

// Where a FILE name leads, or empty when nowhere: relative to the sheet's
// folder (backslashes or forward slashes), from its drive's root, or absolute
// (a drive letter, a UNC path). When the name is not there but its base name
// is with one of `endings` (lower case, with the period: ".flac"), in their
// order, that is taken instead. Names with wildcards, streams, device paths
// or reserved device names lead nowhere. `exists` tells whether a file is there.
std::string ResolveCueFile(const std::string& sheetPath, const std::string& name,
                           const std::vector<std::string>& endings,
                           const std::function<bool(const std::string&)>& exists);

struct TCueFiles {
    std::string Reason; // the first FILE that leads nowhere: "\"CDImage.wav\" is not there"
    std::vector<std::string> Paths; // one for each of TCueSheet::Files
};
TCueFiles ResolveCueFiles(const TCueSheet& sheet, const std::string& sheetPath,
                          const std::vector<std::string>& endings,
                          const std::function<bool(const std::string&)>& exists);

// One of the sheet's files, as its header says.
struct TCueFileInfo {
    std::string Path;
    std::uint32_t SampleRate = 0; // 0: not known
    std::uint64_t Samples = 0;    // sample frames; 0: not known
};

// A stretch of one file.
struct TCuePiece {
    std::size_t File = 0;
    std::uint64_t First = 0, Count = 0; // in sample frames
    bool operator==(const TCuePiece&) const = default;
};

struct TCueCut {
    unsigned Number = 0;            // 0: the audio before track 1
    std::vector<TCuePiece> Pieces;  // in order; two where it spans a file's end
    TCueTrackFields Fields;
    std::uint64_t Samples() const;
};

struct TCuePlan {
    std::string Reason;             // empty when every track can be cut
    std::uint32_t SampleRate = 0;
    std::vector<TCueCut> Tracks;
    unsigned TrackTotal = 0;        // the sheet's audio tracks, track 0 not counted
    std::vector<std::string> Notes;
};

// The tracks, cut from the files in sheet order taken as one timeline: each
// runs from its INDEX 01 to the next one's, or to the end of the last file,
// so a pregap stays with the track before it. A frame is frame * rate / 75
// samples, rounded to the nearest. Audio before track 1 over 2 seconds is
// track 0; a shorter one is left out, with a note. Fails when the files'
// rates differ, a rate or a length is not known, an index lies past its
// file's end, or a track would be empty. `files` are the sheet's Files, in order.
TCuePlan PlanCueTracks(const TCueSheet& sheet, const std::vector<TCueFileInfo>& files);

// Characters a Windows file name cannot hold (\ / : * ? " < > | and control
// characters) and malformed UTF-8 become '_'; spaces around the stem and dots
// after it go; a reserved device name (CON, NUL, COM1...) gets a '_' after
// it; the stem is cut on a character boundary so that stem and `ending` are
// at most `maxUnits` UTF-16 units. Empty when not even one character fits.
std::string SafeFileName(std::string_view stem, std::string_view ending, std::size_t maxUnits);

// "NN - Title.mpc", or "NN.mpc" without a title, made safe as SafeFileName does.
std::string CueTrackFileName(const TCueCut& track, std::size_t maxUnits);

// The track's APEv2 text items from the sheet: Album, Album Artist, Artist
// (the track's performer, else the disc's), Title, Track "n/total", Disc,
// Year, Genre, Composer, ISRC; none for an empty field.
std::vector<TApeItem> CueTrackTags(const TCueSheet& sheet, const TCueCut& track, unsigned trackTotal);
