#include "Ledger.h"
#include "ToolCommand.h"

#include <sqlite3.h>

#include <mutex>

namespace {

struct TCloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// A statement kept for reuse ends every call reset, so that no read
// transaction outlives the call and holds off other copies' writes.
class TResetOnExit {
public:
    explicit TResetOnExit(sqlite3_stmt* statement) : FStatement(statement) {}
    ~TResetOnExit()
    {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    TResetOnExit(const TResetOnExit&) = delete;
    TResetOnExit& operator=(const TResetOnExit&) = delete;

private:
    sqlite3_stmt* FStatement;
};

// The key columns come first: one row per source, job, track and output folder.
// output_key is kept for a later schema that looks conversions up by their output.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS conversions ("
    " source_key TEXT NOT NULL,"
    " job TEXT NOT NULL CHECK (job IN ('encode', 'decode')),"
    " sheet_key TEXT NOT NULL,"
    " track INTEGER NOT NULL,"
    " output_folder_key TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " source_size INTEGER NOT NULL,"
    " source_time INTEGER NOT NULL,"
    " sheet TEXT NOT NULL,"
    " output TEXT NOT NULL,"
    " output_key TEXT NOT NULL,"
    " output_size INTEGER NOT NULL,"
    " UNIQUE (source_key, job, sheet_key, track, output_folder_key));";

// OR REPLACE gives the new row a new rowid, so that rowid orders the entries by age.
constexpr const char* kRecord =
    "INSERT OR REPLACE INTO conversions (source_key, job, sheet_key, track, output_folder_key,"
    " source, source_size, source_time, sheet, output, output_key, output_size)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);";

constexpr const char* kLookup =
    "SELECT source, source_size, source_time, sheet, output, output_size FROM conversions"
    " WHERE source_key = ?1 AND job = ?2 AND sheet_key = ?3 AND track = ?4 ORDER BY rowid DESC;";

const char* JobName(bool encoding)
{
    return encoding ? "encode" : "decode";
}

bool IsBusy(int code)
{
    return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
}

TLedgerStatus StatusOf(sqlite3* db, int code)
{
    return {IsBusy(code) ? TLedgerStatus::TKind::Busy : TLedgerStatus::TKind::Failed, sqlite3_errmsg(db)};
}

int Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

TStatement Prepare(sqlite3* db, const char* sql, int& code)
{
    sqlite3_stmt* statement = nullptr;
    code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return TStatement(statement);
}

// The one value a PRAGMA gives; false with `code` set when it gives none.
bool PragmaValue(sqlite3* db, const char* sql, std::string& value, int& code)
{
    TStatement statement = Prepare(db, sql, code);
    if (code != SQLITE_OK)
        return false;
    code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW)
        return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    value = text ? text : "";
    code = SQLITE_OK;
    return true;
}

bool UserVersion(sqlite3* db, int& version)
{
    int code;
    TStatement statement = Prepare(db, "PRAGMA user_version;", code);
    if (code != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_ROW)
        return false;
    version = sqlite3_column_int(statement.get(), 0);
    return true;
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// SQLite's integers are signed: the 64 bits go in and come out as they are.
void BindUnsigned(sqlite3_stmt* statement, int index, std::uint64_t value)
{
    sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
}

std::uint64_t ColumnUnsigned(sqlite3_stmt* statement, int index)
{
    return static_cast<std::uint64_t>(sqlite3_column_int64(statement, index));
}

std::string ColumnText(sqlite3_stmt* statement, int index)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
}

// The schema's version, made first in a file that has none yet; another copy
// may be making it at the same moment. False, with `error` set, when it cannot be read.
bool SchemaVersion(sqlite3* db, int& version, std::string& error)
{
    if (!UserVersion(db, version)) {
        error = sqlite3_errmsg(db);
        return false;
    }
    if (version != 0)
        return true;
    if (Exec(db, "BEGIN IMMEDIATE;") != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(kLedgerSchemaVersion) + ";";
    bool done = UserVersion(db, version);
    if (done && version == 0) {
        done = Exec(db, kCreateSchema) == SQLITE_OK && Exec(db, setVersion.c_str()) == SQLITE_OK;
        version = kLedgerSchemaVersion;
    }
    if (!done || Exec(db, "COMMIT;") != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        Exec(db, "ROLLBACK;");
        return false;
    }
    return true;
}

} // namespace

struct TLedger::TImpl {
    TDatabase Db; // first, so that it outlives the statements
    TStatement RecordStatement;
    TStatement LookupStatement;
    bool Wal = false;
    std::mutex Lock; // the statements are reused: one call at a time
};

TLedger::TLedger(TPassKey, std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TLedger::~TLedger() = default;

std::unique_ptr<TLedger> TLedger::Open(const std::string& path, std::string& error)
{
    // Several connections from several threads need SQLite's own mutexes.
    if (!sqlite3_threadsafe()) {
        error = "SQLite was built without threads";
        return nullptr;
    }
    auto impl = std::make_unique<TImpl>();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    impl->Db.reset(raw); // a failed open still leaves a handle to close
    if (opened != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
        return nullptr;
    }
    sqlite3* db = impl->Db.get();
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kLedgerBusyMilliseconds);

    // The mode a file is in stays with it; where WAL cannot be had (no shared
    // memory, another copy holding the file), the rollback journal does the same job.
    std::string mode;
    int code;
    if (!PragmaValue(db, "PRAGMA journal_mode = WAL;", mode, code) && !IsBusy(code)) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    impl->Wal = mode == "wal";
    // In WAL mode a commit then waits for no disk flush; a crash may lose the
    // last entries, never the file.
    if (Exec(db, "PRAGMA synchronous = NORMAL;") != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    int version = 0;
    if (!SchemaVersion(db, version, error))
        return nullptr;
    // A later program's schema may mean other things by the same columns.
    if (version != kLedgerSchemaVersion) {
        error = "the ledger's schema is version " + std::to_string(version) + ", not " +
                std::to_string(kLedgerSchemaVersion);
        return nullptr;
    }
    impl->RecordStatement = Prepare(db, kRecord, code);
    if (code == SQLITE_OK)
        impl->LookupStatement = Prepare(db, kLookup, code);
    if (code != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    return std::make_unique<TLedger>(TPassKey(), std::move(impl));
}

TLedgerStatus TLedger::Record(const TLedgerEntry& entry)
{
    const std::lock_guard<std::mutex> guard(FImpl->Lock);
    sqlite3_stmt* statement = FImpl->RecordStatement.get();
    const TResetOnExit reset(statement);
    BindText(statement, 1, PathKey(entry.Source));
    BindText(statement, 2, JobName(entry.Encoding));
    BindText(statement, 3, PathKey(entry.Track.Sheet));
    sqlite3_bind_int(statement, 4, entry.Track.Track);
    BindText(statement, 5, PathKey(ExtractFilePath(entry.Output)));
    BindText(statement, 6, entry.Source);
    BindUnsigned(statement, 7, entry.SourceSize);
    BindUnsigned(statement, 8, entry.SourceWriteTime);
    BindText(statement, 9, entry.Track.Sheet);
    BindText(statement, 10, entry.Output);
    BindText(statement, 11, PathKey(entry.Output));
    BindUnsigned(statement, 12, entry.OutputSize);
    const int code = sqlite3_step(statement);
    if (code != SQLITE_DONE)
        return StatusOf(FImpl->Db.get(), code);
    return {};
}

TLedgerLookup TLedger::Lookup(const std::string& source, bool encoding, const TTrackKey& track)
{
    const std::lock_guard<std::mutex> guard(FImpl->Lock);
    sqlite3_stmt* statement = FImpl->LookupStatement.get();
    const TResetOnExit reset(statement);
    BindText(statement, 1, PathKey(source));
    BindText(statement, 2, JobName(encoding));
    BindText(statement, 3, PathKey(track.Sheet));
    sqlite3_bind_int(statement, 4, track.Track);
    TLedgerLookup lookup;
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        TLedgerEntry entry;
        entry.Source = ColumnText(statement, 0);
        entry.SourceSize = ColumnUnsigned(statement, 1);
        entry.SourceWriteTime = ColumnUnsigned(statement, 2);
        entry.Encoding = encoding;
        entry.Track = {ColumnText(statement, 3), track.Track};
        entry.Output = ColumnText(statement, 4);
        entry.OutputSize = ColumnUnsigned(statement, 5);
        lookup.Entries.push_back(std::move(entry));
    }
    if (code != SQLITE_DONE) {
        lookup.Status = StatusOf(FImpl->Db.get(), code);
        lookup.Entries.clear(); // half an answer could miss the newest entry
    }
    return lookup;
}

bool TLedger::Wal() const
{
    return FImpl->Wal;
}

TLedger* TLedgerAccess::Get()
{
    const std::lock_guard<std::mutex> hold(FLock);
    if (!FTried && !FPath.empty()) {
        FTried = true;
        FLedger = TLedger::Open(FPath, FError);
    }
    return FLedger.get();
}

std::string TLedgerAccess::Error()
{
    const std::lock_guard<std::mutex> hold(FLock);
    return FError;
}
