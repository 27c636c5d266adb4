/*
 * Exercises the record of finished conversions kept in SQLite, the rule that decides from it
 * whether a source can be skipped, and the text log of a batch. The ledger tests use real files in
 * a folder per test, with a second connection to look inside or to hold locks. The skip tests
 * build entries by hand and answer questions about files from a fake, so they touch no disk. The
 * log tests compare whole lines and then split and unescape them, to show that a reader gets the
 * names back unchanged.
 */
#include "batch/AlreadyConverted.h"
#include "batch/Ledger.h"
#include "batch/RunLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

// Must be called while a test runs, since the folder's name hashes the current suite and test
// names. The parameter's suffix is part of the test name, so the WAL and rollback runs of one test
// get different folders. The same test may get the same name again in a later run, so leftovers
// are deleted before the folder is made.
std::filesystem::path TempDir()
{
    auto dir = std::filesystem::temp_directory_path() /
               ("quorvane-ledger-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(std::hash<std::string>()(
                    ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// "Café", "ÉTÉ" and "été" in UTF-8.
const std::string kCafe = "Caf\xC3\xA9", kEteUpper = "\xC3\x89T\xC3\x89", kEteLower = "\xC3\xA9t\xC3\xA9";

// Leaves `Encoding` and `Track` at their defaults, which is why the tests find these entries with
// `true` and an empty track.
TLedgerEntry Entry(const std::string& source, const std::string& output)
{
    TLedgerEntry entry;
    entry.Source = source;
    entry.SourceSize = 5'000'000'000; // beyond 32 bits
    entry.SourceWriteTime = 133'000'000'000'000'000;
    entry.Output = output;
    entry.OutputSize = 3'000'000;
    return entry;
}

// Another connection, as another copy of the program would hold one.
class TRawConnection {
public:
    // Opens without SQLITE_OPEN_CREATE, so the ledger must have made the file first. No file
    // system is named, so the connection goes through the default one, which the fixture has
    // switched. No busy timeout is set either: a statement here that meets a lock returns at once.
    explicit TRawConnection(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~TRawConnection() { sqlite3_close_v2(FDb); }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;
    int Exec(const char* sql) { return sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr); }
    // Gives the first column of the last row, as the callback overwrites `value` for each row.
    // NULL, no row and a failed statement all come back as an empty string, so it suits one-row
    // queries whose answer is not empty.
    std::string Value(const char* sql)
    {
        std::string value;
        sqlite3_exec(
            FDb, sql,
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                // Anything but 0 would make sqlite3_exec abort the statement.
                return 0;
            },
            &value, nullptr);
        return value;
    }

private:
    sqlite3* FDb = nullptr;
};

// SQLite's default file system for the test's time. Its dot-file locking
// has no shared memory, so a file there cannot be put in WAL mode: the
// ledger must do with the rollback journal.
class TDefaultVfs {
public:
    // Registering a file system that SQLite already knows just makes it the default. The earlier
    // default is looked up first, in the initializer, because afterwards it could no longer be
    // asked for, and the destructor puts it back for the tests that follow.
    explicit TDefaultVfs(const char* name) : FBefore(sqlite3_vfs_find(nullptr))
    {
        sqlite3_vfs* vfs = sqlite3_vfs_find(name);
        EXPECT_NE(vfs, nullptr) << name;
        // EXPECT_NE does not end the constructor, so an unknown name still gets here and must not
        // be registered.
        if (vfs)
            sqlite3_vfs_register(vfs, 1);
    }
    ~TDefaultVfs() { sqlite3_vfs_register(FBefore, 1); }
    TDefaultVfs(const TDefaultVfs&) = delete;
    TDefaultVfs& operator=(const TDefaultVfs&) = delete;

private:
    sqlite3_vfs* FBefore;
};

// Every ledger test runs on a file in WAL mode and on one in rollback mode.
class LedgerFile : public ::testing::TestWithParam<const char*> {
protected:
    // Runs after the test body's own ledgers and connections are closed, and before the members
    // go. The error_code overload keeps a failed removal from throwing out of a destructor.
    ~LedgerFile() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    // The parameter is the file system's name, and of the two used only "unix" has the shared
    // memory that WAL needs.
    bool WalWorks() const { return std::string(GetParam()) == "unix"; }
    // The EXPECT prints the reason but does not stop the test, so callers still assert on the
    // pointer before using it.
    std::unique_ptr<TLedger> OpenLedger()
    {
        std::string error;
        auto ledger = TLedger::Open(Path, error);
        EXPECT_TRUE(ledger) << error;
        return ledger;
    }

    // The order of these members matters. The file system is switched before a ledger is opened
    // and restored last, and `Path` is built from `Dir`, so `Dir` has to come first.
    TDefaultVfs FVfs{GetParam()};
    std::filesystem::path Dir = TempDir();
    std::string Path = (Dir / kLedgerFileName).string();
};

// The generator is needed because a test name may hold only letters, digits and underscores, which
// the hyphen in "unix-dotfile" would break.
INSTANTIATE_TEST_SUITE_P(Journal, LedgerFile, ::testing::Values("unix", "unix-dotfile"),
                         [](const auto& info) { return std::string(info.param) == "unix" ? "Wal" : "Rollback"; });

// Keeps the order of the lookup, so comparing the result also checks that the newest entry comes
// first.
std::vector<std::string> Outputs(const TLedgerLookup& lookup)
{
    std::vector<std::string> outputs;
    for (const auto& entry : lookup.Entries)
        outputs.push_back(entry.Output);
    return outputs;
}

} // namespace

TEST_P(LedgerFile, RecordsAndLooksUpAcrossCaseAndRuns)
{
    const std::string source = "D:\\Music\\" + kCafe + "\\" + kEteUpper + " 01.wav";
    const std::string output = "E:\\Out\\" + kCafe + "\\" + kEteUpper + " 01.mpc";
    TLedgerEntry entry = Entry(source, output);
    // With its top bit set this value is negative as a signed 64-bit integer, the only integer
    // kind SQLite stores. It has to come back bit for bit.
    entry.SourceWriteTime = 0xFEDCBA9876543210ull; // above SQLite's signed range
    {
        // This ledger closes at the end of the block, so the lookup below is answered by a new
        // connection from what is in the file.
        auto ledger = OpenLedger();
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->Wal(), WalWorks());
        EXPECT_EQ(ledger->Record(entry).Kind, TLedgerStatus::TKind::Done);
    }
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    // Differs from the recorded path in the drive letter's case, one slash, the accented letters
    // and the extension, yet it must find the same entry.
    const TLedgerLookup found = ledger->Lookup("d:/MUSIC/caf\xC3\x89\\" + kEteLower + " 01.WAV", true, {});
    EXPECT_EQ(found.Status.Kind, TLedgerStatus::TKind::Done);
    ASSERT_EQ(found.Entries.size(), 1u);
    EXPECT_EQ(found.Entries[0].Source, source) << "kept as given";
    EXPECT_EQ(found.Entries[0].SourceSize, 5'000'000'000u);
    EXPECT_EQ(found.Entries[0].SourceWriteTime, 0xFEDCBA9876543210ull);
    EXPECT_TRUE(found.Entries[0].Encoding);
    EXPECT_EQ(found.Entries[0].Track.Sheet, "");
    EXPECT_EQ(found.Entries[0].Output, output);
    EXPECT_EQ(found.Entries[0].OutputSize, 3'000'000u);

    EXPECT_TRUE(ledger->Lookup(source, false, {}).Entries.empty()) << "the other job";
    EXPECT_TRUE(ledger->Lookup(source, true, {source, 1}).Entries.empty()) << "a track is another key";
    EXPECT_TRUE(ledger->Lookup("D:\\Music\\" + kCafe + "\\" + kEteUpper + " 02.wav", true, {}).Entries.empty());

    TRawConnection raw(Path);
    EXPECT_EQ(raw.Value("PRAGMA user_version;"), "1");
    // The journal mode of a WAL database is kept in the file, so another connection sees it.
    // "delete" is SQLite's ordinary rollback mode.
    EXPECT_EQ(raw.Value("PRAGMA journal_mode;"), WalWorks() ? "wal" : "delete");
}

// An entry is replaced when the source, its track, the job and the output's folder are the same,
// compared without regard to case. `again` therefore takes the place of `first` although its file
// name differs, while `elsewhere`, in another folder, is added beside it.
TEST_P(LedgerFile, TheSameSourceAgainReplacesInItsFolderAndAddsElsewhere)
{
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    const std::string source = "D:\\Music\\a.wav";
    TLedgerEntry first = Entry(source, "E:\\Out\\a.mpc");
    TLedgerEntry again = Entry("d:\\music\\A.WAV", "e:\\OUT\\a (2).mpc"); // the source changed, "a.mpc" was taken
    again.SourceSize += 10;
    TLedgerEntry elsewhere = Entry(source, "F:\\Player\\a.mpc");
    for (const TLedgerEntry* entry : {&first, &again, &elsewhere})
        EXPECT_EQ(ledger->Record(*entry).Kind, TLedgerStatus::TKind::Done);

    const TLedgerLookup found = ledger->Lookup(source, true, {});
    EXPECT_EQ(Outputs(found), (std::vector<std::string>{"F:\\Player\\a.mpc", "e:\\OUT\\a (2).mpc"})) << "newest first";
    EXPECT_EQ(found.Entries[1].SourceSize, again.SourceSize);
    // The spelling is the latest one recorded, not the one that first made the entry.
    EXPECT_EQ(found.Entries[1].Source, "d:\\music\\A.WAV");

    // Recording `first` again replaces the "a (2).mpc" entry and also makes it the newest, so the
    // order of the two folders turns round.
    EXPECT_EQ(ledger->Record(first).Kind, TLedgerStatus::TKind::Done);
    EXPECT_EQ(Outputs(ledger->Lookup(source, true, {})),
              (std::vector<std::string>{"E:\\Out\\a.mpc", "F:\\Player\\a.mpc"}));
}

// The four entries share one image and one output folder, so only the sheet and track number
// separate them. Were these left out of the key, each record would replace the one before. The
// plain entry, with an empty track, is found only by a lookup with an empty track.
TEST_P(LedgerFile, TracksOfASheetAreKeptApart)
{
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    const std::string image = "D:\\Music\\Album\\album.flac";
    const std::string sheet = "D:\\Music\\Album\\album.cue";
    TLedgerEntry plain = Entry(image, "D:\\Music\\Album\\album.mpc");
    TLedgerEntry one = Entry(image, "D:\\Music\\Album\\01 Intro.mpc");
    one.Track = {sheet, 1};
    TLedgerEntry two = Entry(image, "D:\\Music\\Album\\02 Song.mpc");
    two.Track = {sheet, 2};
    TLedgerEntry otherSheet = Entry(image, "D:\\Music\\Album\\01 Other.mpc");
    otherSheet.Track = {"D:\\Music\\Album\\album (remaster).cue", 1};
    for (const TLedgerEntry* entry : {&plain, &one, &two, &otherSheet})
        EXPECT_EQ(ledger->Record(*entry).Kind, TLedgerStatus::TKind::Done);

    EXPECT_EQ(Outputs(ledger->Lookup(image, true, {})), (std::vector<std::string>{plain.Output}));
    // The sheet's path is compared like the source's, without regard to case, but returned as
    // recorded.
    const TLedgerLookup first = ledger->Lookup(image, true, {"d:\\music\\album\\ALBUM.CUE", 1});
    EXPECT_EQ(Outputs(first), (std::vector<std::string>{one.Output}));
    ASSERT_EQ(first.Entries.size(), 1u);
    EXPECT_EQ(first.Entries[0].Track.Sheet, sheet);
    EXPECT_EQ(first.Entries[0].Track.Track, 1);
    EXPECT_EQ(Outputs(ledger->Lookup(image, true, {sheet, 2})), (std::vector<std::string>{two.Output}));
    EXPECT_TRUE(ledger->Lookup(image, true, {sheet, 3}).Entries.empty());
}

// Three threads write 150 entries each, two of them through one shared ledger and the third
// through a connection of its own. Busy is an accepted outcome under this load, but a failure is
// not, and what the file holds at the end must match the count of writes reported as done.
TEST_P(LedgerFile, ConnectionsInSeveralThreadsWriteAtOnce)
{
    auto shared = OpenLedger();
    ASSERT_TRUE(shared);
    constexpr int kEach = 150;
    std::atomic<int> recorded{0}, busy{0}, failed{0};
    const auto write = [&](TLedger& ledger, const std::string& prefix) {
        for (int i = 0; i < kEach; ++i) {
            // Each source is used once, so each write that succeeds adds exactly one entry, though
            // a whole thread shares one output path.
            const TLedgerStatus status =
                ledger.Record(Entry("D:\\" + prefix + std::to_string(i) + ".wav", "E:\\" + prefix + ".mpc"));
            (status.Kind == TLedgerStatus::TKind::Done ? recorded
             : status.Kind == TLedgerStatus::TKind::Busy ? busy
                                                         : failed)++;
            // Reads an entry this thread has already tried to write, since i / 2 is never above i,
            // so that reads mix with the writes. A busy read is let pass and only a failed one
            // counts.
            if (ledger.Lookup("D:\\" + prefix + std::to_string(i / 2) + ".wav", true, {}).Status.Kind ==
                TLedgerStatus::TKind::Failed)
                ++failed;
        }
    };
    // Another copy's connection, opened and used in a thread of its own.
    std::thread other([&] {
        // An opening that fails is counted and ends this thread, and the check on `failed` after
        // the joins then reports it.
        std::string error;
        auto ledger = TLedger::Open(Path, error);
        if (!ledger) {
            ++failed;
            return;
        }
        write(*ledger, "other");
    });
    // Two workers sharing one connection.
    std::thread worker([&] { write(*shared, "worker"); });
    write(*shared, "main");
    other.join();
    worker.join();

    EXPECT_EQ(failed, 0);
    // Each write ends in one of the three counters, so with no failures the other two add up to
    // 450. The next check wants more than 225 of them recorded, so that a ledger that is nearly
    // always busy does not pass.
    EXPECT_EQ(recorded + busy, 3 * kEach);
    EXPECT_GT(recorded, 3 * kEach / 2) << busy << " busy";
    // Every write that said it was done is there, and no other.
    int found = 0;
    // Counting per source finds writes that were reported done but lost, and writes reported busy
    // that still left a row. The total could otherwise look right only by chance.
    for (const char* prefix : {"other", "worker", "main"})
        for (int i = 0; i < kEach; ++i)
            found += static_cast<int>(
                shared->Lookup("D:\\" + std::string(prefix) + std::to_string(i) + ".wav", true, {}).Entries.size());
    EXPECT_EQ(found, recorded);
    TRawConnection raw(Path);
    EXPECT_EQ(raw.Value("PRAGMA integrity_check;"), "ok");
}

TEST_P(LedgerFile, AWriteWaitsOutAShortLock)
{
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    TRawConnection other(Path);
    // BEGIN EXCLUSIVE takes the write lock, and the DELETE matches no row, so the data stays as it
    // was.
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE; DELETE FROM conversions WHERE 0;"), SQLITE_OK);
    std::atomic<bool> writing{false};
    // Let go well within the busy timeout, once the write has begun.
    std::thread holder([&] {
        // Waiting for the flag keeps the 20 ms from running out before the main thread reaches its
        // write. Without it, a slow start could have the lock released early, and the write would
        // then never have to wait.
        while (!writing)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        other.Exec("COMMIT;");
    });
    writing = true;
    const TLedgerStatus status = ledger->Record(Entry("D:\\a.wav", "E:\\a.mpc"));
    // The thread must be joined before the test ends: destroying a joinable std::thread terminates
    // the program, and the thread still uses `other`.
    holder.join();
    EXPECT_EQ(status.Kind, TLedgerStatus::TKind::Done) << status.Error;
}

// Here the lock is held by the same thread that writes, so it cannot be released while `Record`
// waits and the wait has to run out. The result must be Busy with a text, not Failed, and the same
// ledger must work again once the lock is gone.
TEST_P(LedgerFile, ALockedFileGivesBusyAndTheLedgerGoesOn)
{
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    const TLedgerEntry before = Entry("D:\\before.wav", "E:\\before.mpc");
    ASSERT_EQ(ledger->Record(before).Kind, TLedgerStatus::TKind::Done);

    TRawConnection other(Path);
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE; DELETE FROM conversions WHERE 0;"), SQLITE_OK);
    const TLedgerStatus write = ledger->Record(Entry("D:\\during.wav", "E:\\during.mpc"));
    EXPECT_EQ(write.Kind, TLedgerStatus::TKind::Busy) << write.Error;
    EXPECT_FALSE(write.Error.empty());
    const TLedgerLookup read = ledger->Lookup(before.Source, true, {});
    // In WAL mode BEGIN EXCLUSIVE keeps out other writers only, so the earlier entry can be read.
    // With a rollback journal it keeps out readers too, and the lookup gives Busy with no entries.
    if (WalWorks()) {
        EXPECT_EQ(read.Status.Kind, TLedgerStatus::TKind::Done) << "WAL readers never wait for a writer";
        EXPECT_EQ(read.Entries.size(), 1u);
    } else {
        EXPECT_EQ(read.Status.Kind, TLedgerStatus::TKind::Busy);
        EXPECT_TRUE(read.Entries.empty());
    }
    ASSERT_EQ(other.Exec("COMMIT;"), SQLITE_OK);

    EXPECT_EQ(ledger->Record(Entry("D:\\after.wav", "E:\\after.mpc")).Kind, TLedgerStatus::TKind::Done);
    // The write that was refused is dropped, not queued: it does not turn up after the lock is
    // released.
    EXPECT_TRUE(ledger->Lookup("D:\\during.wav", true, {}).Entries.empty());
    EXPECT_EQ(ledger->Lookup("D:\\after.wav", true, {}).Entries.size(), 1u);
}

TEST_P(LedgerFile, AFileThatIsNoLedgerFailsSoftly)
{
    std::string error;
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the ledger opens it. The file must have content, since SQLite takes an empty one
        // for a new database.
        std::ofstream(Path, std::ios::binary) << "[Options]\r\nLeft=10\r\n" << std::string(5000, 'x');
    }
    EXPECT_EQ(TLedger::Open(Path, error), nullptr);
    EXPECT_NE(error, "");

    // Cleared before each attempt, so that a text left by the previous failure cannot satisfy the
    // check.
    error.clear();
    EXPECT_EQ(TLedger::Open((Dir / "missing" / kLedgerFileName).string(), error), nullptr) << "a folder that is not there";
    EXPECT_NE(error, "");

    error.clear();
    std::filesystem::create_directory(Dir / "folder.db");
    EXPECT_EQ(TLedger::Open((Dir / "folder.db").string(), error), nullptr);
    EXPECT_NE(error, "");
}

TEST_P(LedgerFile, ADamagedLedgerFailsEachCallSoftly)
{
    {
        auto ledger = OpenLedger();
        ASSERT_TRUE(ledger);
        ASSERT_EQ(ledger->Record(Entry("D:\\a.wav", "E:\\a.mpc")).Kind, TLedgerStatus::TKind::Done);
    } // the last connection's close folds the WAL into the file
    // In rollback mode there is no such file in the first place. In WAL mode a remaining one could
    // still hold good copies of the pages damaged below, and reads would be answered from it.
    ASSERT_FALSE(std::filesystem::exists(Path + "-wal"));
    {
        // Page 2 is the table's root: the schema on page 1 still reads.
        std::fstream file(Path, std::ios::binary | std::ios::in | std::ios::out);
        // SQLite counts pages from 1, so with pages of 4096 bytes offset 4096 is where page 2
        // starts, and the write covers just that page. Opening the stream for both input and
        // output keeps the rest of the file.
        file.seekp(4096);
        file << std::string(4096, '\x55');
    }
    // Opening still succeeds, so the damage shows only when the table is used. Each call must then
    // report Failed with a text, rather than Busy, which would suggest trying again.
    auto ledger = OpenLedger();
    ASSERT_TRUE(ledger);
    const TLedgerLookup read = ledger->Lookup("D:\\a.wav", true, {});
    EXPECT_EQ(read.Status.Kind, TLedgerStatus::TKind::Failed);
    EXPECT_NE(read.Status.Error, "");
    EXPECT_TRUE(read.Entries.empty());
    EXPECT_EQ(ledger->Record(Entry("D:\\b.wav", "E:\\b.mpc")).Kind, TLedgerStatus::TKind::Failed);
}

// The ledger marks its own files with user_version 1. A higher number must make `Open` refuse and
// name the version it found, and the number must still be 2 afterwards, so opening has not marked
// the file as its own.
TEST_P(LedgerFile, ALaterProgramsSchemaIsLeftAlone)
{
    {
        auto ledger = OpenLedger();
        ASSERT_TRUE(ledger);
    }
    {
        TRawConnection raw(Path);
        ASSERT_EQ(raw.Exec("PRAGMA user_version = 2;"), SQLITE_OK);
    }
    std::string error;
    EXPECT_EQ(TLedger::Open(Path, error), nullptr);
    EXPECT_NE(error.find("version 2"), std::string::npos) << error;
    TRawConnection raw(Path);
    EXPECT_EQ(raw.Value("PRAGMA user_version;"), "2");
}

TEST(PathKey, ComparesAsWindowsDoes)
{
    // Repeated separators count as one, except the pair that begins a server path. × and ÷ lie
    // 0x20 apart in Latin-1 just as its letter pairs do, so adding an offset would wrongly join
    // them, while ÿ pairs with Ÿ from outside that range. Some literals are split because a hex
    // escape would otherwise swallow a following "d" or "e" as a further digit.
    struct Case { std::string a, b; bool same; } cases[] = {
        {"C:\\Music\\Song.WAV", "c:\\music\\song.wav", true},
        {"C:/Music//Song.wav", "C:\\Music\\Song.wav", true},
        {"C:\\Music\\\\Song.wav", "C:\\Music\\Song.wav", true},
        {"\\\\server\\share\\a.wav", "\\\\SERVER\\Share\\A.wav", true},
        {"\\\\server\\share\\a.wav", "\\server\\share\\a.wav", false},
        {"D:\\" + kEteUpper, "d:\\" + kEteLower, true},
        {"D:\\\xC3\x86\xC3\x98\xC3\x85", "D:\\\xC3\xA6\xC3\xB8\xC3\xA5", true},             // ÆØÅ æøå
        {"D:\\\xC5\x81\xC3\xB3" "d\xC5\xBA", "D:\\\xC5\x82\xC3\x93" "D\xC5\xB9", true},   // Łódź ŁÓDŹ
        {"D:\\\xC4\x8C\xC5\xA0", "D:\\\xC4\x8D\xC5\xA1", true},                             // ČŠ čš
        {"D:\\\xC3\xBF", "D:\\\xC5\xB8", true},                                             // ÿ Ÿ
        {"D:\\\xD0\x9C\xD0\xA3\xD0\x97\xD0\xAB\xD0\x9A\xD0\x90", "D:\\\xD0\xBC\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0", true}, // МУЗЫКА музыка
        {"D:\\\xD0\x81", "D:\\\xD1\x91", true},                                             // Ё ё
        {"D:\\\xCE\xA9\xCE\x94\xCE\x97", "D:\\\xCF\x89\xCE\xB4\xCE\xB7", true},             // ΩΔΗ ωδη
        {"D:\\\xC3\x97", "D:\\\xC3\xB7", false},                                            // × ÷ are no letters
        {"D:\\Stra\xC3\x9F" "e", "D:\\STRASSE", false},                                     // ß kept
        {"D:\\\xE6\x9B\xB2 01.wav", "d:\\\xE6\x9B\xB2 01.WAV", true},                       // 曲
        {"D:\\a\xFF.wav", "D:\\A\xFF.WAV", true},                                           // no UTF-8, kept
        {"D:\\a.wav", "D:\\a.wav ", false},
    };
    // Compares keys only for equality, which lower-case keys would satisfy as well. The check
    // after the loop fixes the direction.
    for (const auto& c : cases)
        EXPECT_EQ(PathKey(c.a) == PathKey(c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(PathKey("d:\\Caf\xC3\xA9.wav"), "D:\\CAF\xC3\x89.WAV") << "upper case, as Windows compares";
}

namespace {

// One file as the fake presents it: the stamp is what a cheap look gives, and `Whole` is the
// answer to the costlier check of its content.
struct TFileNow {
    TFileStamp Stamp;
    bool Whole = false;
};

// Stands in for the disk. Paths are matched exactly here, case included, unlike in the ledger, so
// a test must list a file in the spelling that will be asked for.
class TFakeLook : public IOutputLook {
public:
    std::map<std::string, TFileNow> Files;
    std::vector<std::string> Checked;

    TFileStamp Stamp(const std::string& path) override
    {
        const auto it = Files.find(path);
        // A default stamp means that there is no such file.
        return it == Files.end() ? TFileStamp{} : it->second.Stamp;
    }
    bool Whole(const std::string& path) override
    {
        // Noted before the lookup, so that requests for files that do not exist are recorded too.
        Checked.push_back(path);
        const auto it = Files.find(path);
        return it != Files.end() && it->second.Whole;
    }
};

} // namespace

// Entries made from the source as it is now decide first, and the newest of them whose output is
// intact allows the skip. If entries exist but none allows it, a good file at the plain name does
// not help: with the recorded output gone, the answer is OutputGone although "01.mpc" is whole.
// Only with no entry at all does the plain name decide.
TEST(SkipRule, DecidesFromTheLedgerElseFromThePlainName)
{
    const std::string source = "D:\\Music\\A\\01.wav";
    const std::string plain = "E:\\Out\\A\\01.mpc";
    const std::string second = "E:\\Out\\A\\01 (2).mpc";
    const TFileStamp sourceNow{true, 40'000'000, 1000};
    // The defaults equal `sourceNow`, so an entry describes the present source unless a case
    // passes another size or time, as in entry(plain, 40'000'000, 900).
    const auto entry = [&](const std::string& output, std::uint64_t sourceSize = 40'000'000,
                           std::uint64_t sourceTime = 1000) {
        TLedgerEntry e;
        e.Source = source;
        e.SourceSize = sourceSize;
        e.SourceWriteTime = sourceTime;
        e.Output = output;
        e.OutputSize = 7000;
        return e;
    };
    // Has the 7000 bytes that `entry` records and a write time of 2000, later than the source's
    // 1000.
    const TFileNow whole{{true, 7000, 2000}, true};
    using R = TSkipReason;
    struct Case {
        const char* name;
        // Newest first, the order in which a lookup returns them.
        std::vector<TLedgerEntry> entries;
        std::map<std::string, TFileNow> files;
        bool skip;
        // When several entries fit the source, the newest gives the reason: with "01 (2).mpc"
        // missing and "01.mpc" cut to 3500 bytes, it is OutputGone and not OutputSizeChanged. For
        // the plain name the write time has its limit at the source's own: 1000 against 1000 is
        // taken, 999 is older.
        TSkipReason reason;
        // The file that justifies the skip, and empty when the source is to be converted.
        std::string output;
    } cases[] = {
        {"no entry and no file", {}, {}, false, R::NotConverted, ""},
        {"the entry's output whole, of its size", {entry(second)}, {{second, whole}}, true, R::InLedger, second},
        {"the entry's output gone", {entry(second)}, {{plain, whole}}, false, R::OutputGone, ""},
        {"the entry's output cut off", {entry(second)}, {{second, {{true, 3500, 2000}, false}}}, false,
         R::OutputSizeChanged, ""},
        {"the entry's output grown, whole", {entry(second)}, {{second, {{true, 7100, 3000}, true}}}, false,
         R::OutputSizeChanged, ""},
        {"the entry's output damaged in place", {entry(second)}, {{second, {{true, 7000, 2000}, false}}}, false,
         R::OutputNotWhole, ""},
        {"the source's size changed, a whole newer file at the plain name", {entry(plain, 39'000'000)},
         {{plain, whole}}, false, R::SourceChanged, ""},
        {"the source's write time changed", {entry(plain, 40'000'000, 900)}, {{plain, whole}}, false,
         R::SourceChanged, ""},
        {"no entry, a whole newer file at the plain name", {}, {{plain, whole}}, true, R::PlainOutputWhole, plain},
        {"no entry, a whole file as old as the source", {}, {{plain, {{true, 7000, 1000}, true}}}, true,
         R::PlainOutputWhole, plain},
        {"no entry, an older file", {}, {{plain, {{true, 7000, 999}, true}}}, false, R::PlainOutputOlder, ""},
        {"no entry, a half-made file", {}, {{plain, {{true, 3000, 2000}, false}}}, false, R::PlainOutputNotWhole,
         ""},
        {"the newest entry's output there, an older one's gone", {entry(second), entry(plain, 1, 1)},
         {{second, whole}}, true, R::InLedger, second},
        {"an older entry of the source as it is still counts", {entry(second, 1, 1), entry(plain)},
         {{plain, whole}}, true, R::InLedger, plain},
        {"of two entries of the source as it is, the newest says why", {entry(second), entry(plain)},
         {{plain, {{true, 3500, 2000}, false}}}, false, R::OutputGone, ""},
    };
    for (const auto& c : cases) {
        TFakeLook look;
        look.Files = c.files;
        const TSkipDecision decision = DecideSkip({source, sourceNow, true, {}, plain}, c.entries, look);
        EXPECT_EQ(decision.Skip, c.skip) << c.name;
        EXPECT_EQ(decision.Reason, c.reason) << c.name << ": " << SkipReasonText(decision.Reason);
        EXPECT_EQ(decision.Output, c.output) << c.name;
    }
}

// An entry counts only if its job, source, track and output folder are those of the query. Paths
// are compared without regard to case, both for the source and for the sheet.
TEST(SkipRule, OnlyEntriesOfThisJobTrackAndFolderCount)
{
    const std::string source = "D:\\Music\\Album\\album.flac";
    const std::string sheet = "D:\\Music\\Album\\album.cue";
    const TFileStamp sourceNow{true, 400, 10};
    // Matches `query` throughout: the source has the recorded 400 bytes and time 10, and the
    // output lies in the folder asked for. The entries below are copies with one or two things
    // altered.
    TLedgerEntry base;
    base.Source = source;
    base.SourceSize = 400;
    base.SourceWriteTime = 10;
    base.Output = "E:\\Out\\Album\\album.mpc";
    base.OutputSize = 70;
    TFakeLook look;
    look.Files[base.Output] = {{true, 70, 20}, true};
    look.Files["F:\\Player\\Album\\album.mpc"] = {{true, 70, 20}, true};
    const TSkipQuery query{source, sourceNow, true, {}, "E:\\Out\\Album\\album.mpc"};

    TLedgerEntry otherJob = base;
    otherJob.Encoding = false;
    TLedgerEntry otherFolder = base;
    otherFolder.Output = "F:\\Player\\Album\\album.mpc";
    TLedgerEntry track = base;
    track.Track = {sheet, 1};
    TLedgerEntry otherSource = base;
    otherSource.Source = "D:\\Music\\Album\\album.wv";
    TLedgerEntry otherCase = base;
    otherCase.Source = "d:\\MUSIC\\album\\ALBUM.FLAC";
    otherCase.Output = "e:\\out\\album\\album.mpc";
    // The fake matches spellings exactly, so the file is listed again under the path this entry
    // holds.
    look.Files[otherCase.Output] = look.Files[base.Output];

    struct Case {
        const char* name;
        TLedgerEntry entry;
        TSkipQuery query;
        bool skip;
        TSkipReason reason;
    } cases[] = {
        // With no entry that counts, the plain name decides: in the new folder there is none.
        {"the other job's entry", otherJob, {source, sourceNow, true, {}, "G:\\New\\Album\\album.mpc"}, false,
         TSkipReason::NotConverted},
        {"an entry of another output folder", otherFolder, {source, sourceNow, true, {}, "G:\\New\\album.mpc"},
         false, TSkipReason::NotConverted},
        {"an entry of a track, for the whole image", track, {source, sourceNow, true, {}, "G:\\New\\album.mpc"},
         false, TSkipReason::NotConverted},
        {"an entry of another source", otherSource, {source, sourceNow, true, {}, "G:\\New\\album.mpc"}, false,
         TSkipReason::NotConverted},
        {"the entry of that track", track, {source, sourceNow, true, {"D:\\MUSIC\\Album\\Album.cue", 1}, query.PlainOutput},
         true, TSkipReason::InLedger},
        {"the entry of another track", track, {source, sourceNow, true, {sheet, 2}, "G:\\New\\02.mpc"}, false,
         TSkipReason::NotConverted},
        {"an entry in other case", otherCase, query, true, TSkipReason::InLedger},
        {"decoding, an entry of encoding", base, {source, sourceNow, false, {}, "G:\\New\\album.wav"}, false,
         TSkipReason::NotConverted},
        {"the source not there", base, {source, TFileStamp{}, true, {}, query.PlainOutput}, false,
         TSkipReason::SourceMissing},
    };
    // The last case has a good entry and a whole output, and still may not skip: a source that is
    // not there is reported before anything else can allow it.
    for (const auto& c : cases) {
        const TSkipDecision decision = DecideSkip(c.query, {c.entry}, look);
        EXPECT_EQ(decision.Skip, c.skip) << c.name;
        EXPECT_EQ(decision.Reason, c.reason) << c.name << ": " << SkipReasonText(decision.Reason);
    }
}

// Checking that an output is whole means reading it, so the rule should first use what the stamps
// already tell. The fake's list of checked paths must stay empty in both cases.
TEST(SkipRule, ChecksAnOutputWholeOnlyWhereItCanDecide)
{
    const std::string source = "D:\\a.wav";
    // Recorded with a source of 1 byte while the query says 2, so the entry is already out of
    // date.
    TLedgerEntry changed;
    changed.Source = source;
    changed.SourceSize = 1;
    changed.Output = "D:\\a.mpc";
    changed.OutputSize = 70;
    TFakeLook look;
    look.Files["D:\\a.mpc"] = {{true, 70, 20}, true};
    look.Files["D:\\a (2).mpc"] = {{true, 71, 20}, true};
    // A changed source and a wrong size need no reading of the file.
    EXPECT_FALSE(DecideSkip({source, {true, 2, 10}, true, {}, "D:\\a.mpc"}, {changed}, look).Skip);
    // The source now fits with its 2 bytes and time 10, but 70 bytes were recorded for the output
    // and the stamp shows 71.
    TLedgerEntry resized = changed;
    resized.SourceSize = 2;
    resized.SourceWriteTime = 10;
    resized.Output = "D:\\a (2).mpc";
    EXPECT_FALSE(DecideSkip({source, {true, 2, 10}, true, {}, "D:\\a.mpc"}, {resized}, look).Skip);
    EXPECT_TRUE(look.Checked.empty());
}

namespace {

// What a program reading the log does with a field.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape is four characters, such as <0D>: the two digits are read as hex, and i += 3
        // together with the loop's own step passes all four. A real "<" cannot be mistaken for
        // one, because the log writes it as <3C>: "a<3C>09>b" becomes "a<09>b" and the result is
        // not read a second time.
        if (field[i] == '<' && i + 3 < field.size() && field[i + 3] == '>') {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// A line with n tabs gives n + 1 fields. What follows the last tab is added after the loop even
// when empty, so a line whose final note is empty still has its full number of fields.
std::vector<std::string> Fields(std::string line)
{
    EXPECT_TRUE(line.ends_with("\r\n")) << line;
    line.erase(line.size() - 2);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

const TLocalTime kAt{2026, 12, 17, 11, 6, 42};

} // namespace

TEST(RunLog, FieldsEscapeWhatCouldBreakALineAndReadBack)
{
    // Escaping works byte by byte, so U+2028 becomes three escapes. Readable UTF-8 is left alone,
    // while bytes that do not form valid UTF-8 are escaped, including the start of a cut sequence
    // and the overlong slash. The case with a NUL gives its length of 8, since the string would
    // otherwise end after "nul".
    struct Case { std::string text, field; } cases[] = {
        {"D:\\Music\\01 Song.wav", "D:\\Music\\01 Song.wav"},
        {"D:\\t\\n\\r.wav", "D:\\t\\n\\r.wav"}, // backslashes are a path's, never an escape
        {"D:\\\"Quoted\" 'single'.wav", "D:\\\"Quoted\" 'single'.wav"},
        {"a\tb", "a<09>b"},
        {"line\r\nbreak\nand\rmore", "line<0D><0A>break<0A>and<0D>more"},
        {std::string("nul\0here", 8), "nul<00>here"},
        {"bell\x07" "esc\x1B" "del\x7F", "bell<07>esc<1B>del<7F>"},
        {"a<09>b", "a<3C>09>b"}, // a name that looks like an escape
        {"<", "<3C>"},
        {"D:\\\xE6\x9B\xB2 01.wav", "D:\\\xE6\x9B\xB2 01.wav"},                       // 曲 01.wav
        {"na\xC3\xAFve \xE2\x9C\x93 song.wav", "na\xC3\xAFve \xE2\x9C\x93 song.wav"}, // naïve ✓ song.wav
        {"\xF0\x9F\x8E\xB5.wav", "\xF0\x9F\x8E\xB5.wav"},                             // 🎵, four bytes
        {"nel\xC2\x85" "end", "nel<C2><85>end"},                                      // U+0085, a C1 control
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls<E2><80><A8>ps<E2><80><A9>"},             // U+2028, U+2029
        {"bad\xFF\xC3", "bad<FF><C3>"},                                               // no UTF-8
        {"cut\xE6\x9B", "cut<E6><9B>"},
        {"over\xC0\xAF", "over<C0><AF>"}, // an overlong "/"
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string field = LogField(c.text);
        EXPECT_EQ(field, c.field) << c.text;
        // The round trip proves that no two of these names could be confused in the log.
        EXPECT_EQ(Unescape(field), c.text) << c.text;
        for (const char ch : field)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.text;
    }
}

TEST(RunLog, LinesOfABatch)
{
    // 508 characters, well above the 260 of a classic Windows path, to show that a long name is
    // not shortened.
    const std::string longPath = "D:\\" + std::string(300, 'x') + "\\" + std::string(200, 'y') + ".wav";
    // Durations are given in milliseconds and written as seconds with three decimals, never as
    // minutes: 4 becomes "0.004 s" and 3'723'004 becomes "3723.004 s". Line breaks at the end of a
    // system's message are dropped, but those inside a text are escaped. An empty note still
    // leaves its tab, so that the columns stay in place.
    struct Case { std::string line, expected; } cases[] = {
        {LogHeadingLine(kAt, true, 12), "2026-12-17 11:06:42\tbatch\tencode\t12 files\r\n"},
        {LogHeadingLine({2027, 1, 5, 9, 3, 7}, false, 1), "2027-01-05 09:03:07\tbatch\tdecode\t1 file\r\n"},
        {LogFileLine(kAt, TRunResult::Done, "D:\\M\\a.wav", "E:\\O\\a.mpc", 2437, ""),
         "2026-12-17 11:06:42\tdone\tD:\\M\\a.wav\tE:\\O\\a.mpc\t2.437 s\t\r\n"},
        {LogFileLine(kAt, TRunResult::Skipped, "D:\\M\\b.wav", "E:\\O\\b.mpc", 4, SkipReasonText(TSkipReason::InLedger)),
         "2026-12-17 11:06:42\tskipped\tD:\\M\\b.wav\tE:\\O\\b.mpc\t0.004 s\tconverted before, as the ledger records\r\n"},
        {LogFileLine(kAt, TRunResult::Failed, "D:\\M\\c.wav", "Access is denied.\r\n", 3100, ""),
         "2026-12-17 11:06:42\tfailed\tD:\\M\\c.wav\tAccess is denied.\t3.100 s\t\r\n"},
        {LogFileLine(kAt, TRunResult::Stopped, "D:\\M\\d.wav", "stopped", 0, ""),
         "2026-12-17 11:06:42\tstopped\tD:\\M\\d.wav\tstopped\t0.000 s\t\r\n"},
        {LogFileLine(kAt, TRunResult::KeptAfterCancel, "D:\\M\\e.wav", "E:\\O\\e.mpc", 3'723'004,
                     SkipReasonText(TSkipReason::SourceChanged)),
         "2026-12-17 11:06:42\tkept after Cancel\tD:\\M\\e.wav\tE:\\O\\e.mpc\t3723.004 s\tthe source changed since it "
         "was converted\r\n"},
        {LogFileLine(kAt, TRunResult::Done, "D:\\\xE6\x9B\xB2 01.wav", "D:\\\xE6\x9B\xB2 01.mpc", 1000, ""),
         "2026-12-17 11:06:42\tdone\tD:\\\xE6\x9B\xB2 01.wav\tD:\\\xE6\x9B\xB2 01.mpc\t1.000 s\t\r\n"},
        {LogFileLine(kAt, TRunResult::Done, "D:\\two\nlines\t.wav", "D:\\\"q\".mpc", 1, ""),
         "2026-12-17 11:06:42\tdone\tD:\\two<0A>lines<09>.wav\tD:\\\"q\".mpc\t0.001 s\t\r\n"},
        {LogRetryLine(kAt, "D:\\M\\a.wav", 2, 3, "The process cannot access the file.\r\n"),
         "2026-12-17 11:06:42\tretry\tD:\\M\\a.wav\ttry 2 of 3: The process cannot access the file.\r\n"},
        {LogNoteLine(kAt, "mpcgain.exe was not found beside the encoder\n"),
         "2026-12-17 11:06:42\tnote\tmpcgain.exe was not found beside the encoder\r\n"},
        {LogNoteLine(kAt, "ReplayGain failed: D:\\M\\\ttwo\r\nlines"),
         "2026-12-17 11:06:42\tnote\tReplayGain failed: D:\\M\\<09>two<0D><0A>lines\r\n"},
        {LogClosingLine({2026, 12, 18, 0, 0, 1}, {10, 1, 1, 0}, 45'200),
         "2026-12-18 00:00:01\tend\t10 done\t1 skipped\t1 failed\t0 stopped\t45.200 s\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, c.expected);

    // A program splits a line into its fields and gets the names back whole.
    const std::string odd = "D:\\a\tb\r\nc<d.wav";
    // The name holds a tab, a line break and a "<", which unescaped would add fields, split the
    // line or read as an escape. The six fields are time, result, source, output or error,
    // duration and note.
    const auto fields = Fields(LogFileLine(kAt, TRunResult::Done, odd, longPath, 12, ""));
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(Unescape(fields[2]), odd);
    EXPECT_EQ(fields[3], longPath);
    // Retry and note lines have fewer fields, and a tab inside their text must not add one.
    EXPECT_EQ(Fields(LogRetryLine(kAt, odd, 1, 3, "x\ty")).size(), 4u);
    EXPECT_EQ(Fields(LogNoteLine(kAt, odd)).size(), 3u);
}

// The eight results come out as 2 + 3 + 2 + 1, so each file is counted once. One kept after Cancel
// has its output, and therefore adds to the done ones and needs no column of its own in the
// closing line.
TEST(RunLog, TotalsCountAFileKeptAfterCancelAsDone)
{
    TRunTotals totals;
    for (const TRunResult result : {TRunResult::Done, TRunResult::KeptAfterCancel, TRunResult::Skipped,
                                    TRunResult::Failed, TRunResult::Failed, TRunResult::Stopped, TRunResult::Skipped,
                                    TRunResult::Skipped})
        totals.Add(result);
    EXPECT_EQ(totals.Done, 2u);
    EXPECT_EQ(totals.Skipped, 3u);
    EXPECT_EQ(totals.Failed, 2u);
    EXPECT_EQ(totals.Stopped, 1u);
    EXPECT_EQ(LogClosingLine(kAt, totals, 0), "2026-12-17 11:06:42\tend\t2 done\t3 skipped\t2 failed\t1 stopped\t0.000 s\r\n");
}

TEST(RunLog, RotatesAboveOneMebibyte)
{
    // The limit itself is still allowed: 1,048,576 bytes stay and one more rotates. The last size
    // does not fit in 32 bits.
    struct Case { std::uint64_t size; bool rotate; } cases[] = {
        {0, false}, {1000, false}, {1024 * 1024, false}, {1024 * 1024 + 1, true}, {5'000'000'000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogNeedsRotation(c.size), c.rotate) << c.size;
}
