/*
 * Decides whether a track needs converting again, and words the reason. DecideSkip first searches
 * the ledger entries for the same source, track, encoding and output folder, and turns to the
 * plain output on disk only when none matches. Names are compared through PathKey, which folds
 * case and separators so that spellings of one Windows path agree. Disk state comes in through the
 * query's source stamp and the IOutputLook, so the decision itself keeps no state between calls.
 */
#include "AlreadyConverted.h"
#include "ToolCommand.h"
#include "Utf8.h"

#include <optional>

namespace {

// The upper case of a letter whose case Windows maps one to one; else the letter itself.
char32_t UpperLetter(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) // à .. þ, not ÷
        return c - 0x20;
    if (c == 0xFF) // ÿ
        return 0x178;
    // Latin Extended-A pairs its letters: upper case first.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c & ~char32_t{1};
    // In these two ranges the upper case is the odd code: U+017A becomes U+0179, while U+0179
    // stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : c - 1;
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3C9)) // α .. ω, not ς
        return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) // а .. я
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) // ѐ .. џ
        return c - 0x50;
    // Letters without a one-to-one partner in their block, such as U+0131 or U+017F, end here
    // unchanged.
    return c;
}

bool SameTrack(const TTrackKey& a, const TTrackKey& b)
{
    return a.Track == b.Track && PathKey(a.Sheet) == PathKey(b.Sheet);
}

TSkipDecision Convert(TSkipReason reason)
{
    return {false, reason, {}};
}

} // namespace

std::string PathKey(const std::string& path)
{
    std::string key;
    key.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        char32_t c;
        const std::size_t length = DecodeUtf8(path, at, c);
        // Bytes that don't decode go into the key as they are, one at a time, so the loop still
        // advances and differing malformed names stay different.
        if (length == 0) {
            key += path[at++];
            continue;
        }
        at += length;
        if (c == U'/')
            c = U'\\';
        // A UNC name or a \\?\ path begins with two; elsewhere a doubled one names the same file.
        if (c == U'\\' && key.size() >= 2 && key.back() == '\\')
            continue;
        AppendUtf8(key, UpperLetter(c));
    }
    return key;
}

TSkipDecision DecideSkip(const TSkipQuery& query, const std::vector<TLedgerEntry>& entries, IOutputLook& look)
{
    if (!query.SourceStamp.Exists)
        return Convert(TSkipReason::SourceMissing);

    const std::string sourceKey = PathKey(query.Source);
    // Only the folder is compared, so an entry whose output got another file name there still
    // matches.
    const std::string folderKey = PathKey(ExtractFilePath(query.PlainOutput));
    bool counted = false;
    std::optional<TSkipReason> matchedButUnfit; // the newest entry of the source as it is
    for (const TLedgerEntry& entry : entries) {
        if (entry.Encoding != query.Encoding || PathKey(entry.Source) != sourceKey ||
            !SameTrack(entry.Track, query.Track) || PathKey(ExtractFilePath(entry.Output)) != folderKey)
            continue;
        // Set before the stamps are compared, so that a changed source can be told from one never
        // converted.
        counted = true;
        if (entry.SourceSize != query.SourceStamp.Size || entry.SourceWriteTime != query.SourceStamp.WriteTime)
            continue;
        const TFileStamp output = look.Stamp(entry.Output);
        TSkipReason unfit;
        if (!output.Exists)
            unfit = TSkipReason::OutputGone;
        else if (output.Size != entry.OutputSize)
            unfit = TSkipReason::OutputSizeChanged;
        else if (!look.Whole(entry.Output))
            unfit = TSkipReason::OutputNotWhole;
        else
            return {true, TSkipReason::InLedger, entry.Output};
        // Only the first unfit match sets the reason, which makes it the newest only if the
        // entries come newest first. The loop goes on, as a later entry may still have a whole
        // output.
        if (!matchedButUnfit)
            matchedButUnfit = unfit;
    }
    if (matchedButUnfit)
        return Convert(*matchedButUnfit);
    // Returning here keeps the date test below from accepting a stale output when the source was
    // replaced by a different file with an older write time.
    if (counted)
        return Convert(TSkipReason::SourceChanged);

    const TFileStamp plain = look.Stamp(query.PlainOutput);
    if (!plain.Exists)
        return Convert(TSkipReason::NotConverted);
    // Equal write times pass.
    if (plain.WriteTime < query.SourceStamp.WriteTime)
        return Convert(TSkipReason::PlainOutputOlder);
    if (!look.Whole(query.PlainOutput))
        return Convert(TSkipReason::PlainOutputNotWhole);
    return {true, TSkipReason::PlainOutputWhole, query.PlainOutput};
}

const char* SkipReasonText(TSkipReason reason)
{
    switch (reason) {
    case TSkipReason::InLedger: return "converted before, as the ledger records";
    case TSkipReason::PlainOutputWhole: return "a whole output newer than the source is there";
    case TSkipReason::SourceMissing: return "the source is not there";
    case TSkipReason::NotConverted: return "not converted before";
    case TSkipReason::PlainOutputOlder: return "the output there is older than the source";
    case TSkipReason::PlainOutputNotWhole: return "the output there is not whole";
    case TSkipReason::SourceChanged: return "the source changed since it was converted";
    case TSkipReason::OutputGone: return "its output is gone";
    case TSkipReason::OutputSizeChanged: return "its output's size changed";
    case TSkipReason::OutputNotWhole: return "its output is not whole";
    }
    return "";
}
