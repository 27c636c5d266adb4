/*
 * Turns a cue sheet into an album image that its tracks' runs can share. ReadSheet parses the
 * text, finds the files it names, reads their headers, and has the tracks cut from the lengths
 * found there. The first step to fail puts its reason in the result and returns without an image.
 * TrackStem names a cut track.
 */
#include "Sheets.h"
#include "ToolCommand.h"

namespace {

// Within the longest path component, with room for the " (2)" of a name that is taken.
constexpr std::size_t kMaxNameUnits = 240;

} // namespace

TSheetRead ReadSheet(IFileTree& tree, const std::string& path, const std::vector<std::string>& imageEndings)
{
    TSheetRead read;
    const auto source = tree.Open(path);
    if (!source) {
        read.Reason = "it could not be read";
        return read;
    }
    if (source->Size() > kMaxCueSheetBytes) {
        read.Reason = "larger than 1 MB";
        return read;
    }
    // The limit above keeps this allocation small. An empty sheet skips the read and goes to the
    // parser as empty text.
    std::string bytes(static_cast<std::size_t>(source->Size()), '\0');
    if (!bytes.empty() && !source->ReadAt(0, bytes.data(), bytes.size())) {
        read.Reason = "it could not be read";
        return read;
    }
    TCueRead cue = ReadCueSheet(bytes, [&](std::string_view text) { return tree.FromCodePage(text); });
    if (!cue.Reason.empty()) {
        read.Reason = cue.Reason;
        return read;
    }
    const TCueFiles files = ResolveCueFiles(cue.Sheet, path, imageEndings, [&](const std::string& file) {
        return tree.Info(file).Kind == TEntryInfo::TKind::File;
    });
    // Set before the reason is looked at, so a sheet refused from here on still tells which files
    // it leads to.
    read.Named = files.Paths;
    if (!files.Reason.empty()) {
        read.Reason = files.Reason;
        return read;
    }
    auto image = std::make_shared<TSheetImage>();
    std::vector<TCueFileInfo> infos;
    for (const std::string& file : files.Paths) {
        const TSourceKind kind = SourceKind(file);
        TSourceInfo info;
        // A file that does not open leaves Read false and gets the same reason as a bad header.
        if (const auto header = tree.Open(file))
            info = ReadSource(kind, *header);
        if (!info.Read) {
            read.Reason = "\"" + ExtractFileName(file) + "\" could not be read";
            return read;
        }
        // Zero channels means no file has been taken yet. A stereo file followed by a mono one is
        // refused here.
        if (image->Channels && info.Channels != image->Channels) {
            read.Reason = "its files differ in their channels";
            return read;
        }
        image->Channels = info.Channels;
        // Kinds and FileSamples grow in the order of files.Paths, so one index serves them and
        // Files.
        image->Kinds.push_back(kind);
        image->FileSamples.push_back(info.Samples);
        infos.push_back({file, info.SampleRate, info.Samples});
    }
    image->Plan = PlanCueTracks(cue.Sheet, infos);
    if (!image->Plan.Reason.empty()) {
        read.Reason = image->Plan.Reason;
        return read;
    }
    if (std::string refusal = SourceRefusal(image->Plan.SampleRate, image->Channels); !refusal.empty()) {
        read.Reason = refusal;
        return read;
    }
    image->Sheet = path;
    image->Files = files.Paths;
    image->SampleRate = image->Plan.SampleRate;
    image->Notes = cue.Sheet.Notes;
    image->Notes.insert(image->Notes.end(), image->Plan.Notes.begin(), image->Plan.Notes.end());
    // Moved only now: the plan and the notes above still read cue.Sheet.
    image->Cue = std::move(cue.Sheet);
    read.Image = std::move(image);
    return read;
}

std::string TrackStem(const TCueCut& track)
{
    std::string name = CueTrackFileName(track, kMaxNameUnits);
    // Takes off a four-character extension, which PlainOutput puts back: "02 - Title.mpc" gives
    // "02 - Title".
    if (name.size() >= 4)
        name.resize(name.size() - 4);
    return name;
}
