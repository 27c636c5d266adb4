#pragma once
#include "formats/ByteSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TSheetImage; // Sheets.h

// One file of a drop, as the batch takes it.
struct TDropFile {
    std::string Path;
    std::string Name;      // as the report names it: the file's name, or its path below the dropped folder
    std::string Subfolder; // below the output folder: "" for a loose file, "D\sub" inside a dropped folder D
    // A track of an album image: Path is its cue sheet, Track its index among the sheet's.
    std::shared_ptr<const TSheetImage> Sheet;
    std::size_t Track = 0;
    std::string Refusal; // why nothing runs for it: a sheet that cannot be used
    // Converted already (Skip Files Already Converted): nothing runs for it.
    bool Skipped = false;
    std::string SkipOutput; // the output it has
    std::string SkipWhy;    // the rule's words, for the log
};

// A file or folder as the walk sees it.
struct TEntryInfo {
    enum class TKind { Missing, File, Folder };
    TKind Kind = TKind::Missing;
    bool Hidden = false; // hidden or system
    bool Link = false;   // a reparse point: a junction or a symbolic link
    std::uint64_t Volume = 0, Index = 0; // what it is, whatever its name: 0, 0 when unknown
};

// The file system, to the walk. Called from a thread of its own.
class IFileTree {
public:
    virtual ~IFileTree() = default;
    virtual TEntryInfo Info(const std::string& path) = 0;
    struct TChild {
        std::string Name;
        TEntryInfo Info;
    };
    virtual std::vector<TChild> List(const std::string& folder) = 0;
    // The order in which Explorer shows names ("2 b" before "10 c").
    virtual bool Before(const std::string& a, const std::string& b) = 0;
    virtual bool Cancelled() = 0;
    // For the cue sheets of the drop and the headers of the files they name.
    virtual std::unique_ptr<IByteSource> Open(const std::string& path) = 0;
    // Text in the system's ANSI code page, as UTF-8 (older rippers' sheets).
    virtual std::string FromCodePage(std::string_view bytes) = 0;
};

struct TExpansion {
    std::vector<TDropFile> Files; // in the order they run
    bool HasFolder = false;       // a folder was dropped: the job is decided otherwise
    bool Cancelled = false;
};

// Marks the files of a walked drop that are converted already (Skip Files
// Already Converted), on the walk's thread, once the job can be told.
class IAlreadyConverted {
public:
    virtual ~IAlreadyConverted() = default;
    virtual void Mark(TExpansion& drop, const std::function<bool()>& cancelled) = 0;
};

// Replaces each dropped folder by the files in it and its subfolders whose
// ending is in `endings` (lower case, with the period): a folder's files
// before its subfolders, names in Explorer's order, each folder's files where
// the folder stood. Hidden and system entries inside folders are skipped, as
// are links, a folder already on the path walked, and the output folder with
// everything in it. A file reached twice runs once, at its first place.
// Dropped files are kept whatever their ending; dropped names that are not
// there are left out. Then each cue sheet among them stands for its tracks,
// in its place (or for one file that fails, when it cannot be used), and the
// files the drop's sheets name (of `imageEndings`) are left out.
// Last, `converted` (when given) marks the files converted already.
TExpansion ExpandDrop(IFileTree& tree, const std::vector<std::string>& dropped, const std::string& outputDir,
                      const std::vector<std::string>& endings, const std::vector<std::string>& imageEndings = {},
                      IAlreadyConverted* converted = nullptr);
