#pragma once
#include "BatchSystem.h"
#include "Sources.h"

#include <memory>
#include <string>
#include <vector>

// The names one tool run works with. Nothing existing is ever written
// over, and the tools, which read their command line in the system's ANSI
// code page and know no long paths, get names they can take: a path they
// cannot take reaches them as its short form where that fits, else through
// a temporary plain-ASCII hard link (or, on a volume without hard links, a
// copy) in its own folder or a folder of ours on the same volume. An output
// they cannot take is written under such a name and moved to its own after.
// Every name the run writes is reserved until the run is finished, so that
// neither another run nor another copy of the program picks it meanwhile.
struct TRunPlan {
    bool Ready = false;      // false: the tool could not be given these files
    std::string Reason;      // why not, when it is known
    std::string Output;      // where the result ends up: a name that was free
    std::string ToolInput;   // what the tool is told to read
    std::string ToolOutput;  // what it is told to write (Output, or a temporary name)
    std::string Link;        // a temporary second name of the input, to remove
    std::string Copy;        // a temporary copy of the input to make first, and remove
    std::string Wav;         // the decoded source, when the source is compressed
    std::string Prepared;    // a WAV made for the encoder, when it takes neither the source nor its decoded WAV
    std::vector<std::string> Temporaries; // more names to remove at the end: the pieces' links and WAVs
    std::vector<std::string> Made;        // the second names planning itself made
    std::vector<std::unique_ptr<IReservation>> Reservations;
};

// `output` is where the result would go; a taken name moves on to "name (2).ext".
// With `decodeFirst`, a temporary WAV beside the output is planned for the
// decoded source; with `prepare`, one for the WAV made for the encoder,
// which then never reads the input itself.
TRunPlan PlanRun(IBatchSystem& system, const std::string& input, const std::string& output, bool decodeFirst = false,
                 bool prepare = false);

// A stretch of a file that a run reads, where it is not the whole of one
// source: a track of an album image is one or two. A compressed one is
// decoded first, by its own program, into a WAV of just those frames.
struct TRunPiece {
    std::string Path; // what holds its samples: the file, then the WAV decoded from it
    TSourceKind Kind = TSourceKind::Wav; // of Path
    std::uint64_t First = 0, Count = 0; // in sample frames of Path
    std::string ToolName; // the file as its decoder program can be given it
    std::string Wav;      // where that program writes it
};

// The names of a run over pieces, into `output`: the encoder reads a WAV
// prepared from them (the plan's Prepared), never the pieces themselves.
// With `stream`, there is no output: the pieces are decoded, or prepared as
// one stream, for the runs of an album image's tracks, beside `output`.
TRunPlan PlanPieces(IBatchSystem& system, std::vector<TRunPiece>& pieces, const std::string& output,
                    bool stream = false);

// After the run: a good result gets its real name, a failed run's new output
// is removed, the temporary names go. Returns whether the result is in place.
bool FinishRun(IBatchSystem& system, TRunPlan& plan, bool succeeded);

// A plan whose run never started: the second names it made go, and its
// names are free again. Nothing else is touched: whatever lies under its
// other names now was not written by its run.
void DropPlan(IBatchSystem& system, TRunPlan& plan);
