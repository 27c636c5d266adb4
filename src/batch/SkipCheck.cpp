/*
 * Marks the files of a drop that need no new conversion. For each file the job takes, Mark builds
 * a query from its source, its stamp and its plain output name, adds the ledger's entries, and
 * lets DecideSkip judge. DecideSkip looks at outputs through TOutputLook, which passes its
 * questions on to the batch system.
 */
#include "SkipCheck.h"
#include "Batch.h"
#include "OutputCheck.h"
#include "Sheets.h"
#include "ToolCommand.h"

namespace {

// What is at an output now, as the rule asks it of the system.
class TOutputLook final : public IOutputLook {
public:
    TOutputLook(IBatchSystem& system, const std::string& source, bool encoding, bool sameLength)
        : FSystem(system), FSource(source), FEncoding(encoding), FSameLength(sameLength)
    {
    }
    TFileStamp Stamp(const std::string& path) override { return FSystem.Stamp(path); }
    // CheckOutput gives a reason for a bad output, so empty text means whole. An output that does
    // not open is not whole; a source that does not open is passed as null, like no source.
    bool Whole(const std::string& path) override
    {
        const auto output = FSystem.OpenRead(path);
        const auto source = FSource.empty() ? nullptr : FSystem.OpenRead(FSource);
        return output && CheckOutput(source.get(), *output, FEncoding, FSameLength).empty();
    }

private:
    IBatchSystem& FSystem;
    std::string FSource; // what the output's length is checked against; empty: none
    bool FEncoding, FSameLength;
};

} // namespace

std::string PlainOutput(const TDropFile& file, bool encoding, const std::string& outputDir)
{
    std::string folder = outputDir;
    // The subfolder counts only under an output folder: "D:\Out" and "Album" give "D:\Out\Album",
    // while "D:\" gets no second backslash.
    if (!folder.empty() && !file.Subfolder.empty())
        folder += (folder.ends_with('\\') ? "" : "\\") + file.Subfolder;
    if (!file.Sheet)
        return OutputPathFor(file.Path, encoding ? "mpc" : "wav", folder);
    if (folder.empty())
        folder = ExtractFilePath(file.Path);
    // Tracks are only ever encoded, so the ending is fixed whatever `encoding` says. Track is an
    // index into the plan, and at() throws if it is out of range.
    return (folder.ends_with('\\') ? folder : folder + "\\") +
           TrackStem(file.Sheet->Plan.Tracks.at(file.Track)) + ".mpc";
}

void TSkipCheck::Mark(TExpansion& drop, const std::function<bool()>& cancelled)
{
    const TJob job = ChooseJob(drop);
    if (job == TJob::None)
        return;
    const bool encoding = job == TJob::Encode;
    // Without a ledger the entries stay empty, and the decision rests on the plain output.
    TLedger* ledger = FLedger ? FLedger->Get() : nullptr;
    for (TDropFile& file : drop.Files) {
        // Asked before each file; marks already made stay when the walk is cancelled.
        if (cancelled())
            return;
        if (!file.Refusal.empty() || !JobTakes(job, file.Path))
            continue;
        // A track is known by its image and its place in the sheet.
        TSkipQuery query;
        // Tracks of one sheet share this source, so query.Track has to tell them apart. It holds
        // the track's number in the sheet, not its index in the plan.
        query.Source = file.Sheet ? file.Sheet->Files.front() : file.Path;
        query.SourceStamp = FSystem.Stamp(query.Source);
        query.Encoding = encoding;
        if (file.Sheet)
            query.Track = {file.Sheet->Sheet, static_cast<int>(file.Sheet->Plan.Tracks.at(file.Track).Number)};
        query.PlainOutput = PlainOutput(file, encoding, FOutputDir);
        std::vector<TLedgerEntry> entries;
        if (ledger)
            entries = ledger->Lookup(query.Source, encoding, query.Track).Entries;
        // A track is only a part of its image, so its output's length cannot be checked against
        // the file: it gets no source and no length rule.
        TOutputLook look(FSystem, file.Sheet ? std::string() : file.Path, encoding,
                         FSameLength[encoding ? 0 : 1] && !file.Sheet);
        const TSkipDecision decision = DecideSkip(query, entries, look);
        if (decision.Skip) {
            file.Skipped = true;
            file.SkipOutput = decision.Output;
            file.SkipWhy = SkipReasonText(decision.Reason);
        }
    }
}
