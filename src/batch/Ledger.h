#pragma once
#include "AlreadyConverted.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* kLedgerFileName = "Quorvane.db";
// How long a call waits for another connection's lock before it gives up.
inline constexpr int kLedgerBusyMilliseconds = 300;
// PRAGMA user_version of the schema this program reads and writes.
inline constexpr int kLedgerSchemaVersion = 1;

struct TLedgerStatus {
    enum class TKind { Done, Busy, Failed };
    TKind Kind = TKind::Done;
    std::string Error; // SQLite's words, when not done
};

struct TLedgerLookup {
    TLedgerStatus Status;
    std::vector<TLedgerEntry> Entries; // newest first
};

// The ledger of conversions: a small SQLite file kept across runs and shared
// by copies of the program running at once. One object serves every thread:
// its calls run one at a time on its one connection; other objects on the
// same file, in this copy or another, are kept apart by SQLite's locks. A
// call that still finds the file locked after kLedgerBusyMilliseconds gives
// up with Busy. The file is in WAL mode where that works, else in SQLite's
// rollback journal. Paths compare by PathKey.
class TLedger {
public:
    // Null, with SQLite's words in `error`, when the file cannot be opened, is
    // no database or a damaged one, or was made by a later program: the
    // program then goes on without a ledger. `path` is UTF-8.
    static std::unique_ptr<TLedger> Open(const std::string& path, std::string& error);
    ~TLedger();
    TLedger(const TLedger&) = delete;
    TLedger& operator=(const TLedger&) = delete;

    // One transaction. An entry of the same source, job and track whose output
    // lies in the same folder is replaced (the source converted there again);
    // one whose output lies elsewhere is kept beside it.
    TLedgerStatus Record(const TLedgerEntry& entry);
    // The entries of the source for the job and track, in any folder.
    TLedgerLookup Lookup(const std::string& source, bool encoding, const TTrackKey& track);

    bool Wal() const;

private:
    struct TImpl;
    // Only Open makes one.
    struct TPassKey {
        explicit TPassKey() = default;
    };

public:
    TLedger(TPassKey, std::unique_ptr<TImpl> impl);

private:
    std::unique_ptr<TImpl> FImpl;
};

// The ledger at a path, opened at its first use, on whichever thread that
// is: the walk's, or a worker's. One for the program, shared by its users.
class TLedgerAccess {
public:
    explicit TLedgerAccess(std::string path) : FPath(std::move(path)) {}
    // Null when there is no ledger (Error() says why); tried once.
    TLedger* Get();
    std::string Error();

private:
    std::mutex FLock;
    std::string FPath;
    bool FTried = false;
    std::unique_ptr<TLedger> FLedger;
    std::string FError;
};
