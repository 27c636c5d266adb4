#pragma once
#include "BatchSystem.h"

#include <cstdint>
#include <string>
#include <vector>

// What tells a file already converted (Skip Files Already Converted): an
// entry of the ledger of conversions, the key its paths are compared by, and
// the rule that decides. Paths are UTF-8 text with backslashes.

// A track of an album image that its cue sheet splits; empty for a plain file.
struct TTrackKey {
    std::string Sheet; // the cue sheet's full path
    int Track = 0;
};

// One conversion that succeeded, as the ledger keeps it.
struct TLedgerEntry {
    std::string Source; // full path, as given
    std::uint64_t SourceSize = 0;
    std::uint64_t SourceWriteTime = 0;
    bool Encoding = true; // the job: encode, or decode
    TTrackKey Track;
    std::string Output; // full path, as given
    std::uint64_t OutputSize = 0;
};

// `path` as Windows compares paths: letters in upper case (ASCII, Latin-1,
// Latin Extended-A, basic Greek and Cyrillic), '/' as '\', runs of '\' as one
// (but a leading "\\"). Letters with no one-to-one upper case (ß, ı, ſ, µ, ς)
// are kept as they are: a name taken for another only converts again, never
// skips. Bytes that are no UTF-8 are kept as they are.
std::string PathKey(const std::string& path);

// What is at a path now, as the rule needs it.
class IOutputLook {
public:
    virtual ~IOutputLook() = default;
    virtual TFileStamp Stamp(const std::string& path) = 0;
    // A whole file of the job's output kind, by the program's completeness
    // check (CheckOutput, against the source where it can be read). Asked
    // only of a file that is there with the size the rule wants.
    virtual bool Whole(const std::string& path) = 0;
};

struct TSkipQuery {
    std::string Source;
    TFileStamp SourceStamp; // the source now
    bool Encoding = true;
    TTrackKey Track;
    // The name the program would give the output before "(2)": beside the
    // source, or in the output folder's tree.
    std::string PlainOutput;
};

enum class TSkipReason {
    InLedger,            // skip: the ledger's output is there, whole, of its recorded size
    PlainOutputWhole,    // skip: no entry; the plain name holds a whole output not older than the source
    SourceMissing,       // convert (and fail, as without the option)
    NotConverted,        // convert: no entry, nothing at the plain name
    PlainOutputOlder,    // convert: no entry; what is at the plain name is older than the source
    PlainOutputNotWhole, // convert: no entry; what is at the plain name is not a whole output
    SourceChanged,       // convert: the ledger has the source with another size or write time
    OutputGone,          // convert: the ledger's output is not there
    OutputSizeChanged,   // convert: the ledger's output has another size
    OutputNotWhole,      // convert: the ledger's output is not whole
};

struct TSkipDecision {
    bool Skip = false;
    TSkipReason Reason = TSkipReason::NotConverted;
    std::string Output; // when skipped: the output found
};

// Whether the file is converted already. `entries` are the ledger's for the
// source (newest first, as Lookup gives them; none when there is no ledger);
// only those of the query's job and track whose output lies in the plain
// output's folder count, so that a new output folder gets its own outputs.
// A counted entry of the source as it is now decides; one of the source as
// it was (SourceChanged) decides too, even against a whole newer file at the
// plain name: the ledger saw the file that was converted, while a name and a
// date are a guess (a source replaced by an older file or by a copy that
// keeps its date, an output touched or copied since). Only without a counted
// entry does the plain name decide.
TSkipDecision DecideSkip(const TSkipQuery& query, const std::vector<TLedgerEntry>& entries, IOutputLook& look);

// Why, in a few words, for the log.
const char* SkipReasonText(TSkipReason reason);
