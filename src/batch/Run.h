#pragma once
#include "../options/Options.h"
#include "BatchSystem.h"
#include "RunPlan.h"
#include "Sources.h"
#include "audio/ReplayGain.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TLiveGain;

// One file's run, as its steps see it: what it converts, the names it
// works with, and how it is going.
struct TRunState {
    int Number = 0; // in the batch, from 1
    bool Encoding = true;
    std::string Input; // the source
    std::string Name;  // as the report names it
    TRunPlan Plan;
    TSourceKind Kind = TSourceKind::Wav;
    TSourceInfo Source; // what its header says
    std::string ToolReads; // what the encoder or decoder is given: the input, or a WAV made for it
    std::string Switches;  // what its tool was started with
    // A track's stretches of its album image (or a run that makes the image's
    // stream); empty for a whole file, which is Input.
    std::vector<TRunPiece> Pieces;
    std::string TagSource;           // whose tags the output gets: the input, or a track's image
    std::vector<TApeItem> OwnTags;   // a track's from its sheet, over its image's
    int Percent = -1;      // its tool's own progress, when it reports it
    bool Cancelled = false; // in progress at Cancel: its source stays
    bool Stopped = false;   // by Stop Runs Now or a full disk: it fails
    bool Placed = false;    // its output has its own name
    std::string Reason;     // why it failed
    std::vector<std::string> Notes; // for the report, when it is done
    // With ReplayGain: its output's loudness once analysed, or why it has none.
    std::optional<TLoudness> Loudness;
    std::string GainRefusal;
    std::uint32_t GainRate = 0; // its output's, as the analysis read it
    std::shared_ptr<TLiveGain> LiveGain; // its output analysed as the encoder wrote it
};

// What a step may use of the batch.
class IStepHost {
public:
    virtual ~IStepHost() = default;
    virtual IBatchSystem& System() = 0;
    virtual const TOptions& Options() const = 0;
    // The source goes to the recycle bin; whatever stops it becomes a note.
    virtual void Recycle(const std::string& path, const std::string& name) = 0;
    // Whether the encoder is to report to the dispatcher: one run at a
    // time, while the batch's encoder has been heard from.
    virtual bool ToolReports() const = 0;
};

// What a step started: a program or work on the pool, whose end comes back
// to Ended. Neither: it ended there and then, failed if the run has a reason.
struct TStepStart {
    TProcessId Process = 0;
    TWorkId Work = 0;
    bool Again = false; // its program could not be asked for: the batch may try again
};

// One step of a run: copy in, decode, prepare, encode, check and tag,
// analyse, recycle. A step keeps its own state; the batch starts the steps
// in their order, gives them their slot and the dispatcher, and watches the disk.
class IStep {
public:
    virtual ~IStep() = default;
    virtual const char* Name() const = 0;
    // The steps up to the tool's take one of the runs at once; those after
    // it are quick work on the pool, beside the next run's tool.
    virtual bool HoldsSlot() const { return true; }
    // The encoder reports to a window it finds by title at its start.
    virtual bool NeedsDispatcher(const IStepHost&) const { return false; }
    virtual TStepStart Start(TRunState& run, IStepHost& host) = 0;
    // Its program or work has ended (`exit` is a program's); false: the run
    // fails, with a reason.
    virtual bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) = 0;
    // A report of its program's.
    virtual void Message(TRunState&, IStepHost&, const std::string&) {}
    // While it runs: whether it follows its progress by looking (Poll, now
    // and then), rather than by its program's reports.
    virtual bool Polls() const { return false; }
    virtual void Poll(TRunState&, IStepHost&) {}
    // The file it writes meanwhile, watched for a full disk; empty: none.
    virtual std::string Writes(const TRunState&) const { return {}; }
};
