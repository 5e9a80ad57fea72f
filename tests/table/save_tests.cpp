// Saving the slot table into real database files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaits.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::DumpSuoni;
using testsupport::MakeSuoni;
using testsupport::Row;
using Tab = table::TabellaSuoni;
using Dump = std::vector<std::vector<std::string>>;

std::vector<Row> Records(int n, const std::string& tag = "old")
{
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k)
        rows.push_back({"'" + tag + std::to_string(k) + "'", "'" + tag + ".wav'", "7"});
    return rows;
}

// Distinct content in every slot, with codes that only a file can give.
void Edit(Tab& tab, const QString& tag = "new")
{
    for (int k = 0; k <= 20; ++k) {
        tab.DescrSuoni[k] = QStringLiteral("%1 %2").arg(tag).arg(k);
        tab.FileSuoni[k] = QStringLiteral("/snd/%1%2.mid").arg(tag).arg(k);
        tab.TipoSuoni[k] = static_cast<std::int16_t>(k % 4 - 1);  // -1, 0, 1, 2
    }
}

std::vector<std::string> Expected(const Tab& tab, int k)
{
    auto quoted = [](const QString& text) {
        std::string q(1, '\'');
        q += text.toStdString();
        q += '\'';
        return q;
    };
    return {quoted(tab.DescrSuoni[k]), quoted(tab.FileSuoni[k]), std::to_string(tab.TipoSuoni[k])};
}

class SaveSuoni : public ::testing::Test {
protected:
    void SetUp() override { dir.ChdirHere(); }
    std::filesystem::path db() const { return dir / "suoni.MDB"; }
    testsupport::TempDir dir;
    testsupport::FakeShell shell;
    Tab tab{shell};
};

TEST_F(SaveSuoni, RecordKHoldsSlotKWhateverTheTableHeld)
{
    struct Case {
        int before;
    };
    for (const Case c : {Case{0}, Case{5}, Case{20}, Case{25}}) {
        SCOPED_TRACE("records before: " + std::to_string(c.before));
        Tab win(shell);  // a window of its own for each file: a save keeps what others stored since
        std::filesystem::remove(db());
        MakeSuoni(db(), Records(c.before));
        const Dump old = DumpSuoni(db());
        const auto oldIds = testsupport::Rowids(db());
        Edit(win);
        const auto saved = win;  // the save must not change the table
        win.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty());
        shell.messages.clear();

        const Dump now = DumpSuoni(db());
        ASSERT_EQ(now.size(), static_cast<std::size_t>(std::max(20, c.before)));
        for (int k = 1; k <= 20; ++k) EXPECT_EQ(now[k - 1], Expected(win, k)) << "record " << k;
        for (int k = 21; k <= c.before; ++k) EXPECT_EQ(now[k - 1], old[k - 1]) << "record " << k << " was touched";
        const auto ids = testsupport::Rowids(db());
        for (std::size_t i = 0; i < oldIds.size(); ++i) EXPECT_EQ(ids[i], oldIds[i]) << "records were reordered";
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        for (int k = 0; k <= 20; ++k) {
            EXPECT_EQ(win.DescrSuoni[k], saved.DescrSuoni[k]);
            EXPECT_EQ(win.TipoSuoni[k], saved.TipoSuoni[k]);
        }
        for (const auto& row : now) EXPECT_NE(row[0], "'new 0'") << "slot 0 reached the file";

        // Loading gives the same slots back; only a table with more than 20
        // records still reports.
        Tab loaded(shell);
        loaded.LoadSuoni();
        for (int k = 1; k <= 20; ++k) {
            EXPECT_EQ(loaded.DescrSuoni[k], win.DescrSuoni[k]);
            EXPECT_EQ(loaded.FileSuoni[k], win.FileSuoni[k]);
            EXPECT_EQ(loaded.TipoSuoni[k], win.TipoSuoni[k]);
        }
        EXPECT_EQ(shell.messages.size(), c.before > 20 ? 1 : 0);
        shell.messages.clear();
    }
}

TEST_F(SaveSuoni, ASecondSaveChangesNothingAndAddsNothing)
{
    MakeSuoni(db(), {});
    Edit(tab);
    tab.SaveSuoni();
    const Dump first = DumpSuoni(db());
    tab.SaveSuoni();
    EXPECT_EQ(DumpSuoni(db()), first);
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(SaveSuoni, MissingFileIsNotCreatedAndASaveAfterItAppearsWorks)
{
    Edit(tab);
    tab.SaveSuoni();
    EXPECT_FALSE(std::filesystem::exists(db()));
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    EXPECT_EQ(tab.DescrSuoni[3], "new 3") << "edits stay in the table";

    MakeSuoni(db(), {});
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages.size(), 1);
    EXPECT_EQ(DumpSuoni(db()).at(2), Expected(tab, 3));
}

TEST_F(SaveSuoni, MissingTableOrFieldReports)
{
    for (const char* schema : {"CREATE TABLE other (x)", "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT)"}) {
        SCOPED_TRACE(schema);
        std::filesystem::remove(db());
        testsupport::ExecSql(db(), schema);
        const std::string before = testsupport::ReadBytes(db());
        tab.SaveSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        shell.messages.clear();
        // Every slot failed at a field: nothing was stored.
        EXPECT_TRUE(testsupport::ReadBytes(db()) == before) << "the file changed";
    }
}

// A text longer than its field: that record alone is not stored; the other
// slots keep their own positions.
TEST_F(SaveSuoni, TooLongTextFailsItsRecordOnly)
{
    const std::string schema = "CREATE TABLE suoni (DescrSuono VARCHAR(10), FileSuono TEXT, TipoSuono SMALLINT)";
    for (int before : {20, 0, 3}) {
        SCOPED_TRACE("records before: " + std::to_string(before));
        Tab win(shell);  // a window of its own for each file: a save keeps what others stored since
        std::filesystem::remove(db());
        MakeSuoni(db(), Records(before), schema);
        const Dump old = DumpSuoni(db());
        Edit(win, "n");
        win.DescrSuoni[2] = "ten chars!";  // exactly the limit: fits
        win.DescrSuoni[5] = "eleven chrs";
        win.SaveSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        shell.messages.clear();

        const Dump now = DumpSuoni(db());
        ASSERT_EQ(now.size(), 20u);
        for (int k = 1; k <= 20; ++k) {
            if (k != 5) {
                EXPECT_EQ(now[k - 1], Expected(win, k)) << "record " << k;
            } else if (before >= 5) {
                EXPECT_EQ(now[k - 1], old[k - 1]) << "the failed record kept its content";
            } else {
                EXPECT_EQ(now[k - 1], (std::vector<std::string>{"NULL", "NULL", "NULL"})) << "a place holder";
            }
        }
    }
}

// A field's length counts characters as a person does: an emoji outside the
// basic plane is one character (two UTF-16 units, four UTF-8 bytes).
TEST_F(SaveSuoni, AFieldLengthCountsCharactersNotUnits)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x94");  // U+1F514, a bell
    MakeSuoni(db(), Records(20), "CREATE TABLE suoni (DescrSuono VARCHAR(12), FileSuono TEXT, TipoSuono SMALLINT)");
    const Dump old = DumpSuoni(db());
    Edit(tab);
    tab.DescrSuoni[1] = emoji.repeated(12);
    tab.DescrSuoni[2] = emoji.repeated(13);
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"}) << "13 characters fit a field of 12";
    const Dump now = DumpSuoni(db());
    EXPECT_EQ(now[0], Expected(tab, 1)) << "12 characters did not fit a field of 12";
    EXPECT_EQ(now[1], old[1]);
}

// An empty table whose odd slots are all too long: each even slot is added
// behind a place holder for the slot before it, inside a nested transaction
// that must count as stored when it commits.
TEST_F(SaveSuoni, EvenSlotsLandAtTheirPositionsBehindPlaceHolders)
{
    MakeSuoni(db(), {}, "CREATE TABLE suoni (DescrSuono VARCHAR(12), FileSuono TEXT, TipoSuono SMALLINT)");
    Edit(tab, "n");
    for (int k = 1; k <= 20; k += 2) tab.DescrSuoni[k] = "far too long for it";
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    const Dump now = DumpSuoni(db());
    ASSERT_EQ(now.size(), 20u) << "the place holders and even slots were not committed";
    const std::vector<std::string> placeHolder{"NULL", "NULL", "NULL"};
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(now[k - 1], k % 2 ? placeHolder : Expected(tab, k)) << "record " << k;
}

// A schema that marks a record as added or changed: a slot whose record is
// missing is added, never written over one place holder too many.
TEST_F(SaveSuoni, AMissingRecordIsAddedNotAnExtraPlaceHolderEdited)
{
    MakeSuoni(db(), {},
              "CREATE TABLE suoni (DescrSuono VARCHAR(12), FileSuono TEXT, TipoSuono SMALLINT, Stato TEXT);"
              "CREATE TRIGGER added AFTER INSERT ON suoni BEGIN UPDATE suoni SET Stato = 'added' WHERE rowid = new.rowid; END;"
              "CREATE TRIGGER changed AFTER UPDATE OF DescrSuono ON suoni BEGIN UPDATE suoni SET Stato = 'changed' WHERE rowid = new.rowid; END");
    Edit(tab, "n");
    tab.DescrSuoni[3] = "far too long for it";
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    const Dump now = DumpSuoni(db());
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[2], (std::vector<std::string>{"NULL", "NULL", "NULL"})) << "the place holder of slot 3";
    EXPECT_EQ(now[3], Expected(tab, 4));
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT Stato FROM suoni ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::string> marks;
    while (sqlite3_step(st) == SQLITE_ROW) marks.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_EQ(marks, std::vector<std::string>(20, "added")) << "a record was added as a place holder and then edited";
}

TEST_F(SaveSuoni, WhenNotEvenAPlaceHolderFitsNothingFurtherIsAdded)
{
    MakeSuoni(db(), Records(3),
              "CREATE TABLE suoni (DescrSuono VARCHAR(10) NOT NULL, FileSuono TEXT, TipoSuono SMALLINT)");
    Edit(tab, "n");
    tab.DescrSuoni[5] = "far too long for it";
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages.size(), 1);
    const Dump now = DumpSuoni(db());
    ASSERT_EQ(now.size(), 4u) << "slots 1-4 saved, nothing after the failed one";
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(now[k - 1], Expected(tab, k));
}

TEST_F(SaveSuoni, AFileHeldByAnotherConnectionFailsAfterABoundedWait)
{
    for (const char* hold : {"BEGIN EXCLUSIVE", "BEGIN; SELECT count(*) FROM suoni"}) {
        SCOPED_TRACE(hold);
        std::filesystem::remove(db());
        MakeSuoni(db(), Records(20));
        const std::string before = testsupport::ReadBytes(db());
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
        // Keep the read open with a pending statement so its lock stays.
        sqlite3_exec(other, hold, nullptr, nullptr, nullptr);
        sqlite3_stmt* reading = nullptr;
        sqlite3_prepare_v2(other, "SELECT * FROM suoni", -1, &reading, nullptr);
        sqlite3_step(reading);

        Edit(tab);
        {
            const testsupport::LockWaits waits;
            const testsupport::Watchdog guard("a save against a held file", 20000);
            tab.SaveSuoni();
            // It waited for the lock, for a bounded time (asked of the sleeps,
            // not measured), and then gave up.
            EXPECT_GT(waits.Sleeps(), 0) << "gave up without waiting for the lock";
            EXPECT_LE(waits.AskedUs(), 10'000'000LL) << "over " << waits.Sleeps() << " sleeps";
        }
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        shell.messages.clear();

        sqlite3_finalize(reading);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_TRUE(testsupport::ReadBytes(db()) == before) << "the file changed";
        EXPECT_EQ(testsupport::IntegrityCheck(db()), "ok");
    }
}

// A process killed at any moment of a save leaves the old table or the new
// one, never a mix.
TEST_F(SaveSuoni, KilledMidSaveLeavesTheOldOrTheNewTable)
{
    MakeSuoni(db(), Records(20));
    Tab a(shell), b(shell);
    Edit(a, "a");
    Edit(b, "b");
    a.SaveSuoni();
    const Dump tableA = DumpSuoni(db());
    b.SaveSuoni();
    const Dump tableB = DumpSuoni(db());
    ASSERT_NE(tableA, tableB);

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 6000);
    int kills = 0;
    for (int i = 0; i < 300; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::FakeShell quiet;
            Tab ta(quiet), tb(quiet);
            Edit(ta, "a");
            Edit(tb, "b");
            for (int n = 0;; ++n) (n % 2 ? ta : tb).SaveSuoni();
        }
        usleep(static_cast<useconds_t>(delayUs(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        // Recovery happens on the next open, as for the program's next start.
        ASSERT_EQ(testsupport::IntegrityCheck(db()), "ok") << "after kill " << i;
        const Dump now = DumpSuoni(db());
        ASSERT_TRUE(now == tableA || now == tableB) << "a mixed table after kill " << i;
    }
    EXPECT_EQ(kills, 300);
}

}  // namespace

namespace {

// A damaged page in the table: nothing is added after records that cannot be
// read, and the records before them are saved or left whole.
TEST_F(SaveSuoni, ADamagedTableSavesTheRecordsBeforeTheDamageOnly)
{
    std::vector<Row> rows = Records(20);
    for (Row& r : rows) r.file = "'" + std::string(1000, 'p') + "'";
    MakeSuoni(db(), rows);
    const auto size = std::filesystem::file_size(db());
    {
        std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 4096));
        f.put(static_cast<char>(0x55));  // the last page is no page any more
    }
    Edit(tab);
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    shell.messages.clear();
    EXPECT_EQ(std::filesystem::file_size(db()), size) << "records were added after the damage";

    // The engine may refuse to write to a damaged file at all: then the save
    // failed whole, which is as clean as saving the readable part.
    Tab loaded(shell);
    loaded.LoadSuoni();
    const bool savedAll = loaded.DescrSuoni[1] == tab.DescrSuoni[1];
    for (int k = 1; k <= 16; ++k) {
        EXPECT_EQ(loaded.DescrSuoni[k], savedAll ? tab.DescrSuoni[k] : QStringLiteral("old%1").arg(k)) << "slot " << k;
    }
    EXPECT_EQ(loaded.DescrSuoni[17], "Sounds 17");
}

// A column may be named like the rowid without being it (any primary key but
// INTEGER PRIMARY KEY is a column of its own). Slots still follow the stored
// order, and a save lands in the record its slot was loaded from.
TEST_F(SaveSuoni, AColumnNamedLikeTheRowidIsNotTheStoredOrder)
{
    struct Case {
        const char* name;
        const char* schema;
    };
    const Case cases[] = {
        {"text primary key", "CREATE TABLE suoni (rowid TEXT PRIMARY KEY, DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)"},
        {"INT primary key", "CREATE TABLE suoni (rowid INT PRIMARY KEY, DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)"},
        {"descending INTEGER primary key",
         "CREATE TABLE suoni (rowid INTEGER PRIMARY KEY DESC, DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)"},
        {"part of a two-column key",
         "CREATE TABLE suoni (rowid INTEGER, DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT, "
         "PRIMARY KEY (rowid, FileSuono))"},
        {"oid as a text key", "CREATE TABLE suoni (oid TEXT PRIMARY KEY, DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(db());
        std::string sql = std::string(c.schema) + ";";
        const std::string key = std::string(c.schema).find("oid TEXT") != std::string::npos ? "oid" : "rowid";
        // The key falls as the stored order rises, so ordering by it reverses the slots.
        for (int k = 1; k <= 20; ++k)
            sql += "INSERT INTO suoni (" + key + ", DescrSuono, FileSuono, TipoSuono) VALUES (" + std::to_string(100 - k) +
                   ", 'D" + std::to_string(k) + "', '/f" + std::to_string(k) + ".wav', " + std::to_string(k % 2) + ");";
        testsupport::ExecSql(db(), sql);

        Tab win(shell);
        win.LoadSuoni();
        EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join("; ").toStdString();
        shell.messages.clear();
        for (int k = 1; k <= 20; ++k) {
            EXPECT_EQ(win.DescrSuoni[k], QStringLiteral("D%1").arg(k)) << "slot " << k;
            EXPECT_EQ(win.TipoSuoni[k], k % 2) << "slot " << k;
        }

        win.DescrSuoni[3] = "edited";
        win.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join("; ").toStdString();
        shell.messages.clear();

        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        const std::string read = "SELECT _rowid_, " + key + ", DescrSuono FROM suoni ORDER BY _rowid_";
        ASSERT_EQ(sqlite3_prepare_v2(h, read.c_str(), -1, &st, nullptr), SQLITE_OK);
        int k = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++k;
            EXPECT_EQ(sqlite3_column_int64(st, 0), k);
            EXPECT_EQ(sqlite3_column_int64(st, 1), 100 - k) << "the key of record " << k << " changed";
            const std::string descr = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            EXPECT_EQ(descr, k == 3 ? "edited" : "D" + std::to_string(k)) << "record " << k;
        }
        EXPECT_EQ(k, 20);
        sqlite3_finalize(st);

        // An empty table shows nothing of the key's values: a save still adds
        // the 20 records in slot order.
        sqlite3_close(h);
        std::filesystem::remove(db());
        testsupport::ExecSql(db(), c.schema);
        Tab fresh(shell);
        fresh.LoadSuoni();
        for (int slot = 1; slot <= 20; ++slot) fresh.DescrSuoni[slot] = QStringLiteral("N%1").arg(slot);
        fresh.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty()) << "empty table: " << shell.messages.join("; ").toStdString();
        shell.messages.clear();
        ASSERT_EQ(sqlite3_open_v2(db().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT DescrSuono FROM suoni ORDER BY _rowid_", -1, &st, nullptr), SQLITE_OK);
        std::vector<std::string> added;
        while (sqlite3_step(st) == SQLITE_ROW) added.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        std::vector<std::string> expected;
        for (int slot = 1; slot <= 20; ++slot) expected.push_back("N" + std::to_string(slot));
        EXPECT_EQ(added, expected) << "empty table";
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
}

}  // namespace
