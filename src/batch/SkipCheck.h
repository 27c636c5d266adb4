#pragma once
#include "AlreadyConverted.h"
#include "BatchSystem.h"
#include "DropExpansion.h"
#include "Ledger.h"

#include <memory>
#include <string>

// Skip Files Already Converted, decided on the walk's thread: each file of
// the drop's job whose conversion the ledger records, or whose plain output
// name holds a whole output not older than it (DecideSkip), is marked
// skipped. Reads through the system's calls that are safe from work.
class TSkipCheck final : public IAlreadyConverted {
public:
    // `sameLength`: for each job, whether its switches keep an output as long as its source.
    TSkipCheck(IBatchSystem& system, std::shared_ptr<TLedgerAccess> ledger, std::string outputDir,
               bool encoderSameLength, bool decoderSameLength)
        : FSystem(system), FLedger(std::move(ledger)), FOutputDir(std::move(outputDir)),
          FSameLength{encoderSameLength, decoderSameLength}
    {
    }
    void Mark(TExpansion& drop, const std::function<bool()>& cancelled) override;

private:
    IBatchSystem& FSystem;
    std::shared_ptr<TLedgerAccess> FLedger;
    std::string FOutputDir;
    bool FSameLength[2]; // encoding, decoding
};

// Where a file of the drop goes before "(2)": beside it, or in the output
// folder's tree; a track, under its sheet's name for it.
std::string PlainOutput(const TDropFile& file, bool encoding, const std::string& outputDir);
