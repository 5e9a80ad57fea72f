// Loading the slot table from real database files, and the list fill.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

#include "platform/toolkit/ListBox.h"
#include "settings/ListBoxSlots.h"
#include "table/TabellaSuoni.h"
#include "tests/support/CaseName.h"
#include "tests/support/AsNobody.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Slots.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::Row;
using Tab = table::TabellaSuoni;

using testsupport::Defaults;
using testsupport::FromRecords;
using testsupport::Records;
using testsupport::Slots;

// Each case prepares suoni.MDB in a fresh directory, edits a copy of the default slots into what
// loading should give, and says whether a message is due. The test loads once, then compares slots
// 1 to 20, the messages and, for a regular file, its bytes before and after. Damaged, missing or
// foreign input is thus held to the same rules as good input: what cannot be read leaves defaults,
// and the file stays as it was.
struct LoadCase {
    const char* name;
    std::function<void(const std::filesystem::path& db)> make;  // prepares suoni.MDB
    // Starts from Defaults(), so a field the function does not touch is expected to keep its
    // default.
    std::function<void(Slots&)> expect;          // edits the expected table
    // True stands for exactly one message however many values fail, false for none.
    bool message;
};

void None(Slots&) {}

const LoadCase kLoadCases[] = {
    {"missing file", [](auto&) {}, None, true},
    {"empty table", [](auto& db) { testsupport::MakeSuoni(db, {}); }, None, false},
    {"seven records", [](auto& db) { testsupport::MakeSuoni(db, Records(7)); },
     [](auto& s) { s = FromRecords(7); }, false},
    {"twenty-five records", [](auto& db) { testsupport::MakeSuoni(db, Records(25)); },
     [](auto& s) { s = FromRecords(25); }, true},
    {"null description keeps default",
     [](auto& db) { testsupport::MakeSuoni(db, {{"NULL", "'/a.wav'", "1"}, {"'B'", "NULL", "NULL"}}); },
     [](auto& s) {
         // Only the fields that are not NULL are edited: slot 1 keeps its default description,
         // slot 2 its default path and type.
         s[1].file = "/a.wav";
         s[1].tipo = 1;
         s[2].descr = "B";
     },
     false},
    {"empty path replaces the single space", [](auto& db) { testsupport::MakeSuoni(db, {{"'A'", "''", "0"}}); },
     [](auto& s) {
         s[1].descr = "A";
         // An empty string is a value, unlike NULL, so it replaces the default.
         s[1].file = "";
     },
     false},
    {"type codes 2 and -1 are held",
     [](auto& db) { testsupport::MakeSuoni(db, {{"'A'", "'a'", "2"}, {"'B'", "'b'", "-1"}}); },
     [](auto& s) {
         s[1] = {"A", "a", 2};
         s[2] = {"B", "b", -1};
     },
     false},
    {"type out of 16-bit range keeps 0, the rest is read",
     [](auto& db) { testsupport::MakeSuoni(db, {{"'A'", "'a'", "70000"}, {"'B'", "'b'", "1"}}); },
     [](auto& s) {
         // 70000 is above 32767, the 16-bit maximum. Only the type is dropped: the record's texts
         // still load, and so does the next record.
         s[1] = {"A", "a", 0};
         s[2] = {"B", "b", 1};
     },
     true},
    {"text, real and blob values",
     [](auto& db) {
         // Columns declared without a type make SQLite keep each value as inserted; a SMALLINT
         // column would turn '2' into an integer first. The blob description and the fractional
         // 2.5 are refused and leave defaults, while the number 12 reads as the text "12" and 3.0
         // as 3.
         testsupport::MakeSuoni(db, {{"X'00FF'", "'a'", "'2'"}, {"'B'", "12", "3.0"}, {"'C'", "'c'", "2.5"}},
                                "CREATE TABLE suoni (DescrSuono, FileSuono, TipoSuono)");
     },
     [](auto& s) {
         s[1].file = "a";
         s[1].tipo = 2;  // a whole number held as text
         s[2] = {"B", "12", 3};
         s[3].descr = "C";
         s[3].file = "c";
     },
     true},
    {"type codes as text: whole 16-bit numbers, spaces around",
     [](auto& db) {
         // The TEXT column keeps the codes as text, so the loader has to parse them. ' 1 ',
         // '-32768' and '+2' pass; '32768' is one past the maximum, and '1.0' and '1 2' are not
         // plain whole numbers, so those three leave 0.
         testsupport::MakeSuoni(db,
                                {{"'A'", "'a'", "' 1 '"}, {"'B'", "'b'", "'-32768'"}, {"'C'", "'c'", "'+2'"},
                                 {"'D'", "'d'", "'32768'"}, {"'E'", "'e'", "'1.0'"}, {"'F'", "'f'", "'1 2'"}},
                                "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, TipoSuono TEXT)");
     },
     [](auto& s) {
         s[1] = {"A", "a", 1};
         s[2] = {"B", "b", -32768};
         s[3] = {"C", "c", 2};
         s[4] = {"D", "d", 0};
         s[5] = {"E", "e", 0};
         s[6] = {"F", "f", 0};
     },
     true},
    {"text that is not UTF-8 reads as Windows-1252",
     [](auto& db) {
         // The CAST stores raw bytes as text without checking them. A final E8 opens a UTF-8
         // sequence that never continues, so the text is read as Windows-1252, where E8 is the
         // same letter that C3 A8 spells in the second record.
         testsupport::MakeSuoni(db, {{"CAST(X'53756F6E6F20E8' AS TEXT)", "CAST(X'2F8081FF' AS TEXT)", "0"},
                                     {"'Suono \xC3\xA8'", "'a'", "1"}});
     },
     [](auto& s) {
         s[1] = {QStringLiteral("Suono \u00e8"), QStringLiteral("/\u20ac\u0081\u00ff"), 0};
         s[2] = {QStringLiteral("Suono \u00e8"), "a", 1};  // valid UTF-8 stays UTF-8
     },
     false},
    {"a text of a megabyte reads as a short one: UTF-8, or Windows-1252 when its last character is cut",
     [](auto& db) {
         // Builds a hex literal of 1,048,576 letters x (78) and a lone C3. That last byte is an
         // unfinished UTF-8 sequence, so the whole text must fall back to Windows-1252; the
         // description ends in the complete pair C3 A8 and stays UTF-8.
         std::string cut = "CAST(X'";
         for (int i = 0; i < (1 << 20); ++i) cut += "78";
         testsupport::MakeSuoni(db, {{"'" + std::string(1 << 20, 'x') + "\xC3\xA8'", cut + "C3' AS TEXT)", "0"}});
     },
     [](auto& s) {
         s[1] = {QString(1 << 20, 'x') + QStringLiteral("\u00e8"), QString(1 << 20, 'x') + QStringLiteral("\u00c3"), 0};
     },
     false},
    {"missing field keeps that field's defaults",
     [](auto& db) {
         testsupport::ExecSql(db, "CREATE TABLE suoni (DescrSuono TEXT, TipoSuono SMALLINT);"
                                  "INSERT INTO suoni VALUES('A', 1), ('B', 0);");
     },
     [](auto& s) {
         s[1].descr = "A";
         s[1].tipo = 1;
         s[2].descr = "B";
     },
     true},
    {"field names in another letter case are found",
     [](auto& db) {
         testsupport::ExecSql(db, "CREATE TABLE SUONI (descrsuono TEXT, FILESUONO TEXT, tiposuono SMALLINT);"
                                  "INSERT INTO SUONI VALUES('A', 'a', 1);");
     },
     [](auto& s) { s[1] = {"A", "a", 1}; }, false},
    {"a column named like the rowid",
     [](auto& db) {
         // A declared rowid column hides SQLite's own row number of that name. Its values 9 and 1
         // run against the insertion order, so ordering by that name would swap A and B.
         testsupport::ExecSql(db, "CREATE TABLE suoni (rowid INTEGER, DescrSuono TEXT, FileSuono TEXT, TipoSuono INT);"
                                  "INSERT INTO suoni VALUES(9, 'A', 'a', 1), (1, 'B', 'b', 0);");
     },
     [](auto& s) {
         s[1] = {"A", "a", 1};
         s[2] = {"B", "b", 0};
     },
     false},
    {"missing table", [](auto& db) { testsupport::ExecSql(db, "CREATE TABLE other (x);"); }, None, true},
    {"suoni is a view",
     [](auto& db) {
         // The view offers the right columns and a row, yet it is expected to be refused like a
         // missing table.
         testsupport::ExecSql(db, "CREATE TABLE t (DescrSuono, FileSuono, TipoSuono); INSERT INTO t VALUES('A','a',1);"
                                  "CREATE VIEW suoni AS SELECT * FROM t;");
     },
     None, true},
    {"empty file", [](auto& db) { std::ofstream(db).flush(); }, None, true},
    {"random bytes",
     [](auto& db) {
         std::ofstream out(db, std::ios::binary);
         // A fixed formula, so each run writes the same bytes.
         for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) % 251));
     },
     None, true},
    {"truncated database",
     [](auto& db) {
         testsupport::MakeSuoni(db, Records(400));
         // Leaves one page of 4096 bytes and 100 bytes of the next, so records are lost and none
         // is expected to load.
         std::filesystem::resize_file(db, 4096 + 100);
     },
     None, true},
    {"a damaged page keeps the records before it",
     [](auto& db) {
         // 20 records of about 1 KB: a few to a page; the last page breaks.
         std::vector<Row> rows = Records(20);
         for (Row& r : rows) r.file = "'" + std::string(1000, 'p') + "'";
         testsupport::MakeSuoni(db, rows);
         const auto size = std::filesystem::file_size(db);
         // Opening for both reading and writing keeps the contents; opening for writing alone
         // would truncate the file.
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         // The first byte of a table page states its type, so overwriting the one at size - 4096
         // spoils the last page alone.
         f.seekp(static_cast<std::streamoff>(size - 4096));
         f.put(static_cast<char>(0x55));  // not a page type
     },
     [](auto& s) {
         // Four records of about 1 KB fit a page, so the broken one holds records 17 to 20 and
         // slots 1 to 16 are filled.
         for (int k = 1; k <= 16; ++k) s[k] = {QStringLiteral("D%1").arg(k), QString(1000, 'p'), static_cast<std::int16_t>(k % 2)};
     },
     true},
    {"a directory of that name", [](auto& db) { std::filesystem::create_directory(db); }, None, true},
    {"a FIFO of that name does not block", [](auto& db) { ASSERT_EQ(mkfifo(db.c_str(), 0600), 0); }, None, true},
};

class LoadSuoni : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSuoni, FillsTheSlotsAndReportsOnce)
{
    const LoadCase& c = GetParam();
    testsupport::TempDir dir;
    // LoadSuoni takes no path, so the directory must be the current one before it is called.
    dir.ChdirHere();
    c.make(dir / "suoni.MDB");
    // Reading the bytes of a FIFO would wait for a writer, and a directory has none to read, so
    // only a regular file is compared.
    const bool isFile = std::filesystem::is_regular_file(dir / "suoni.MDB");
    const std::string before = isFile ? testsupport::ReadBytes(dir / "suoni.MDB") : "";

    testsupport::FakeShell shell;
    Tab tab(shell);
    tab.DescrSuoni[0] = "scratch";
    tab.LoadSuoni();

    auto expected = Defaults();
    c.expect(expected);
    for (int k = 1; k <= 20; ++k) {
        EXPECT_EQ(tab.DescrSuoni[k], expected[k].descr) << "slot " << k;
        EXPECT_EQ(tab.FileSuoni[k], expected[k].file) << "slot " << k;
        EXPECT_EQ(tab.TipoSuoni[k], expected[k].tipo) << "slot " << k;
    }
    EXPECT_EQ(tab.DescrSuoni[0], "scratch") << "slot 0 is never loaded";
    EXPECT_EQ(shell.messages, c.message ? QStringList{"error LoadSuoni"} : QStringList{});
    if (isFile) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files, some of which
        // exceed a megabyte.
        EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == before) << "loading changed the file";
    }
    // A journal left behind would show that loading had begun a write.
    EXPECT_FALSE(std::filesystem::exists(dir / "suoni.MDB-journal"));
}

// gtest prints a parameter it cannot name as a byte dump.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LoadSuoni, ::testing::ValuesIn(kLoadCases), testsupport::CaseName());

// The load runs as an ordinary user because permission bits do not stop root from reading.
TEST(LoadSuoniAccess, UnreadableFileIsReported)
{
    testsupport::TempDir dir;
    testsupport::MakeSuoni(dir / "suoni.MDB", Records(3));
    std::filesystem::permissions(dir / "suoni.MDB", std::filesystem::perms::none);
    // The user who loads must be able to enter the directory.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // Separate bits let one number report two faults: 3 means the file was read and the messages
    // were not one.
    enum { ReadAnyway = 1, MessagesNotOne = 2, CannotEnter = 4 };
    const int result = testsupport::RunAsOrdinaryUser([&] {
        if (::chdir(dir.path().c_str()) != 0) return int(CannotEnter);
        testsupport::FakeShell shell;
        Tab tab(shell);
        tab.LoadSuoni();
        // "Sounds 1" is the default of slot 1; a successful read would have put the record's
        // description there.
        return (tab.DescrSuoni[1] == "Sounds 1" ? 0 : int(ReadAnyway)) | (shell.messages.size() == 1 ? 0 : int(MessagesNotOne));
    });
    EXPECT_EQ(result, 0) << "1: the unreadable file was read, 2: not one message, 4: cannot enter the directory, "
                            "-1: the child failed";
}

// Resident memory in KiB, now and at its peak since ResetPeak.
long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}
// Writing 5 here makes Linux set the peak, VmHWM, back to the present resident size.
bool ResetPeak() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

// A column the program does not use is never read: 20 records of 5 MB each
// (placed before TipoSuono, so reading the type walks past it) load in far
// less memory than the column takes.
TEST(LoadSuoniMemory, AHugeOtherColumnIsNotRead)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    testsupport::ExecSql(dir / "suoni.MDB",
                         "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT, Picture BLOB, TipoSuono SMALLINT);"
                         "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20) "
                         "INSERT INTO suoni SELECT 'D' || k, 'f' || k, randomblob(5 * 1024 * 1024), k % 2 FROM n;");
    testsupport::FakeShell shell;
    Tab tab(shell);
    // Must come after the database is built, or a peak reached while preparing it would count
    // against the load.
    if (!ResetPeak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const long before = StatusKiB("VmRSS:");
    tab.LoadSuoni();
    const long grown = StatusKiB("VmHWM:") - before;
    std::cout << "[ memory   ] peak resident grew by " << grown << " KiB for 100 MiB of other data\n";
    EXPECT_TRUE(shell.messages.isEmpty());
    // The last slot's text and slot 19's type (19 % 2 = 1) show that loading got past the big
    // column to the end.
    EXPECT_EQ(tab.DescrSuoni[20], "D20");
    EXPECT_EQ(tab.TipoSuoni[19], 1);
    // In KiB, so the limit is 25 MiB, a quarter of the 100 MiB in the unused column.
    EXPECT_LT(grown, 25 * 1024) << "the other column was read into memory";
}

TEST(FillListaSuoni, TwiceGivesTheSameTwentyRowsAndNoSelection)
{
    testsupport::FakeShell shell;
    Tab tab(shell);
    for (int k = 0; k <= 20; ++k) tab.DescrSuoni[k] = QStringLiteral("d%1").arg(k);
    tab.DescrSuoni[7] = tab.DescrSuoni[8];  // equal texts stay separate rows
    platform::ListBox list;
    int clicks = 0;
    QObject::connect(&list, &platform::ListBox::Click, [&] { ++clicks; });
    settings::FillListaSuoni(tab, list);
    // Raises the one expected Click; the refill must then drop this selection without raising
    // another.
    list.SetListIndex(4);
    settings::FillListaSuoni(tab, list);
    ASSERT_EQ(list.ListCount(), 20);
    // Row r shows slot r + 1, so slot 0 is not listed, and rows 6 and 7 both read "d8".
    for (int r = 0; r < 20; ++r) EXPECT_EQ(list.List(r), tab.DescrSuoni[r + 1]);
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(clicks, 1) << "only the explicit selection raises Click";
}

}  // namespace
