// A save on a shared file: per field, the user's edits land, and what other
// programs stored since the load, or what the load could not read, stays.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"
#include "tests/support/FaultyWrites.h"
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

const char* const kColumns[] = {"DescrSuono", "FileSuono", "TipoSuono"};

// 20 records "D k", "/f/k.wav", k % 2.
std::vector<Row> Standard()
{
    std::vector<Row> rows;
    for (int k = 1; k <= 20; ++k)
        rows.push_back({"'D " + std::to_string(k) + "'", "'/f/" + std::to_string(k) + ".wav'", std::to_string(k % 2)});
    return rows;
}

Dump DumpOf(const std::vector<Row>& rows)
{
    Dump d;
    for (const Row& r : rows) d.push_back({r.descr, r.file, r.tipo});
    return d;
}

// The slot's field f set to a text (descriptions and files) or a number.
void SetField(Tab& tab, int slot, int f, const std::string& text, std::int16_t number)
{
    const auto k = static_cast<std::size_t>(slot);
    if (f == 0) tab.DescrSuoni[k] = QString::fromStdString(text);
    if (f == 1) tab.FileSuoni[k] = QString::fromStdString(text);
    if (f == 2) tab.TipoSuoni[k] = number;
}

// Runs the slot table's save and gives back what it printed on stderr.
std::string SaveCapturingStderr(Tab& tab)
{
    testing::internal::CaptureStderr();
    tab.SaveSuoni();
    return testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- the rule, field by field

enum class Loaded { Ok, Null, Failed, NeverReached };

const char* Name(Loaded l)
{
    switch (l) {
    case Loaded::Ok: return "loaded ok";
    case Loaded::Null: return "loaded Null";
    case Loaded::Failed: return "failed to read";
    case Loaded::NeverReached: return "record never reached";
    }
    return "?";
}

// Every combination for each of the three fields of slot 3: what the file
// holds afterwards, storage class included (quote() tells text from bytes
// and numbers), and whether the save named the slot.
TEST(SaveRule, EachFieldByWhatTheLoadReadWhoChangedItAndStorageClass)
{
    // Per field: the stored value the load cannot convert, the user's new
    // value, another program's new value, the default a Null shows as.
    struct Values {
        const char* failed;
        std::string userText;
        std::int16_t userNumber;
        const char* userQuoted;
        const char* theirs;
        const char* defaultQuoted;
    };
    const std::array<Values, 3> values = {{
        {"X'2F736E64'", "mine 3", 0, "'mine 3'", "'theirs 3'", "'Sounds 3'"},
        {"X'2F736E64'", "/mine/3.wav", 0, "'/mine/3.wav'", "'/theirs/3.wav'", "' '"},
        {"'abc'", "", 5, "5", "7", "0"},
    }};
    for (int f = 0; f < 3; ++f)
        for (const Loaded loaded : {Loaded::Ok, Loaded::Null, Loaded::Failed, Loaded::NeverReached})
            for (const bool user : {false, true})
                for (const bool other : {false, true}) {
                    const Values& v = values[static_cast<std::size_t>(f)];
                    SCOPED_TRACE(std::string(kColumns[f]) + ", " + Name(loaded) + (user ? ", user changed it" : "") +
                                 (other ? ", another program changed it" : ""));
                    testsupport::TempDir dir;
                    dir.ChdirHere();
                    const fs::path db = dir / "suoni.MDB";
                    std::vector<Row> rows = Standard();
                    std::string* field = f == 0 ? &rows[2].descr : f == 1 ? &rows[2].file : &rows[2].tipo;
                    if (loaded == Loaded::Null) *field = "NULL";
                    if (loaded == Loaded::Failed) *field = v.failed;
                    const std::string stored = *field;
                    MakeSuoni(db, rows);

                    testsupport::FakeShell shell;
                    Tab tab(shell);
                    if (loaded == Loaded::NeverReached) {
                        // No file at the load: nothing of it is read.
                        fs::rename(db, dir / "away.MDB");
                        tab.LoadSuoni();
                        fs::rename(dir / "away.MDB", db);
                    } else {
                        tab.LoadSuoni();
                    }
                    EXPECT_EQ(shell.messages.size(), loaded == Loaded::Failed || loaded == Loaded::NeverReached ? 1 : 0);
                    shell.messages.clear();
                    if (user) SetField(tab, 3, f, v.userText, v.userNumber);
                    if (other)
                        ExecSql(db, std::string("UPDATE suoni SET ") + kColumns[f] + " = " + v.theirs + " WHERE rowid = 3");
                    const Tab before = tab;
                    const std::string err = SaveCapturingStderr(tab);
                    EXPECT_TRUE(shell.messages.isEmpty());

                    std::string want;
                    if (user) want = v.userQuoted;
                    else if (other) want = v.theirs;
                    else if (loaded == Loaded::Null) want = v.defaultQuoted;
                    else want = stored;
                    const Dump now = DumpSuoni(db);
                    ASSERT_EQ(now.size(), 20u);
                    EXPECT_EQ(now[2][static_cast<std::size_t>(f)], want);
                    // The other records, untouched by anyone, hold what they held.
                    for (std::size_t r = 0; r < 20; ++r) {
                        if (r == 2) continue;
                        EXPECT_EQ(now[r], DumpOf(Standard())[r]) << "record " << r + 1;
                    }

                    const bool named = other && !user && (loaded == Loaded::Ok || loaded == Loaded::Null);
                    EXPECT_EQ(err.find("slot 3 keeps what another program stored since the load") != std::string::npos,
                              named)
                        << err;
                    // The save changes nothing of the slot table.
                    for (std::size_t k = 0; k <= 20; ++k) {
                        EXPECT_EQ(tab.DescrSuoni[k], before.DescrSuoni[k]);
                        EXPECT_EQ(tab.FileSuoni[k], before.FileSuoni[k]);
                        EXPECT_EQ(tab.TipoSuoni[k], before.TipoSuoni[k]);
                    }
                }
}

// A field kept for another program stays kept at every later save, until
// the user changes it; typing a field back to what was read is no change.
TEST(SaveRule, AKeptFieldStaysKeptUntilTheUserChangesIt)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    const fs::path db = dir / "suoni.MDB";
    MakeSuoni(db, Standard());
    testsupport::FakeShell shell;
    Tab tab(shell);
    tab.LoadSuoni();
    ExecSql(db, "UPDATE suoni SET DescrSuono = 'theirs 3', FileSuono = '/theirs/3.wav' WHERE rowid = 3");

    tab.DescrSuoni[3] = "typed";
    tab.DescrSuoni[3] = "D 3";  // back to what the load read
    EXPECT_NE(SaveCapturingStderr(tab).find("slot 3 keeps"), std::string::npos);
    EXPECT_EQ(DumpSuoni(db)[2], (std::vector<std::string>{"'theirs 3'", "'/theirs/3.wav'", "1"}));
    SaveCapturingStderr(tab);
    EXPECT_EQ(DumpSuoni(db)[2], (std::vector<std::string>{"'theirs 3'", "'/theirs/3.wav'", "1"})) << "a later save";

    tab.DescrSuoni[3] = "mine 3";
    SaveCapturingStderr(tab);
    EXPECT_EQ(DumpSuoni(db)[2], (std::vector<std::string>{"'mine 3'", "'/theirs/3.wav'", "1"}));
    // What the save wrote is known as written: another program's change of it
    // afterwards is kept too.
    ExecSql(db, "UPDATE suoni SET DescrSuono = 'theirs again' WHERE rowid = 3");
    tab.DescrSuoni[5] = "mine 5";
    EXPECT_NE(SaveCapturingStderr(tab).find("slot 3 keeps"), std::string::npos);
    EXPECT_EQ(DumpSuoni(db)[2][0], "'theirs again'");
    EXPECT_EQ(DumpSuoni(db)[4][0], "'mine 5'");
    EXPECT_TRUE(shell.messages.isEmpty());
}

// ---------------------------------------------------------------- other writers on the file

enum class Other { SecondCopy, ThirdWriter, RenamedOver };

// Two copies of the program, a script and a sync tool's rename, in both
// journal modes: each keeps what the user of this window did not change.
TEST(SharedSave, KeepsWhatOthersStoredSinceTheLoad)
{
    for (const char* journal : {"delete", "wal"})
        for (const Other other : {Other::SecondCopy, Other::ThirdWriter, Other::RenamedOver})
            for (const bool edit : {false, true}) {
                SCOPED_TRACE(std::string(journal) + (other == Other::SecondCopy    ? ", a second copy"
                                                     : other == Other::ThirdWriter ? ", a third writer"
                                                                                   : ", a file renamed over") +
                             (edit ? ", slot 5 edited" : ", no edit"));
                testsupport::TempDir dir;
                dir.ChdirHere();
                const fs::path db = dir / "suoni.MDB";
                MakeSuoni(db, Standard());
                ExecSql(db, std::string("PRAGMA journal_mode=") + journal);
                testsupport::FakeShell shell;
                Tab a(shell);
                a.LoadSuoni();

                Dump want = DumpOf(Standard());
                if (other == Other::SecondCopy) {
                    Tab b(shell);
                    b.LoadSuoni();
                    b.DescrSuoni[3] = "B's 3";
                    b.SaveSuoni();
                    want[2][0] = "'B''s 3'";
                } else {
                    const fs::path target = other == Other::ThirdWriter ? db : dir / "theirs.MDB";
                    if (other == Other::RenamedOver) {
                        MakeSuoni(target, Standard());
                        ExecSql(target, std::string("PRAGMA journal_mode=") + journal);
                    }
                    ExecSql(target, "UPDATE suoni SET DescrSuono = 'theirs-3', FileSuono = '/their/3.wav' WHERE rowid = 3");
                    if (other == Other::RenamedOver) fs::rename(target, db);
                    want[2] = {"'theirs-3'", "'/their/3.wav'", "1"};
                }
                if (edit) {
                    a.DescrSuoni[5] = "A's 5";
                    want[4][0] = "'A''s 5'";
                }
                const std::string err = SaveCapturingStderr(a);
                EXPECT_TRUE(shell.messages.isEmpty());
                EXPECT_EQ(DumpSuoni(db), want);
                EXPECT_NE(err.find("slot 3 keeps what another program stored since the load"), std::string::npos) << err;
                EXPECT_EQ(a.DescrSuoni[3], "D 3") << "the save changed the window's slot table";
                EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");
            }
}

// What the save compares with is read under its write lock: a write that
// lands just before the lock is taken is kept, not overwritten with what the
// window read earlier (here the default of a description read as Null, which
// a look before the lock would find still as read).
TEST(SharedSave, ComparesUnderTheWriteLock)
{
    for (const char* journal : {"delete", "wal"}) {
        SCOPED_TRACE(journal);
        testsupport::TempDir dir;
        dir.ChdirHere();
        const fs::path db = dir / "suoni.MDB";
        std::vector<Row> rows = Standard();
        rows[0].descr = "NULL";  // the first slot the save looks at
        MakeSuoni(db, rows);
        ExecSql(db, std::string("PRAGMA journal_mode=") + journal);
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        tab.DescrSuoni[5] = "mine 5";

        // Opened before the tap, so only the save's statements are seen.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        int wrote = -1;
        {
            testsupport::StatementTap tap([&](const std::string& sql) {
                if (wrote == -1 && sql.rfind("BEGIN IMMEDIATE", 0) == 0)
                    wrote = sqlite3_exec(other, "UPDATE suoni SET DescrSuono = 'theirs 1' WHERE rowid = 1", nullptr,
                                         nullptr, nullptr);
            });
            SaveCapturingStderr(tab);
        }
        sqlite3_close(other);
        ASSERT_EQ(wrote, SQLITE_OK) << "the other program could not write before the lock";
        EXPECT_TRUE(shell.messages.isEmpty());
        const Dump now = DumpSuoni(db);
        EXPECT_EQ(now[0][0], "'theirs 1'");
        EXPECT_EQ(now[4][0], "'mine 5'");
    }
}

// ---------------------------------------------------------------- what the load could not read

// Texts in TipoSuono that hold no number: the load reports them and shows 0,
// and the field stays unread, so a save keeps the text.
TEST(LoadSuoniTypes, EmptyBlankAndSignOnlyTextsAreNoNumber)
{
    for (const char* text : {"''", "' '", "'-'", "'+'", "' - '"}) {
        SCOPED_TRACE(text);
        testsupport::TempDir dir;
        dir.ChdirHere();
        const fs::path db = dir / "suoni.MDB";
        std::vector<Row> rows = Standard();
        rows[1].tipo = text;
        rows[3].tipo = "'1'";  // a number as text is one
        // No affinity: the texts stay as written.
        MakeSuoni(db, rows, "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, TipoSuono)");
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        EXPECT_EQ(tab.TipoSuoni[2], Tab::TypeWave);
        EXPECT_EQ(tab.DescrSuoni[2], "D 2") << "the other fields of the record are read";
        EXPECT_EQ(tab.TipoSuoni[4], 1);
        shell.messages.clear();
        tab.DescrSuoni[2] = "edited 2";
        tab.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty());
        EXPECT_EQ(DumpSuoni(db)[1], (std::vector<std::string>{"'edited 2'", "'/f/2.wav'", text}));
    }
}

// A load that read nothing (the file was not there): editing only a slot's
// file stores that file and keeps the record's other fields.
TEST(LoadFailed, EditingOnlyAFileStoresIt)
{
    for (const int slot : {1, 2, 20}) {
        SCOPED_TRACE(slot);
        testsupport::TempDir dir;
        dir.ChdirHere();
        const fs::path db = dir / "suoni.MDB";
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        shell.messages.clear();
        MakeSuoni(db, Standard());
        tab.FileSuoni[static_cast<std::size_t>(slot)] = "/new/file.mid";
        tab.SaveSuoni();
        EXPECT_TRUE(shell.messages.isEmpty());
        Dump want = DumpOf(Standard());
        want[static_cast<std::size_t>(slot - 1)][1] = "'/new/file.mid'";
        EXPECT_EQ(DumpSuoni(db), want);
    }
}

// Records 1..last-1 on one page, then each later record on a page of its own
// (a description too large to share one): the page of record `last` is
// damaged. Returns the page number of that record.
long MakeDamagedAt(const fs::path& db, int last)
{
    std::string sql = "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT);";
    for (int k = 1; k < last; ++k)
        sql += "INSERT INTO suoni VALUES('D " + std::to_string(k) + "', '/f/" + std::to_string(k) + ".wav', 1);";
    for (int k = last; k <= 22; ++k)
        sql += "INSERT INTO suoni VALUES('D " + std::to_string(k) + "' || printf('%4000s', ''), '/f', 1);";
    ExecSql(db, "PRAGMA page_size=4096");
    ExecSql(db, sql);
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    // The page a record's cell is on, through the dbstat table where the
    // library has it; else the layout the inserts give: 1 schema, 2 the
    // table's root, 3 the first leaf, then one page per large record.
    long page = 3 + 1;
    if (sqlite3_prepare_v2(h, "SELECT pageno FROM dbstat WHERE name='suoni' AND pagetype='leaf' ORDER BY pageno", -1,
                           &s, nullptr) == SQLITE_OK) {
        std::vector<long> leaves;
        while (sqlite3_step(s) == SQLITE_ROW) leaves.push_back(sqlite3_column_int(s, 0));
        if (leaves.size() >= 2) page = leaves[1];
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    std::string bytes = testsupport::ReadBytes(db);
    // A leaf page's header turned into nonsense: the walk cannot go on there.
    for (std::size_t i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(page - 1) * 4096 + i] = '\x7f';
    std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
    return page;
}

// Damage met as the load moves to the next record: the records from there on
// are not known, so a save (into a sound copy renamed over the damaged file,
// as a repair leaves it) keeps them, also when it is the 20th.
TEST(LoadDamaged, RecordsAfterTheDamageAreKept)
{
    for (const int last : {8, 20}) {
        SCOPED_TRACE("damage at record " + std::to_string(last));
        testsupport::TempDir dir;
        dir.ChdirHere();
        const fs::path db = dir / "suoni.MDB";
        MakeDamagedAt(db, last);
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        shell.messages.clear();
        ASSERT_EQ(tab.DescrSuoni[static_cast<std::size_t>(last - 1)], QString::fromStdString("D " + std::to_string(last - 1)))
            << "the records before the damage load";
        ASSERT_EQ(tab.DescrSuoni[static_cast<std::size_t>(last)], QString::fromStdString("Sounds " + std::to_string(last)));

        // The repaired copy: the same records, one of them emptied.
        const fs::path repaired = dir / "repaired.MDB";
        std::vector<Row> rows = Standard();
        for (int k = 1; k < last; ++k) rows[static_cast<std::size_t>(k - 1)] = {"'D " + std::to_string(k) + "'", "'/f/" + std::to_string(k) + ".wav'", "1"};
        rows[static_cast<std::size_t>(last - 1)] = {"NULL", "NULL", "NULL"};
        MakeSuoni(repaired, rows);
        fs::rename(repaired, db);
        tab.DescrSuoni[1] = "edited 1";
        // Not read is not another program's change since the load: the load
        // has told of it already.
        EXPECT_EQ(SaveCapturingStderr(tab), "");
        EXPECT_TRUE(shell.messages.isEmpty());
        Dump want = DumpOf(rows);
        want[0][0] = "'edited 1'";
        EXPECT_EQ(DumpSuoni(db), want);
    }
}

// ---------------------------------------------------------------- a lock met by a write

// The next write into a rollback journal meets a lock (SQLITE_BUSY), once,
// while armed: what a write under the save's write lock meets when another
// process holds what it needs. No shared memory, so only the rollback journal
// is used.
std::atomic<bool> gBusyArmed{false};
testsupport::FaultyWrites::Rule BusyOnceArmed()
{
    return [](testsupport::FaultyWrites::Kind kind, std::int64_t, int) {
        return kind == testsupport::FaultyWrites::Kind::MainJournal && gBusyArmed.exchange(false) ? SQLITE_BUSY
                                                                                                   : SQLITE_OK;
    };
}

// The first store of the save meets the lock: the whole save is abandoned,
// the file keeps every byte, one message; nothing of the later slots lands.
TEST(LockMetByAWrite, AbandonsTheWholeSave)
{
    for (const int edited : {1, 20}) {
        SCOPED_TRACE("first edit in slot " + std::to_string(edited));
        testsupport::TempDir dir;
        dir.ChdirHere();
        const fs::path db = dir / "suoni.MDB";
        MakeSuoni(db, Standard());
        const std::string bytes = testsupport::ReadBytes(db);
        testsupport::FakeShell shell;
        {
            gBusyArmed = false;
            testsupport::FaultyWrites fs(BusyOnceArmed(), false);
            Tab tab(shell);
            tab.LoadSuoni();
            ASSERT_TRUE(shell.messages.isEmpty());
            for (int k = edited; k <= 20; ++k) tab.DescrSuoni[static_cast<std::size_t>(k)] = QStringLiteral("mine %1").arg(k);
            gBusyArmed = true;
            tab.SaveSuoni();
            EXPECT_FALSE(gBusyArmed) << "no write met the lock";
        }
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        EXPECT_TRUE(testsupport::ReadBytes(db) == bytes) << "part of the save landed";
        EXPECT_EQ(DumpSuoni(db), DumpOf(Standard()));
    }
}

}  // namespace
