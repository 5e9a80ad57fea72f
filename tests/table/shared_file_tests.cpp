// The table file shared with other programs: another writer, a second copy of
// this program, a file renamed over ours, a damaged file and a lock at
// start-up. A save is all or nothing, and nothing stored is lost.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "table/TabellaSuoni.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeShell.h"
#include "tests/support/FullDisk.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaits.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/StatementTap.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DumpSuoni;
using testsupport::ExecSql;
using testsupport::MakeSuoni;
using testsupport::Row;
using Tab = table::TabellaSuoni;
using Dump = std::vector<std::vector<std::string>>;

std::vector<Row> Tagged(const std::string& tag, int n = 20)
{
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k) rows.push_back({"'" + tag + " " + std::to_string(k) + "'", "'/" + tag + ".wav'", "1"});
    return rows;
}

// The table as a file holding `rows` dumps it.
Dump DumpOf(const std::vector<Row>& rows)
{
    Dump d;
    for (const Row& r : rows) d.push_back({r.descr, r.file, r.tipo});
    return d;
}

void Fill(Tab& tab, const std::string& tag)
{
    for (int k = 1; k <= 20; ++k) {
        tab.DescrSuoni[k] = QString::fromStdString(tag + " " + std::to_string(k));
        tab.FileSuoni[k] = QString::fromStdString("/" + tag + ".wav");
        tab.TipoSuoni[k] = 1;
    }
}

void MakeTable(const fs::path& db, const char* journal, const std::vector<Row>& rows)
{
    MakeSuoni(db, rows);
    ExecSql(db, std::string("PRAGMA journal_mode=") + journal);
}

// suoni.MDB holding `rows`, in a folder of its own that is the working folder
// (where the slot table opens it) while this lasts.
struct TableHere {
    TableHere(const char* journal, const std::vector<Row>& rows)
    {
        dir.ChdirHere();
        MakeTable(db, journal, rows);
    }
    testsupport::TempDir dir;
    const fs::path db = dir / "suoni.MDB";
};

sqlite3* Open(const fs::path& db)
{
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ADD_FAILURE() << "cannot open";
    return h;
}

// ---------------------------------------------------------------- another program acts during a save

enum class Act {
    TakeWriteLock,  // takes the write lock, rewrites all 20 records, commits a few records later
    RenameOver,     // renames a file of its own over the table file
};

struct Interference {
    const char* name;
    const char* journal;
    int at;  // the k-th record the save stores; 0: its commit
    Act act;
};

const Interference kInterferences[] = {
    {"lock at record 1, rollback journal", "delete", 1, Act::TakeWriteLock},
    {"lock at record 6, rollback journal", "delete", 6, Act::TakeWriteLock},
    {"lock at record 20, rollback journal", "delete", 20, Act::TakeWriteLock},
    {"lock at the commit, rollback journal", "delete", 0, Act::TakeWriteLock},
    {"lock at record 1, WAL", "wal", 1, Act::TakeWriteLock},
    {"lock at record 6, WAL", "wal", 6, Act::TakeWriteLock},
    {"lock at record 20, WAL", "wal", 20, Act::TakeWriteLock},
    {"lock at the commit, WAL", "wal", 0, Act::TakeWriteLock},
    {"renamed over at record 1, rollback journal", "delete", 1, Act::RenameOver},
    {"renamed over at record 6, rollback journal", "delete", 6, Act::RenameOver},
    {"renamed over at record 20, rollback journal", "delete", 20, Act::RenameOver},
    {"renamed over at record 6, WAL", "wal", 6, Act::RenameOver},
    {"renamed over at the commit, rollback journal", "delete", 0, Act::RenameOver},
    {"renamed over at the commit, WAL", "wal", 0, Act::RenameOver},
};

class OtherProgramDuringSave : public ::testing::TestWithParam<Interference> {};

TEST_P(OtherProgramDuringSave, SavesAllOrNothingWithOneMessage)
{
    const Interference& c = GetParam();
    const TableHere here(c.journal, Tagged("old"));
    const fs::path& db = here.db;
    const fs::path theirsFile = here.dir / "theirs.MDB";
    MakeTable(theirsFile, c.journal, Tagged("theirs"));
    const std::string theirsBytes = testsupport::ReadBytes(theirsFile);

    // The other program's connection exists before the tap, so only the
    // save's own statements are seen.
    sqlite3* other = Open(db);
    bool otherWrote = false;
    std::thread committer;
    int commitAt = c.at == 0 ? -1 : c.at + 5;
    testsupport::FakeShell shell;
    {
        testsupport::SaveMoments moments;
        testsupport::StatementTap tap([&](const std::string& sql) {
            const bool now = moments.At(sql, c.at);
            if (now && c.act == Act::RenameOver) {
                fs::rename(theirsFile, db);
            } else if (now) {
                sqlite3_busy_timeout(other, 0);
                if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                    otherWrote = true;
                    sqlite3_exec(other, "UPDATE suoni SET DescrSuono = 'theirs ' || rowid", nullptr, nullptr, nullptr);
                    if (c.at == 0) commitAt = moments.stores;
                }
            }
            // It lets go a few records later, without stopping the save (a
            // commit may have to wait for it).
            if (otherWrote && !committer.joinable() && (moments.stores >= commitAt || moments.commit))
                committer = std::thread([&] {
                    sqlite3_busy_timeout(other, testsupport::GuardMs(10000));
                    if (sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                });
        });
        Tab tab(shell);
        Fill(tab, "ours");
        tab.SaveSuoni();
    }
    if (otherWrote && !committer.joinable())
        committer = std::thread([&] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });
    if (committer.joinable()) committer.join();
    sqlite3_close(other);

    if (c.act == Act::RenameOver) {
        // The file now at the path is the other program's, untouched.
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"}) << "the save went into a file no longer there";
        EXPECT_TRUE(testsupport::ReadBytes(db) == theirsBytes) << "the file at the path changed";
        // In WAL mode the log beside it is read with it.
        EXPECT_EQ(DumpSuoni(db), DumpOf(Tagged("theirs"))) << "the table at the path changed";
        return;
    }
    const Dump now = DumpSuoni(db);
    Dump theirs = DumpOf(Tagged("old"));
    for (std::size_t r = 0; r < theirs.size(); ++r) theirs[r][0] = "'theirs " + std::to_string(r + 1) + "'";
    const Dump ours = DumpOf(Tagged("ours"));
    const Dump old = DumpOf(Tagged("old"));
    if (shell.messages.isEmpty()) {
        EXPECT_TRUE(now == ours || (otherWrote && now == theirs)) << "a save without a message left a mixed table";
    } else {
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        EXPECT_TRUE(now == old || now == theirs) << "a failed save left a mixed table";
    }
    EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");
    // Before its first write the save holds the lock: the other program
    // never gets it, and the save lands whole.
    EXPECT_FALSE(otherWrote) << "the other program took the lock in the middle of the save";
    EXPECT_EQ(now, ours);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherProgramDuringSave, ::testing::ValuesIn(kInterferences), testsupport::CaseName());

// ---------------------------------------------------------------- two copies of the program

// Two processes saving the same file at the same moment, many times: each
// save lands whole or fails whole with its message.
TEST(TwoCopiesSaving, EachSaveLandsWholeOrFailsWhole)
{
    for (const char* journal : {"wal", "delete"}) {
        SCOPED_TRACE(journal);
        const TableHere here(journal, Tagged("old"));
        const fs::path& db = here.db;
        const Dump a = DumpOf(Tagged("a")), b = DumpOf(Tagged("b"));
        int mixed = 0, bothFailed = 0;
        for (int round = 0; round < 60; ++round) {
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            pid_t kids[2];
            for (int i = 0; i < 2; ++i) {
                kids[i] = ::fork();
                if (kids[i] == 0) {
                    ::close(go[1]);
                    char ch;
                    (void)!::read(go[0], &ch, 1);  // both start when the pipe closes
                    // The second a little later each round, so it meets the
                    // first at every stage of its save.
                    if (i == 1) ::usleep(static_cast<useconds_t>(round % 30 * 250));
                    testsupport::FakeShell shell;
                    Tab tab(shell);
                    Fill(tab, i == 0 ? "a" : "b");
                    tab.SaveSuoni();
                    ::_exit(static_cast<int>(shell.messages.size()));
                }
            }
            ::close(go[0]);
            ::close(go[1]);
            int messages[2], statuses[2] = {0, 0};
            std::string hangs[2];
            bool ended[2];
            for (int i = 0; i < 2; ++i) ended[i] = testsupport::AwaitChild(kids[i], 30000, statuses[i], &hangs[i]);
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(ended[i]) << "copy " << i << ": " << hangs[i];
                const int status = statuses[i];
                ASSERT_TRUE(WIFEXITED(status));
                messages[i] = WEXITSTATUS(status);
                ASSERT_LE(messages[i], 1);
            }
            const Dump now = DumpSuoni(db);
            const bool whole = (now == a && messages[0] == 0) || (now == b && messages[1] == 0) ||
                               (messages[0] == 1 && messages[1] == 1 && now == DumpOf(Tagged("old")));
            mixed += !whole;
            bothFailed += messages[0] == 1 && messages[1] == 1;
            MakeTable(here.dir / "reset.MDB", journal, Tagged("old"));
            fs::remove(db.string() + "-wal");
            fs::remove(db.string() + "-shm");
            fs::rename(here.dir / "reset.MDB", db);
        }
        EXPECT_EQ(mixed, 0) << "rounds that left a mixed table, or one that does not match the messages";
        // The second waits for the first: within the wait both land.
        EXPECT_EQ(bothFailed, 0);
    }
}

// ---------------------------------------------------------------- readers all through the saves

// The program that plays the sounds reads the table while saves go on: every
// read shows one whole table, and every save lands without a message.
TEST(ReadersDuringSaves, SeeAWholeTableAndNeverStopASave)
{
    for (const char* journal : {"delete", "wal"}) {
        SCOPED_TRACE(journal);
        const TableHere here(journal, Tagged("a"));
        const fs::path& db = here.db;
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0}, mixed{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([&] {
                sqlite3* h = Open(db);
                sqlite3_busy_timeout(h, 1000);
                while (!stop) {
                    sqlite3_stmt* st = nullptr;
                    if (sqlite3_prepare_v2(h, "SELECT group_concat(substr(DescrSuono, 1, 1), '') FROM suoni", -1, &st,
                                           nullptr) == SQLITE_OK &&
                        sqlite3_step(st) == SQLITE_ROW) {
                        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                        const std::string tags = p ? p : "";
                        ++reads;
                        if (tags != std::string(20, 'a') && tags != std::string(20, 'b')) ++mixed;
                    }
                    sqlite3_finalize(st);
                }
                sqlite3_close(h);
            });
        testsupport::FakeShell shell;
        for (int round = 0; round < 20; ++round) {
            Tab tab(shell);
            Fill(tab, round % 2 ? "a" : "b");
            tab.SaveSuoni();
        }
        stop = true;
        for (std::thread& t : readers) t.join();
        EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.size() << " saves failed beside the readers";
        EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
        EXPECT_GT(reads, 0);
    }
}

// ---------------------------------------------------------------- a lock held when the save starts

// Another program writing the file as the save starts: the save waits for it
// and then lands whole.
TEST(LockHeldWhenTheSaveStarts, TheSaveWaitsAndSucceeds)
{
    for (const char* journal : {"delete", "wal"}) {
        SCOPED_TRACE(journal);
        const TableHere here(journal, Tagged("old"));
        const fs::path& db = here.db;
        sqlite3* other = Open(db);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE suoni SET FileSuono = '/theirs.wav'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        testsupport::FakeShell shell;
        Tab tab(shell);
        Fill(tab, "ours");
        {
            // The other program commits while the save sleeps on its lock.
            bool committed = false;
            const testsupport::LockWaits waits([&] {
                if (!committed) committed = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            });
            tab.SaveSuoni();
            EXPECT_TRUE(committed) << "the save never waited on the lock";
            EXPECT_GT(waits.Sleeps(), 0);
        }
        sqlite3_close(other);
        EXPECT_TRUE(shell.messages.isEmpty()) << "the save did not wait for the other program";
        EXPECT_EQ(DumpSuoni(db), DumpOf(Tagged("ours")));
    }
}

// ---------------------------------------------------------------- a disk fault during the save

// The disk refuses to grow the file part-way through the save: the whole
// save ends, and the file keeps every byte. A full disk (SQLITE_FULL) under a
// schema with a trigger (here one keeping a log) is the case where SQLite
// undoes only the statement that failed and leaves the rest of the save to
// the program; a file size limit gives an I/O error, after which SQLite
// rolls back all by itself.
TEST(DiskFaultDuringSave, EndsTheWholeSave)
{
    const char* const kTrigger =
        "CREATE TABLE log(n); CREATE TRIGGER logged AFTER UPDATE ON suoni BEGIN INSERT INTO log VALUES(new.rowid); END;";
    for (const bool fullDisk : {true, false})
        for (const char* extra : {"", kTrigger}) {
            SCOPED_TRACE(std::string(fullDisk ? "full disk" : "file size limit") + (*extra ? ", with a trigger" : ""));
            testsupport::TempDir dir;
            dir.ChdirHere();
            const fs::path db = dir / "suoni.MDB";
            MakeSuoni(db, Tagged("old"));
            if (*extra) ExecSql(db, extra);
            const std::string before = testsupport::ReadBytes(db);
            // Room for a few pages more, not for the large text of slot 7,
            // which no longer fits the page cache and goes to the file
            // mid-save.
            const std::int64_t room = static_cast<std::int64_t>(before.size()) + 64 * 1024;
            auto save = [] {
                testsupport::FakeShell shell;
                Tab tab(shell);
                Fill(tab, "ours");
                tab.DescrSuoni[7] = QString(8 * 1024 * 1024, QLatin1Char('x'));
                tab.SaveSuoni();
                return static_cast<int>(shell.messages.size());
            };
            int messages = -1;
            if (fullDisk) {
                testsupport::FullDisk disk(room);
                messages = save();
            } else {
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{static_cast<rlim_t>(room), RLIM_INFINITY};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                    ::_exit(save());
                }
                int status = 0;
                std::string hang;
                ASSERT_TRUE(testsupport::AwaitChild(child, 30000, status, &hang)) << "the save: " << hang;
                ASSERT_TRUE(WIFEXITED(status));
                messages = WEXITSTATUS(status);
            }
            EXPECT_EQ(messages, 1);
            EXPECT_EQ(DumpSuoni(db), DumpOf(Tagged("old"))) << "part of the save was kept";
            EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");
        }
}

// ---------------------------------------------------------------- a lock at start-up

// Another process holds the file all through the load, longer than the load
// waits. A save after one edit writes that slot and leaves the records the
// load never read as they are; places that had no record yet are added.
TEST(LockAtStartUp, ASaveAfterAnEditKeepsTheRecordsTheLoadCouldNotRead)
{
    struct Case {
        int records;
        const char* journal;
        const char* hold;
    };
    for (const Case& c : {Case{20, "delete", "BEGIN EXCLUSIVE"}, Case{5, "delete", "BEGIN EXCLUSIVE"},
                          Case{20, "wal", "BEGIN EXCLUSIVE"}}) {
        SCOPED_TRACE(std::to_string(c.records) + " records, " + c.journal);
        const TableHere here(c.journal, Tagged("old", c.records));
        const fs::path& db = here.db;
        testsupport::FakeShell shell;
        Tab tab(shell);
        {
            sqlite3* other = Open(db);
            ASSERT_EQ(sqlite3_exec(other, c.hold, nullptr, nullptr, nullptr), SQLITE_OK);
            if (std::string(c.journal) == "wal") {
                // In WAL mode only a process that keeps the log from being
                // read makes a load fail; an exclusive lock mode does that.
                sqlite3_exec(other, "COMMIT; PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            }
            tab.LoadSuoni();
            sqlite3_close(other);
        }
        ASSERT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        ASSERT_EQ(tab.DescrSuoni[2], "Sounds 2") << "the load read the table although it was held";
        shell.messages.clear();

        tab.DescrSuoni[1] = "edited 1";
        tab.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty());
        Dump want = DumpOf(Tagged("old", c.records));
        want[0][0] = "'edited 1'";  // the one field the user changed; the rest was never read
        for (int k = c.records + 1; k <= 20; ++k)
            want.push_back({"'Sounds " + std::to_string(k) + "'", "' '", "0"});
        EXPECT_EQ(DumpSuoni(db), want);

        // The slot saved is known now: going back to its default is saved too.
        tab.DescrSuoni[1] = "Sounds 1";
        tab.SaveSuoni();
        EXPECT_EQ(DumpSuoni(db)[0][0], "'Sounds 1'");
    }
}

// ---------------------------------------------------------------- a damaged file

// Page numbers are 4-byte big-endian.
std::uint32_t Be32(const std::string& b, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// A table file whose free list names a live page of another table: a save
// that took a page from the free list would overwrite that table. Returns the
// damaged bytes, or the empty string (with a failure) when the fixture does
// not come out as meant.
std::string MakeDamagedFreeList(const fs::path& db)
{
    MakeSuoni(db, Tagged("old"));
    ExecSql(db, "CREATE TABLE other(x); INSERT INTO other VALUES('keep me');"
                "CREATE TABLE spare(x); INSERT INTO spare SELECT zeroblob(3000) FROM suoni;"
                "DROP TABLE spare;");
    std::string bytes = testsupport::ReadBytes(db);
    const std::size_t pageSize = std::size_t(static_cast<unsigned char>(bytes[16])) << 8 |
                                 static_cast<unsigned char>(bytes[17]);
    const std::uint32_t trunk = Be32(bytes, 32);
    std::uint32_t otherRoot = 0;  // the root page of `other`
    {
        sqlite3* h = Open(db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT rootpage FROM sqlite_schema WHERE name='other'", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW) otherRoot = static_cast<std::uint32_t>(sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
    if (trunk == 0 || otherRoot == 0 || Be32(bytes, (trunk - 1) * pageSize + 4) == 0) {
        ADD_FAILURE() << "the fixture has no free list";
        return {};
    }
    const std::size_t leafAt = (trunk - 1) * pageSize + 8;  // the trunk's first leaf
    for (int i = 0; i < 4; ++i) bytes[leafAt + i] = static_cast<char>(otherRoot >> (24 - 8 * i));
    // As a program writing through SQLite would, it counts the change (the
    // header's change counter), so that other connections see the file anew.
    const std::uint32_t counter = Be32(bytes, 24) + 1;
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(counter >> (24 - 8 * i));
    return bytes;
}

void WriteAll(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Edits that need new pages: a record would take a page from the free list.
void FillLarge(Tab& tab)
{
    Fill(tab, "ours");
    for (int k = 1; k <= 20; ++k) tab.FileSuoni[k] = QString(3000, QLatin1Char('f'));
}

TEST(DamagedFile, IsNeverWrittenAndTheLoadSaysSo)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    const fs::path db = dir / "suoni.MDB";
    const std::string bytes = MakeDamagedFreeList(db);
    ASSERT_FALSE(bytes.empty());
    WriteAll(db, bytes);
    ASSERT_NE(testsupport::IntegrityCheck(db), "ok");

    testsupport::FakeShell shell;
    Tab tab(shell);
    tab.LoadSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"}) << "the load did not say the file is damaged";
    EXPECT_EQ(tab.DescrSuoni[20], "old 20") << "what can be read is still loaded";
    shell.messages.clear();
    FillLarge(tab);
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    EXPECT_TRUE(testsupport::ReadBytes(db) == bytes) << "the damaged file was written";
}

// The file was sound when the save opened it, and another program damaged it
// before the save took the write lock: the check is made again under the lock.
TEST(DamagedFile, DamageBetweenTheOpeningAndTheLockIsFoundToo)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    const fs::path db = dir / "suoni.MDB";
    const std::string damaged = MakeDamagedFreeList(db);
    ASSERT_FALSE(damaged.empty());
    ASSERT_EQ(testsupport::IntegrityCheck(db), "ok");
    testsupport::FakeShell shell;
    {
        testsupport::StatementTap tap([&](const std::string& sql) {
            if (sql == "BEGIN IMMEDIATE") WriteAll(db, damaged);
        });
        Tab tab(shell);
        FillLarge(tab);
        tab.SaveSuoni();
    }
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    EXPECT_TRUE(testsupport::ReadBytes(db) == damaged) << "the damaged file was written";
}

}  // namespace
