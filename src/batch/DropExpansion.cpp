/*
 * Turns the paths of one drop into the flat, ordered list of files that the batch runs. ExpandDrop
 * feeds them to a single TWalk, which adds loose files directly and goes down folders recursively,
 * so that its record of files seen covers the whole drop. SplitSheets rewrites the list only once
 * the walk is over, because an image may stand before the sheet that names it. The optional marker
 * comes last and so sees single tracks. A cancelled expansion comes back marked as such, with no
 * files.
 */
#include "DropExpansion.h"
#include "Sheets.h"
#include "ToolCommand.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

using TIdentity = std::pair<std::uint64_t, std::uint64_t>;

// 0, 0 stands for an identity that could not be told, so two such entries must not be taken for
// the same one. One nonzero half is enough.
bool Known(const TEntryInfo& info) { return info.Volume != 0 || info.Index != 0; }

TDropFile Found(std::string path, std::string name, std::string subfolder)
{
    TDropFile file;
    file.Path = std::move(path);
    file.Name = std::move(name);
    file.Subfolder = std::move(subfolder);
    return file;
}

class TWalk {
public:
    TWalk(IFileTree& tree, const std::vector<std::string>& endings, const std::string& outputDir)
        : FTree(tree), FEndings(endings), FOutputDir(LowerCase(outputDir))
    {
        // InOutput looks for a backslash right after this prefix, so the prefix must not end in
        // one: "D:\Out\" is kept as "d:\out".
        while (!FOutputDir.empty() && FOutputDir.back() == '\\')
            FOutputDir.pop_back();
        // An output folder that is not there leaves FOutput at 0, 0. Folder asks Known before it
        // compares, so that value matches nothing.
        if (!outputDir.empty()) {
            const TEntryInfo out = tree.Info(outputDir);
            if (out.Kind == TEntryInfo::TKind::Folder && Known(out))
                FOutput = {out.Volume, out.Index};
        }
    }

    // A dropped folder in the output folder is as much a part of it as one met on the way.
    bool InOutput(const std::string& path) const
    {
        const std::string lower = LowerCase(path);
        // The character after the prefix decides: with "d:\out", the folder "d:\out\a" is inside,
        // but "d:\output2" is not, as a "p" follows. Without an output folder nothing is inside.
        return !FOutputDir.empty() && lower.starts_with(FOutputDir) &&
               (lower.size() == FOutputDir.size() || lower[FOutputDir.size()] == '\\');
    }

    void Loose(const std::string& path, const TEntryInfo& info)
    {
        // Unlike in Folder, the ending, Hidden and Link are not looked at here, and Subfolder
        // stays empty.
        TDropFile file;
        file.Path = path;
        file.Name = ExtractFileName(path);
        Add(std::move(file), info);
    }

    // `name` is what the folder's outputs go under; `below` its path below the dropped folder.
    void Folder(const std::string& path, const TEntryInfo& info, const std::string& name, const std::string& below)
    {
        if (FTree.Cancelled()) {
            FCancelled = true;
            return;
        }
        const TIdentity self{info.Volume, info.Index};
        // FPath holds only the folders above this one, so this cuts loops. A folder dropped twice
        // is walked twice, and Add drops its files the second time. Returning before the push
        // keeps FPath balanced.
        if (Known(info) && (self == FOutput || std::find(FPath.begin(), FPath.end(), self) != FPath.end()))
            return;
        FPath.push_back(self);
        std::vector<IFileTree::TChild> children = FTree.List(path);
        std::sort(children.begin(), children.end(),
                  [&](const auto& a, const auto& b) { return FTree.Before(a.Name, b.Name); });
        // A drive's root, "D:\", ends in a backslash already.
        const std::string folder = path.ends_with('\\') ? path : path + "\\";
        // For D:\Music dropped, CD1\a.wav in it gets the Name "CD1\a.wav" and the Subfolder
        // "Music\CD1": `below` leaves out the dropped folder, `name` begins with it.
        for (const auto& child : children)
            if (child.Info.Kind == TEntryInfo::TKind::File && !child.Info.Hidden && !child.Info.Link &&
                Converts(child.Name))
                Add(Found(folder + child.Name, below + child.Name, name), child.Info);
        for (const auto& child : children) {
            // Leaves the loop rather than the method, so that the pop below still runs while the
            // recursion unwinds.
            if (FCancelled)
                break;
            if (child.Info.Kind == TEntryInfo::TKind::Folder && !child.Info.Hidden && !child.Info.Link)
                Folder(folder + child.Name, child.Info, name + "\\" + child.Name, below + child.Name + "\\");
        }
        FPath.pop_back();
    }

    TExpansion Result;
    bool FCancelled = false;

private:
    bool Converts(const std::string& name) const
    {
        const std::string ext = LowerCase(ExtractFileExt(name));
        return std::find(FEndings.begin(), FEndings.end(), ext) != FEndings.end();
    }

    void Add(TDropFile file, const TEntryInfo& info)
    {
        // Two names of one file (a hard link, or the same file reached twice) run once.
        const bool fresh = Known(info) ? FSeen.insert({info.Volume, info.Index}).second
                                       : FSeenNames.insert(LowerCase(file.Path)).second;
        if (fresh)
            Result.Files.push_back(std::move(file));
    }

    // The tree and the endings are held by reference and must outlive the walk.
    IFileTree& FTree;
    const std::vector<std::string>& FEndings;
    std::string FOutputDir;
    TIdentity FOutput{0, 0};
    std::vector<TIdentity> FPath; // the folders being walked, outermost first
    std::set<TIdentity> FSeen;
    std::set<std::string> FSeenNames;
};

// What a dropped folder's outputs go under: its name, or a drive's letter.
std::string FolderName(const std::string& path)
{
    std::string trimmed = path;
    // "D:\" becomes "D:" and then "D", since a folder's name cannot hold a colon; "D:\Music\"
    // gives "Music". The size check keeps a lone backslash from being trimmed to nothing.
    while (trimmed.size() > 1 && trimmed.back() == '\\')
        trimmed.pop_back();
    if (trimmed.size() == 2 && trimmed[1] == ':')
        return trimmed.substr(0, 1);
    const std::string name = ExtractFileName(trimmed);
    return name.empty() ? trimmed : name;
}

// Each sheet in its place by its tracks, and the files the sheets name left
// out wherever they were found: they are taken through their sheets only.
void SplitSheets(IFileTree& tree, std::vector<TDropFile>& files, const std::vector<std::string>& imageEndings)
{
    // Pairs of a sheet's index in `files` and what was read from it. The indexes ascend, so one
    // iterator can follow the second loop.
    std::vector<std::pair<std::size_t, TSheetRead>> sheets;
    std::set<std::string> named;
    for (std::size_t i = 0; i < files.size() && !tree.Cancelled(); ++i) {
        if (files[i].Sheet || LowerCase(ExtractFileExt(files[i].Path)) != ".cue")
            continue;
        TSheetRead read = ReadSheet(tree, files[i].Path, imageEndings);
        // Collected whether or not the sheet turns out usable: files named by a refused sheet are
        // left out too.
        for (const std::string& file : read.Named)
            named.insert(LowerCase(file));
        sheets.emplace_back(i, std::move(read));
    }
    if (sheets.empty())
        return;
    std::vector<TDropFile> split;
    auto sheet = sheets.begin();
    for (std::size_t i = 0; i < files.size(); ++i) {
        TDropFile& file = files[i];
        if (sheet == sheets.end() || sheet->first != i) {
            if (!named.count(LowerCase(file.Path)))
                split.push_back(std::move(file));
            continue;
        }
        // Moves on to the next sheet before any branch below can leave this round.
        const TSheetRead& read = (sheet++)->second;
        if (!read.Image) {
            file.Refusal = read.Reason;
            split.push_back(std::move(file));
            continue;
        }
        const auto& tracks = read.Image->Plan.Tracks;
        for (std::size_t track = 0; track < tracks.size(); ++track) {
            // A copy, not a move: each track starts from the same entry, and all share one image
            // through the pointer.
            TDropFile part = file;
            part.Name = file.Name + ": " + TrackStem(tracks[track]);
            part.Sheet = read.Image;
            part.Track = track;
            split.push_back(std::move(part));
        }
    }
    files = std::move(split);
}

} // namespace

TExpansion ExpandDrop(IFileTree& tree, const std::vector<std::string>& dropped, const std::string& outputDir,
                      const std::vector<std::string>& endings, const std::vector<std::string>& imageEndings,
                      IAlreadyConverted* converted)
{
    TWalk walk(tree, endings, outputDir);
    for (const std::string& path : dropped) {
        if (walk.FCancelled || tree.Cancelled()) {
            walk.FCancelled = true;
            break;
        }
        const TEntryInfo info = tree.Info(path);
        if (info.Kind == TEntryInfo::TKind::File) {
            walk.Loose(path, info);
        } else if (info.Kind == TEntryInfo::TKind::Folder) {
            // Set even when the folder is then left out as output, so the job is still chosen by
            // the rule for folders.
            walk.Result.HasFolder = true;
            if (!walk.InOutput(path))
                walk.Folder(path, info, FolderName(path), "");
        }
    }
    if (!walk.FCancelled && !imageEndings.empty())
        SplitSheets(tree, walk.Result.Files, imageEndings);
    if (!walk.FCancelled && converted)
        converted->Mark(walk.Result, [&] { return tree.Cancelled(); });
    // The tree is asked once more because a cancel during SplitSheets or Mark does not reach
    // FCancelled.
    walk.Result.Cancelled = walk.FCancelled || tree.Cancelled();
    if (walk.Result.Cancelled)
        walk.Result.Files.clear();
    // A member is not moved from implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(walk.Result);
}
