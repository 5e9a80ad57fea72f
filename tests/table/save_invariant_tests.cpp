// Whatever fails in a save, on schemas that refuse values in different ways:
// every slot that could be stored is at its own position, a failed slot keeps
// its old record (or an empty record holds its place when later content follow
// it), nothing else changes, the file is sound, one message; a load then
// gives back exactly what was saved.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <iostream>
#include <set>

#include <QRegularExpression>

#include "table/TabellaSuoni.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Slots.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::DumpSuoni;
using testsupport::Row;
using Tab = table::TabellaSuoni;
using Dump = std::vector<std::vector<std::string>>;

using testsupport::Slot;
Slot Default(int k) { return testsupport::DefaultSlot(k); }

enum class TipoColumn { Integer, Text, Untyped };

struct Schema {
    const char* name;
    std::string sql;
    TipoColumn tipo;
    bool emptyRecordFits;                      // false: no place holder can be added
    std::function<bool(const Slot&)> refuses;  // what the schema cannot store
    std::function<void(Slot&)> spoil;          // makes a slot one it refuses
    bool descrInteger = false;                 // DescrSuono has INTEGER affinity
};

bool Longer(const QString& s, qsizetype n) { return s.toUcs4().size() > n; }
bool Starts(const QString& s, const char* p) { return s.startsWith(QLatin1String(p)); }

// Texts that an INTEGER column turns into numbers it gives back differently.
bool ChangedByNumericAffinity(const QString& s)
{
    for (const char* t : {"007", "1.50", "1e3", " 5", "+3", "12.0"})
        if (s == QLatin1String(t)) return true;
    return false;
}

std::string Table(const std::string& columns) { return "CREATE TABLE suoni (" + columns + ")"; }
std::string Triggers(const char* action)
{
    std::string sql;
    for (const char* when : {"INSERT", "UPDATE"})
        sql += std::string(";CREATE TRIGGER t_") + when + " BEFORE " + when +
               " ON suoni WHEN NEW.DescrSuono GLOB 'skip*' BEGIN SELECT RAISE(" + action + "); END";
    return sql;
}
const std::string kCheck = ", CHECK (DescrSuono NOT GLOB 'bad*')";

const Schema kSchemas[] = {
    {"descr VARCHAR(12)", Table("DescrSuono VARCHAR(12), FileSuono TEXT, TipoSuono SMALLINT"), TipoColumn::Integer, true,
     [](const Slot& s) { return Longer(s.descr, 12); }, [](Slot& s) { s.descr = "Much too long a name"; }},
    {"file VARCHAR(12)", Table("DescrSuono TEXT, FileSuono VARCHAR(12), TipoSuono SMALLINT"), TipoColumn::Integer, true,
     [](const Slot& s) { return Longer(s.file, 12); }, [](Slot& s) { s.file = "/a/much/too/long.wav"; }},
    {"CHECK", Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT" + kCheck), TipoColumn::Integer, true,
     [](const Slot& s) { return Starts(s.descr, "bad"); }, [](Slot& s) { s.descr = "bad " + s.descr; }},
    {"NOT NULL", Table("DescrSuono VARCHAR(12) NOT NULL, FileSuono TEXT, TipoSuono SMALLINT"), TipoColumn::Integer,
     false, [](const Slot& s) { return Longer(s.descr, 12); }, [](Slot& s) { s.descr = "Much too long a name"; }},
    {"TipoSuono TEXT", Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono TEXT" + kCheck), TipoColumn::Text, true,
     [](const Slot& s) { return Starts(s.descr, "bad"); }, [](Slot& s) { s.descr = "bad " + s.descr; }},
    {"TipoSuono untyped", Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono" + kCheck), TipoColumn::Untyped, true,
     [](const Slot& s) { return Starts(s.descr, "bad"); }, [](Slot& s) { s.descr = "bad " + s.descr; }},
    {"DescrSuono INTEGER", Table("DescrSuono INTEGER, FileSuono TEXT, TipoSuono INTEGER"), TipoColumn::Integer, true,
     [](const Slot& s) { return ChangedByNumericAffinity(s.descr); }, [](Slot& s) { s.descr = "007"; }, true},
    {"RAISE(IGNORE)", Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") + Triggers("IGNORE"),
     TipoColumn::Integer, true, [](const Slot& s) { return Starts(s.descr, "skip"); },
     [](Slot& s) { s.descr = "skip " + s.descr; }},
    {"RAISE(ABORT)", Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") + Triggers("ABORT, 'no'"),
     TipoColumn::Integer, true, [](const Slot& s) { return Starts(s.descr, "skip"); },
     [](Slot& s) { s.descr = "skip " + s.descr; }},
};

std::string QuoteText(const QString& s)
{
    std::string q = s.toUtf8().toStdString(), out = "'";
    for (char c : q) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// A record as quote() shows it, and the slot that loading makes of it.
struct Record {
    std::vector<std::string> quoted;
    std::optional<Slot> loads;  // nullopt: the defaults of its slot
};

Record Stored(const Schema& schema, const Slot& s)
{
    const std::string n = std::to_string(s.tipo);
    // An INTEGER column holds a text that reads back the same as a number.
    static const QRegularExpression integer(QStringLiteral("^(-?[1-9][0-9]*|0)$"));
    const bool asNumber = schema.descrInteger && integer.match(s.descr).hasMatch();
    return {{asNumber ? s.descr.toStdString() : QuoteText(s.descr), QuoteText(s.file),
             schema.tipo == TipoColumn::Text ? "'" + n + "'" : n},
            s};
}

// What the file must hold after saving `content` over `old`, and whether the
// save must report.
std::pair<std::vector<Record>, bool> Expected(const Schema& schema, std::vector<Record> records,
                                              const std::array<Slot, 21>& content)
{
    bool failed = false, stopped = false;
    const Record empty{{"NULL", "NULL", "NULL"}, std::nullopt};
    for (std::size_t k = 1; k <= 20; ++k) {
        const bool refused = schema.refuses(content[k]);
        failed = failed || refused;
        if (records.size() >= k) {
            if (!refused) records[k - 1] = Stored(schema, content[k]);
            continue;
        }
        if (records.size() < k - 1) {
            if (stopped || !schema.emptyRecordFits) {
                stopped = true;
                failed = true;
                continue;
            }
            if (refused) continue;
            records.resize(k - 1, empty);
        }
        if (!refused) records.push_back(Stored(schema, content[k]));
    }
    return {records, failed};
}

// One save over a prepared file, checked against the model; returns the
// number of checks that failed (for the randomized run's tally).
int SaveAndCheck(const Schema& schema, const std::filesystem::path& db, const std::vector<Record>& old,
                 const std::array<Slot, 21>& content)
{
    const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const auto oldIds = testsupport::Rowids(db);
    testsupport::FakeShell shell;
    Tab tab(shell);
    for (int k = 1; k <= 20; ++k) {
        tab.DescrSuoni[k] = content[k].descr;
        tab.FileSuoni[k] = content[k].file;
        tab.TipoSuoni[k] = content[k].tipo;
    }
    tab.SaveSuoni();
    const auto [records, failed] = Expected(schema, old, content);
    EXPECT_EQ(shell.messages.size(), failed ? 1 : 0);

    const Dump now = DumpSuoni(db);
    EXPECT_EQ(now.size(), records.size());
    for (std::size_t i = 0; i < std::min(now.size(), records.size()); ++i)
        EXPECT_EQ(now[i], records[i].quoted) << "record " << i + 1;
    const auto ids = testsupport::Rowids(db);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_TRUE(ids.size() >= oldIds.size() && std::equal(oldIds.begin(), oldIds.end(), ids.begin()))
        << "records were moved or deleted";
    EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");

    shell.messages.clear();
    Tab loaded(shell);
    loaded.LoadSuoni();
    for (int k = 1; k <= 20; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const Slot want = i < records.size() && records[i].loads ? *records[i].loads : Default(k);
        EXPECT_EQ((Slot{loaded.DescrSuoni[k], loaded.FileSuoni[k], loaded.TipoSuoni[k]}), want) << "slot " << k;
    }
    EXPECT_EQ(shell.messages.size(), records.size() > 20 ? 1 : 0) << "the load after the save";
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() - failuresBefore;
}

// A new file of the schema holding `rows`.
void Seed(const Schema& schema, const std::filesystem::path& db, const std::vector<Row>& rows)
{
    std::filesystem::remove(db);
    testsupport::MakeSuoni(db, rows, schema.sql);
}

// A new file of the schema holding `n` old records, as the model knows them.
std::vector<Record> SeedOld(const Schema& schema, const std::filesystem::path& db, int n)
{
    std::vector<Record> out;
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k) {
        out.push_back({{"'old" + std::to_string(k) + "'", "'/o/f" + std::to_string(k) + ".wav'",
                        schema.tipo == TipoColumn::Text ? "'7'" : "7"},
                       Slot{QStringLiteral("old%1").arg(k), QStringLiteral("/o/f%1.wav").arg(k), 7}});
        rows.push_back({out.back().quoted[0], out.back().quoted[1], out.back().quoted[2]});
    }
    Seed(schema, db, rows);
    return out;
}

class SaveInvariant : public ::testing::TestWithParam<Schema> {
protected:
    void SetUp() override { dir.ChdirHere(); }
    std::filesystem::path db() const { return dir / "suoni.MDB"; }
    testsupport::TempDir dir;
};

TEST_P(SaveInvariant, HoldsForEveryRecordCountAndFailingSlots)
{
    const Schema& schema = GetParam();
    const std::vector<std::set<int>> failing = {{}, {1}, {1, 2}, {3, 4}, {20}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}};
    for (int before : {0, 5, 20, 25}) {
        for (const auto& fails : failing) {
            SCOPED_TRACE("records before: " + std::to_string(before) + ", failing content: " + std::to_string(fails.size()) +
                         (fails.empty() ? "" : " from " + std::to_string(*fails.begin())));
            const auto old = SeedOld(schema, db(), before);
            std::array<Slot, 21> content;
            for (int k = 1; k <= 20; ++k) {
                content[k] = {QStringLiteral("n%1").arg(k), QStringLiteral("/s/f%1.wav").arg(k),
                            static_cast<std::int16_t>(k % 4 - 1)};
                if (fails.count(k)) schema.spoil(content[k]);
                ASSERT_EQ(schema.refuses(content[k]), fails.count(k) == 1) << "the case itself is wrong";
            }
            SaveAndCheck(schema, db(), old, content);
        }
    }
}

// Random schemas, record counts, slot contents (lengths around the limit,
// numeric-looking texts, 8-bit bytes in the file) and edits; after each save
// the invariant holds and a load gives back what was saved.
TEST_P(SaveInvariant, HoldsForRandomContent)
{
    const Schema& schema = GetParam();
    std::mt19937 rng(20240611u + static_cast<unsigned>(std::string(schema.name).size()));
    auto pick = [&](const auto& pool) { return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)]; };

    // Text fields as the file may hold them: SQL literal and what loads.
    struct Old {
        const char* sql;
        std::optional<QString> loads;
    };
    const std::vector<Old> oldTexts = {
        {"'plain'", QStringLiteral("plain")},
        {"X'53756F6E6F20E8'", QStringLiteral("Suono \u00e8")},       // Windows-1252, stored as text below
        {"X'80209C2041E9'", QStringLiteral("\u20ac \u0153 A\u00e9")},  // the code page's own characters
        {"'twelve chars'", QStringLiteral("twelve chars")},
        {"'thirteen char'", QStringLiteral("thirteen char")},
        {"NULL", std::nullopt},
    };
    const std::vector<std::pair<const char*, std::optional<std::int16_t>>> oldTipos = {
        {"7", 7}, {"'3'", 3}, {"NULL", std::nullopt}, {"1", 1}, {"-32768", -32768}};
    const std::vector<QString> texts = {
        "", "n", "twelve chars", "thirteen char", "elevenchars", "Much too long a name", "007", "1.50", "12",
        "1e3", " 5", "+3", "12.0", "-4", "bad one", "skip it", "Suono \u00e8", "\u20ac\u00e9\u00fc", "it's",
        "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8"};
    const std::vector<std::int16_t> tipos = {0, 1, -1, 2, 32767, -32768};

    // The same 60 draws on every machine: what is checked does not depend on
    // its speed. A round that hangs ends the run with its name.
    const testsupport::Watchdog guard("60 rounds of random saves on " + std::string(schema.name), 120000);
    int rounds = 0, saved = 0, failedRounds = 0;
    for (; rounds < 60; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        const int before = std::uniform_int_distribution<int>(0, 25)(rng);
        std::vector<Row> rows;
        std::vector<Record> old;
        for (int k = 1; k <= before; ++k) {
            Old d = pick(oldTexts);
            while (!schema.emptyRecordFits && !d.loads) d = pick(oldTexts);  // NOT NULL
            const Old f = pick(oldTexts);
            const auto t = pick(oldTipos);
            // Bytes go in as text (CAST): how an 8-bit file holds them.
            auto sql = [](const char* s) {
                return s[0] == 'X' ? "CAST(" + std::string(s) + " AS TEXT)" : std::string(s);
            };
            rows.push_back({sql(d.sql), sql(f.sql), t.first});
            Slot loads = Default(k);
            if (d.loads) loads.descr = *d.loads;
            if (f.loads) loads.file = *f.loads;
            if (t.second) loads.tipo = *t.second;
            old.push_back({{}, loads});
        }
        // A refused old record would not seed: skip such a draw.
        try {
            Seed(schema, db(), rows);
        } catch (const std::exception&) {
            continue;
        }
        const Dump seeded = DumpSuoni(db());
        for (std::size_t i = 0; i < old.size(); ++i) old[i].quoted = seeded[i];

        // Load first, so that untouched content go back as they were read.
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        std::array<Slot, 21> content;
        for (int k = 1; k <= 20; ++k) {
            const Slot want = k <= before ? *old[static_cast<std::size_t>(k - 1)].loads : Default(k);
            content[k] = {tab.DescrSuoni[k], tab.FileSuoni[k], tab.TipoSuoni[k]};
            ASSERT_EQ(content[k], want) << "slot " << k << " as loaded";
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;  // untouched
            content[k] = {pick(texts), pick(texts), pick(tipos)};
        }
        ++saved;
        failedRounds += SaveAndCheck(schema, db(), old, content) > 0 ? 1 : 0;
    }
    EXPECT_EQ(failedRounds, 0) << "of " << saved << " saves";
    EXPECT_GT(saved, rounds / 2) << "most draws must make a file";
    RecordProperty("saves", saved);
    std::cout << "[ rounds   ] " << saved << " saves in " << rounds << " rounds, " << failedRounds << " failed\n";
}

void PrintTo(const Schema& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Schemas, SaveInvariant, ::testing::ValuesIn(kSchemas), testsupport::CaseName());

// A store that would delete or add other records (a REPLACE conflict, a
// trigger) would shift the slots after it, and one whose trigger rewrites
// other records would leave them holding what no slot saved: it fails that
// slot alone.
TEST(SaveMovingOtherRecords, FailsThatSlotOnly)
{
    struct Case {
        const char* name;
        std::string schema;
        int before;
    };
    const Case cases[] = {
        {"a REPLACE conflict deletes another record",
         Table("DescrSuono TEXT UNIQUE ON CONFLICT REPLACE, FileSuono TEXT, TipoSuono SMALLINT"), 20},
        {"a trigger adds a record",
         Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") +
             ";CREATE TRIGGER t AFTER INSERT ON suoni WHEN NEW.DescrSuono = 'old9' BEGIN "
             "INSERT INTO suoni(DescrSuono) VALUES('extra'); END",
         4},
        {"a trigger rewrites an earlier record",
         Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") +
             ";CREATE TRIGGER t AFTER UPDATE ON suoni WHEN NEW.DescrSuono = 'old9' BEGIN "
             "UPDATE suoni SET FileSuono = 'rewritten' WHERE rowid = 1; END",
         20},
        {"a trigger rewrites a record past the twentieth",
         Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") +
             ";CREATE TRIGGER t AFTER UPDATE ON suoni WHEN NEW.DescrSuono = 'old9' BEGIN "
             "UPDATE suoni SET DescrSuono = 'rewritten' WHERE rowid > 20; END",
         25},
        {"a trigger of a new record rewrites the one before",
         Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") +
             ";CREATE TRIGGER t AFTER INSERT ON suoni WHEN NEW.DescrSuono = 'old9' BEGIN "
             "UPDATE suoni SET TipoSuono = 7 WHERE rowid = NEW.rowid - 1; END",
         4},
    };
    testsupport::TempDir dir;
    dir.ChdirHere();
    const auto db = dir / "suoni.MDB";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Schema schema{"", c.schema, TipoColumn::Integer, true,
                            [](const Slot& s) { return s.descr == "old9"; }, {}};
        const auto old = SeedOld(schema, db, c.before);
        std::array<Slot, 21> content;
        for (int k = 1; k <= 20; ++k)
            content[k] = {QStringLiteral("n%1").arg(k), QStringLiteral("/s/f%1.wav").arg(k), 1};
        content[5].descr = "old9";  // record 9's description, or the trigger's
        SaveAndCheck(schema, db, old, content);
    }
}

// The database may end the whole transaction itself (RAISE(ROLLBACK) here;
// a full disk or an I/O error likewise): nothing of the save is left, so it
// fails whole, the file as before, one message, and nothing is written
// outside a transaction afterwards.
TEST(SaveRolledBackByTheDatabase, LeavesTheFileAsItWasAndReportsOnce)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    for (int before : {0, 5, 25}) {
        SCOPED_TRACE("records before: " + std::to_string(before));
        const auto db = dir / "suoni.MDB";
        std::filesystem::remove(db);
        std::vector<Row> rows;
        for (int k = 1; k <= before; ++k) rows.push_back({"'old'", "'o'", "1"});
        testsupport::MakeSuoni(db, rows,
                               Table("DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT") +
                                   ";CREATE TRIGGER r BEFORE INSERT ON suoni WHEN NEW.DescrSuono = 'undo' BEGIN "
                                   "SELECT RAISE(ROLLBACK, 'no'); END;CREATE TRIGGER s BEFORE UPDATE ON suoni WHEN "
                                   "NEW.DescrSuono = 'undo' BEGIN SELECT RAISE(ROLLBACK, 'no'); END");
        const std::string bytes = testsupport::ReadBytes(db);
        testsupport::FakeShell shell;
        Tab tab(shell);
        for (int k = 1; k <= 20; ++k) tab.DescrSuoni[k] = QStringLiteral("n%1").arg(k);
        tab.DescrSuoni[8] = "undo";
        tab.SaveSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
        EXPECT_TRUE(testsupport::ReadBytes(db) == bytes) << "the file changed";
        EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");
    }
}

}  // namespace
