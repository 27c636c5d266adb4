#pragma once
#include "LiveGain.h"
#include "Run.h"
#include "audio/MpcAnalysis.h"
#include "audio/Prepare.h"
#include "formats/Mpc.h"

#include <memory>
#include <string>

// The steps a run is made of, in the order they run:
//   copy in      a source the tools cannot name, copied where they can
//   decode       a compressed source's own decoder program writes a WAV
//   prepare      that WAV, or a WAV source, made one the encoder takes
//   tool         the encoder or the decoder
//   check        the output whole and as long as its source, tagged, named
//   analyse      with ReplayGain, the output's loudness, for its album's gain
//   recycle      the source to the bin, when it is the run's to recycle

// Copies the source to the plan's copy, on the pool.
class TCopyInStep final : public IStep {
public:
    const char* Name() const override { return "copy in"; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;
    std::string Writes(const TRunState& run) const override { return run.Plan.Copy; }

private:
    std::shared_ptr<bool> FCopied;
};

// Runs a compressed source's decoder program into the plan's WAV, which
// must then be whole and as long as the source says; or, for a piece of an
// album image, just that piece into the piece's WAV.
class TDecodeStep final : public IStep {
public:
    static constexpr std::size_t kWhole = std::size_t(-1);
    explicit TDecodeStep(std::string program, std::size_t piece = kWhole)
        : FProgram(std::move(program)), FPiece(piece)
    {
    }
    const char* Name() const override { return "decode"; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;
    std::string Writes(const TRunState& run) const override
    {
        return FPiece == kWhole ? run.Plan.Wav : run.Pieces[FPiece].Wav;
    }

private:
    std::string FProgram;
    std::size_t FPiece;
};

// Gives the encoder a WAV it takes: one it takes goes as it is; a decoded
// one whose only fault is its header gets a plain header in place; any other
// is converted into the plan's prepared WAV (another rate, stereo, 24 bits),
// on the pool.
class TPrepareStep final : public IStep {
public:
    const char* Name() const override { return "prepare"; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;
    std::string Writes(const TRunState& run) const override;

    struct TResult {
        bool HeaderOnly = false;
        bool HeaderWritten = false;
        TPrepared Prepared;
    };

private:
    TStepStart StartPieces(TRunState& run, IBatchSystem& system);
    std::shared_ptr<TResult> FResult;
};

// The encoder or the decoder, on what the run gives it to read. The
// encoder's progress comes from its reports, or, when it is not to report
// (runs at once: each would wait for the one before to find its window),
// from the audio packets of the stream it writes.
// With `analyse` (its album gets gain), its output is analysed as it is
// written, from the encoder's start.
class TToolStep final : public IStep {
public:
    TToolStep(std::string program, bool encoder, bool analyse = false)
        : FProgram(std::move(program)), FEncoder(encoder), FAnalyse(analyse)
    {
    }
    ~TToolStep() override;
    TToolStep(const TToolStep&) = delete;
    TToolStep& operator=(const TToolStep&) = delete;
    const char* Name() const override { return "tool"; }
    bool NeedsDispatcher(const IStepHost& host) const override { return FEncoder && host.ToolReports(); }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;
    void Message(TRunState& run, IStepHost& host, const std::string& text) override;
    bool Polls() const override { return FEncoder && !FReports; }
    void Poll(TRunState& run, IStepHost& host) override;
    std::string Writes(const TRunState& run) const override { return run.Plan.ToolOutput; }

private:
    void EndFollowing();

    std::string FProgram;
    bool FEncoder;
    bool FAnalyse;
    std::shared_ptr<TLiveGain> FLive;
    bool FReports = false; // it was started to report
    bool FStarted = false; // its encoder has said so
    bool FMixed = false;   // reports of two encoders came to its window
    TMpcProgress FProgress;
};

// On the pool: the output must be whole and as long as what the tool read
// (unless its switches change the length);
// the source's tags and pictures go onto the MPC, which is checked again.
// Then the output gets its own name.
class TCheckStep final : public IStep {
public:
    const char* Name() const override { return "check"; }
    bool HoldsSlot() const override { return false; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;
    std::string Writes(const TRunState& run) const override { return run.Plan.ToolOutput; }

    struct TResult {
        std::string Reason = "its output could not be checked"; // until the work says otherwise
        std::vector<std::string> Notes; // each to follow the file's name
    };

private:
    std::shared_ptr<TResult> FResult;
};

// An MPC's loudness measured on the pool; until the work says otherwise,
// the result is a refusal.
struct TAnalysisWork {
    TWorkId Id = 0;
    std::shared_ptr<TMpcAnalysis> Result;
};
// With `live`, its figures once it is done, where the finished file holds them.
TAnalysisWork StartAnalysis(IBatchSystem& system, const std::string& output,
                            std::shared_ptr<TLiveGain> live = nullptr);

// On the pool: the placed output decoded and its loudness measured, for its
// album's gain. It fails no run: an output it cannot take gets no gain.
class TAnalyseStep final : public IStep {
public:
    const char* Name() const override { return "analyse"; }
    bool HoldsSlot() const override { return false; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState& run, IStepHost& host, const TExitResult& exit) override;

private:
    std::shared_ptr<TMpcAnalysis> FResult;
};

// The source goes to the bin, unless the option is off or Cancel came.
class TRecycleStep final : public IStep {
public:
    const char* Name() const override { return "recycle"; }
    bool HoldsSlot() const override { return false; }
    TStepStart Start(TRunState& run, IStepHost& host) override;
    bool Ended(TRunState&, IStepHost&, const TExitResult&) override { return true; }
};

// Why a program's end fails its step, or empty: it ended by itself with 0.
std::string ExitReason(const std::string& program, const TExitResult& exit);

