// A corpus of bad database files, each made here: loading must fill what it
// can, report when due, never crash or hang, and leave the file as it was; the
// save that follows must change records 1 to 20 only, or fail and change
// nothing. Every case runs in a child process, so that a crash or a hang is
// counted instead of ending the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "table/TabellaSuoni.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Slots.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExecSql;
using testsupport::MakeSuoni;
using testsupport::Row;
using Tab = table::TabellaSuoni;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- slots

using testsupport::Defaults;
using testsupport::FromRecords;
using testsupport::Records;
using testsupport::Slot;
using testsupport::Slots;

// What the save writes: the even slots get new values (with codes only a file
// can give), the odd ones go back as they were loaded.
Slots Edited(Slots s)
{
    for (int k = 2; k <= 20; k += 2)
        s[k] = {QStringLiteral("new %1").arg(k), QStringLiteral("/snd/new%1.mid").arg(k), static_cast<std::int16_t>(k % 4 - 1)};
    return s;
}

// ---------------------------------------------------------------- the file, independently of the adapter

std::string Quote(sqlite3_stmt* s, int c)
{
    switch (sqlite3_column_type(s, c)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(s, c));
    case SQLITE_FLOAT: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(s, c));
        return buf;
    }
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return "'" + std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, c))) + "'";
    }
    default: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
        std::string hex = "X'";
        for (int i = 0; i < sqlite3_column_bytes(s, c); ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", p[i]);
            hex += b;
        }
        return hex + "'";
    }
    }
}

// Every table of the file, every column, records in stored order; the schema
// under the key "". Empty when the file cannot be read as a database.
using Table = std::vector<std::vector<std::string>>;
std::optional<std::map<std::string, Table>> DumpAll(const fs::path& file)
{
    sqlite3* h = nullptr;
    // Read-write, so that a log of a write-ahead file goes when it closes.
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return std::nullopt;
    }
    std::map<std::string, Table> out;
    auto query = [&](const std::string& sql, Table& into) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) row.push_back(Quote(s, c));
            into.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return rc == SQLITE_DONE;
    };
    bool ok = query("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid", out[""]);
    for (const auto& row : Table(out[""]))
        if (ok && row[0] == "'table'") {
            const std::string name = row[1].substr(1, row[1].size() - 2);
            const bool withoutRowid = row[3].find("WITHOUT ROWID") != std::string::npos;
            // A table that cannot be read (a damaged page) is compared by that.
            if (!query("SELECT " + std::string(withoutRowid ? "" : "rowid, ") + "* FROM \"" + name + "\"" +
                           (withoutRowid ? "" : " ORDER BY rowid"),
                       out[name]))
                out[name] = {{"unreadable"}};
        }
    sqlite3_close(h);
    if (!ok) return std::nullopt;
    return out;
}

// The three fields of a record of `suoni` as dumped (rowid first), by the
// column names of the schema.
struct Columns {
    int descr = -1, file = -1, tipo = -1;
};
Columns ColumnsOf(const fs::path& file)
{
    Columns c;
    sqlite3* h = nullptr;
    sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT rowid, * FROM suoni LIMIT 0", -1, &s, nullptr) == SQLITE_OK) {
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const std::string n = sqlite3_column_name(s, i);
            if (strcasecmp(n.c_str(), "DescrSuono") == 0) c.descr = i;
            if (strcasecmp(n.c_str(), "FileSuono") == 0) c.file = i;
            if (strcasecmp(n.c_str(), "TipoSuono") == 0) c.tipo = i;
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return c;
}

std::string Text(const std::string& s) { return "'" + s + "'"; }

// ---------------------------------------------------------------- running a case in a child

// Loading, then saving the edited table, in one child process.
struct Outcome {
    bool exited = false;       // else it crashed or was killed
    bool hung = false;         // killed at the deadline
    std::string hang;          // then: how far it got and what it was doing
    std::string failure;       // what the child could not do
    bool loadChangedFile = false;
    std::set<std::string> filesAfterLoad;
    int loadMessages = -1;
    Slots loaded{};
    int saveMessages = -1;
    double loadSeconds = 0, saveSeconds = 0;
};

void PutString(std::string& out, const std::string& s)
{
    const auto n = static_cast<std::uint64_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += s;
}

std::string GetString(const std::string& in, std::size_t& at)
{
    std::uint64_t n = 0;
    if (at + sizeof n > in.size()) throw std::runtime_error("short report");
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (at + n > in.size()) throw std::runtime_error("short report");
    std::string s = in.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return s;
}

std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

void WriteAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void ChildMain(int out, const fs::path& dir, bool asNobody)
{
    std::string report;
    auto fail = [&](const std::string& why) {
        PutString(report, "F" + why);
        WriteAll(out, report);
        ::_exit(3);
    };
    if (asNobody && ::geteuid() == 0) {
        // Root ignores file permissions; an ordinary user does not.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) fail("cannot drop root");
    }
    if (::chdir(dir.c_str()) != 0) fail("cannot enter the directory");
    const bool regular = fs::is_regular_file("suoni.MDB");
    const std::string before = regular ? testsupport::ReadBytes("suoni.MDB") : "";

    testsupport::FakeShell shell;
    Tab tab(shell);
    auto start = Clock::now();
    tab.LoadSuoni();
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool changed = regular ? testsupport::ReadBytes("suoni.MDB") != before : !fs::exists("suoni.MDB");
    PutString(report, "O");
    PutString(report, changed ? "1" : "0");
    std::string names;
    for (const auto& n : Entries(".")) names += n + '\n';
    PutString(report, names);
    PutString(report, std::to_string(shell.messages.size()));
    for (int k = 1; k <= 20; ++k) {
        PutString(report, tab.DescrSuoni[k].toStdString());
        PutString(report, tab.FileSuoni[k].toStdString());
        PutString(report, std::to_string(tab.TipoSuoni[k]));
    }

    WriteAll(out, report);  // sent now, so that a hang in the save is told from one in the load
    report.clear();

    Slots loaded{};
    for (int k = 1; k <= 20; ++k) loaded[k] = {tab.DescrSuoni[k], tab.FileSuoni[k], tab.TipoSuoni[k]};
    const Slots edited = Edited(loaded);
    for (int k = 1; k <= 20; ++k) {
        tab.DescrSuoni[k] = edited[k].descr;
        tab.FileSuoni[k] = edited[k].file;
        tab.TipoSuoni[k] = edited[k].tipo;
    }
    tab.DescrSuoni[0] = "scratch";
    shell.messages.clear();
    start = Clock::now();
    tab.SaveSuoni();
    const double saveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    PutString(report, std::to_string(shell.messages.size()));
    PutString(report, std::to_string(loadSeconds));
    PutString(report, std::to_string(saveSeconds));
    WriteAll(out, report);
    ::_exit(0);
}

// Forks only while this process has no other thread: a child forked beside
// threads can wait for ever on a lock one of them held (malloc's, a
// sanitizer's), and the corpus would count that as the product's hang.
pid_t ForkAlone()
{
    if (const long threads = testsupport::ThreadsOfThisProcess(); threads != 1)
        throw std::runtime_error("a fork beside " + std::to_string(threads - 1) + " other thread(s)");
    return ::fork();
}

Outcome RunCase(const fs::path& dir, bool asNobody, int guardMs)
{
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    const pid_t child = ForkAlone();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(p[0]);
        ChildMain(p[1], dir, asNobody);
    }
    ::close(p[1]);
    Outcome o;
    std::string report;
    testsupport::Deadline deadline(guardMs);
    char buf[1 << 16];
    for (;;) {
        if (deadline.Passed()) {
            o.hung = true;
            o.hang = std::string(report.empty() ? "the load did not report" : "the load reported, the save did not") +
                     " within " + std::to_string(deadline.LimitMs()) + " ms; the child: " +
                     testsupport::ProcessState(child);
            ::kill(child, SIGKILL);
            break;
        }
        pollfd pfd{p[0], POLLIN, 0};
        if (::poll(&pfd, 1, std::min(deadline.LeftMs(), 1000)) <= 0) continue;
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    int status = 0;
    // It closed the pipe by ending (or was killed): this wait is short.
    if (!testsupport::AwaitChild(child, 10000, status, &o.hang)) o.hung = true;
    o.exited = WIFEXITED(status);
    try {
        std::size_t at = 0;
        const std::string tag = GetString(report, at);
        if (tag[0] == 'F') {
            o.failure = tag.substr(1);
            return o;
        }
        o.loadChangedFile = GetString(report, at) == "1";
        const std::string names = GetString(report, at);
        for (std::size_t from = 0, nl; (nl = names.find('\n', from)) != std::string::npos; from = nl + 1)
            o.filesAfterLoad.insert(names.substr(from, nl - from));
        o.loadMessages = std::stoi(GetString(report, at));
        for (int k = 1; k <= 20; ++k) {
            o.loaded[k].descr = QString::fromStdString(GetString(report, at));
            o.loaded[k].file = QString::fromStdString(GetString(report, at));
            o.loaded[k].tipo = static_cast<std::int16_t>(std::stoi(GetString(report, at)));
        }
        o.saveMessages = std::stoi(GetString(report, at));
        o.loadSeconds = std::stod(GetString(report, at));
        o.saveSeconds = std::stod(GetString(report, at));
    } catch (const std::exception&) {
        // A child that died part-way: what it reported stays.
    }
    return o;
}

// Another process that holds the file while a case runs, until released.
class Holder {
public:
    // `hold` runs in the other process and returns once it holds the file.
    explicit Holder(const std::function<void()>& hold)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ForkAlone();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            hold();
            WriteAll(ready[1], "r");
            char c;
            (void)!::read(release[0], &c, 1);  // until the pipe closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        testsupport::Deadline deadline(10000);
        for (int polled = 0; polled <= 0 && !deadline.Passed();) {
            pollfd pfd{ready[0], POLLIN, 0};
            polled = ::poll(&pfd, 1, deadline.LeftMs());
            held_ = polled == 1 && ::read(ready[0], &c, 1) == 1;
        }
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(release_);
        // It ends when the pipe closes, unless its hold never returned.
        int status = 0;
        std::string hang;
        if (!testsupport::AwaitChild(pid_, 10000, status, &hang))
            ADD_FAILURE() << "the process holding the file: " << hang;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Opens the file with SQLite in the holding process and runs `sql` there; the
// connection stays open until the holder is released.
std::function<void()> SqliteHold(fs::path file, std::string sql)
{
    return [file, sql] {
        sqlite3* h = nullptr;
        sqlite3_open(file.c_str(), &h);
        sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    };
}

// ---------------------------------------------------------------- the corpus

enum class Save {
    Writes,          // no message; records 1..20 hold the slots
    Fails,           // a message; the file is byte for byte as it was
    WritesSomeOnly,  // a message; each of records 1..20 is old or new, nothing else changed
};

struct Case {
    const char* name;
    std::function<void(const fs::path& db)> make;
    std::function<void(Slots&)> expect;  // edits the defaults into what loads
    bool loadMessage;
    Save save;
    // Slots that may also keep their defaults (a file damaged part-way).
    bool partialLoadAllowed = false;
    bool asNobody = false;
    std::function<std::unique_ptr<Holder>(const fs::path& db)> hold = nullptr;
    std::size_t recordsAfterSave = 20;  // for Save::Writes and WritesSomeOnly
    bool fileIsCorrupt = false;         // integrity_check fails before and after
};

void NoChange(Slots&) {}

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Overwrites page `page` (from 1) from byte `from` of that page with junk.
void CorruptPage(const fs::path& file, long page, long from, unsigned seed)
{
    std::string bytes = testsupport::ReadBytes(file);
    const long pageSize = 4096;
    const std::string junk = RandomBytes(static_cast<std::size_t>(pageSize - from), seed);
    bytes.replace(static_cast<std::size_t>((page - 1) * pageSize + from), junk.size(), junk);
    WriteBytes(file, bytes);
}

long PageCount(const fs::path& file) { return static_cast<long>(fs::file_size(file) / 4096); }

std::vector<Row> LongRecords(int n)
{
    std::vector<Row> rows = Records(n);
    for (Row& r : rows) r.file = "'" + r.file.substr(1, r.file.size() - 2) + std::string(80, 'p') + "'";
    return rows;
}

// Another database engine's file: its 4-byte signature, its engine name and
// version, then pages of data that mean nothing to SQLite.
std::string ForeignMdb(const char* engine, char version)
{
    std::string head("\x00\x01\x00\x00", 4);
    head += engine;
    head.push_back('\0');
    head += std::string{version, 0, 0, 0};
    return head + RandomBytes(4096 * 4 - head.size(), 7);
}

const Case kCases[] = {
    {"empty file", [](auto& db) { WriteBytes(db, ""); }, NoChange, true, Save::Fails},
    {"random bytes", [](auto& db) { WriteBytes(db, RandomBytes(65536, 1)); }, NoChange, true, Save::Fails},
    {"truncated database",
     [](auto& db) {
         MakeSuoni(db, LongRecords(400));
         fs::resize_file(db, 4096 + 100);
     },
     NoChange, true, Save::Fails},
    {"a page of the table's records corrupted",
     [](auto& db) {
         MakeSuoni(db, LongRecords(400));
         CorruptPage(db, PageCount(db) / 2, 8, 2);
     },
     [](auto& s) {
         s = FromRecords(20);
         for (int k = 1; k <= 20; ++k) s[k].file += QString(80, QLatin1Char('p'));  // as LongRecords stores them
     },
     true, Save::Fails, true, false, nullptr, 20, true},
    {"the schema page corrupted",
     [](auto& db) {
         MakeSuoni(db, Records(5));
         CorruptPage(db, 1, 100, 3);
     },
     NoChange, true, Save::Fails},
    {"a page of another table corrupted",
     [](auto& db) {
         MakeSuoni(db, Records(5));
         ExecSql(db, "CREATE TABLE other(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400)"
                     " INSERT INTO other SELECT printf('%0100d', i) FROM n;");
         CorruptPage(db, PageCount(db), 8, 4);
     },
     // The engine's own check finds it: the table loads, the load says so,
     // and nothing is written into the damaged file.
     [](auto& s) { s = FromRecords(5); }, true, Save::Fails, false, false, nullptr, 20, true},
    {"SQLite signature, impossible page size",
     [](auto& db) {
         MakeSuoni(db, Records(5));
         std::string b = testsupport::ReadBytes(db);
         b[16] = 0x00;
         b[17] = 0x03;
         WriteBytes(db, b);
     },
     NoChange, true, Save::Fails},
    {"another engine's database file", [](auto& db) { WriteBytes(db, ForeignMdb("Standard Jet DB", 0)); }, NoChange,
     true, Save::Fails},
    {"another engine's newer database file", [](auto& db) { WriteBytes(db, ForeignMdb("Standard ACE DB", 2)); },
     NoChange, true, Save::Fails},
    {"table missing", [](auto& db) { ExecSql(db, "CREATE TABLE other(DescrSuono, FileSuono, TipoSuono)"); }, NoChange,
     true, Save::Fails},
    {"DescrSuono missing",
     [](auto& db) { ExecSql(db, "CREATE TABLE suoni(FileSuono, TipoSuono); INSERT INTO suoni VALUES('a', 1), ('b', 2);"); },
     [](auto& s) {
         s[1].file = "a";
         s[1].tipo = 1;
         s[2].file = "b";
         s[2].tipo = 2;
     },
     true, Save::Fails},
    {"FileSuono missing",
     [](auto& db) { ExecSql(db, "CREATE TABLE suoni(DescrSuono, TipoSuono); INSERT INTO suoni VALUES('A', 1), ('B', 2);"); },
     [](auto& s) {
         s[1].descr = "A";
         s[1].tipo = 1;
         s[2].descr = "B";
         s[2].tipo = 2;
     },
     true, Save::Fails},
    {"TipoSuono missing",
     [](auto& db) { ExecSql(db, "CREATE TABLE suoni(DescrSuono, FileSuono); INSERT INTO suoni VALUES('A', 'a'), ('B', 'b');"); },
     [](auto& s) {
         s[1].descr = "A";
         s[1].file = "a";
         s[2].descr = "B";
         s[2].file = "b";
     },
     true, Save::Fails},
    {"suoni is a view",
     [](auto& db) {
         ExecSql(db, "CREATE TABLE t(DescrSuono, FileSuono, TipoSuono); INSERT INTO t VALUES('A', 'a', 1);"
                     "CREATE VIEW suoni AS SELECT * FROM t;");
     },
     NoChange, true, Save::Fails},
    {"suoni without rowids",
     [](auto& db) {
         ExecSql(db, "CREATE TABLE suoni(DescrSuono TEXT PRIMARY KEY, FileSuono, TipoSuono) WITHOUT ROWID;"
                     "INSERT INTO suoni VALUES('A', 'a', 1);");
     },
     NoChange, true, Save::Fails},
    {"extra columns are kept",
     [](auto& db) {
         MakeSuoni(db, Records(5),
                   "CREATE TABLE suoni(Id INTEGER PRIMARY KEY, Note TEXT DEFAULT 'kept', DescrSuono TEXT,"
                   " Weight REAL DEFAULT 1.5, FileSuono TEXT, TipoSuono SMALLINT, Picture BLOB)");
         ExecSql(db, "UPDATE suoni SET Note = 'n' || Id, Picture = X'CAFE'");
     },
     [](auto& s) { s = FromRecords(5); }, false, Save::Writes},
    {"an extra column new records cannot fill",
     [](auto& db) {
         MakeSuoni(db, Records(5), "CREATE TABLE suoni(DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT, Owner TEXT NOT NULL DEFAULT 'x')");
         ExecSql(db, "CREATE TABLE t2(DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT, Owner TEXT NOT NULL);"
                     "INSERT INTO t2 SELECT * FROM suoni; DROP TABLE suoni; ALTER TABLE t2 RENAME TO suoni;");
     },
     [](auto& s) { s = FromRecords(5); }, false, Save::WritesSomeOnly, false, false, nullptr, 5},
    {"texts in TipoSuono",
     [](auto& db) {
         MakeSuoni(db, {{"'A'", "'a'", "'1'"}, {"'B'", "'b'", "'abc'"}, {"'C'", "'c'", "''"}, {"'D'", "'d'", "' 2'"}},
                   "CREATE TABLE suoni(DescrSuono, FileSuono, TipoSuono)");
     },
     [](auto& s) {
         // Whole numbers as text are read; other text fails and keeps 0.
         s[1] = {"A", "a", 1};
         s[2] = {"B", "b", 0};
         s[3] = {"C", "c", 0};
         s[4] = {"D", "d", 2};
     },
     true, Save::Writes},
    {"reals that fit",
     [](auto& db) {
         MakeSuoni(db, {{"1.5", "-0.25", "32767.0"}, {"1e300", "'b'", "-32768.0"}, {"'C'", "'c'", "-0.0"}},
                   "CREATE TABLE suoni(DescrSuono, FileSuono, TipoSuono)");
     },
     [](auto& s) {
         s[1] = {"1.5", "-0.25", 32767};
         s[2] = {"1e+300", "b", -32768};
         s[3] = {"C", "c", 0};
     },
     false, Save::Writes},
    {"reals that do not fit a type code",
     [](auto& db) {
         MakeSuoni(db, {{"'A'", "'a'", "32768.0"}, {"'B'", "'b'", "1e308"}, {"'C'", "'c'", "-9e999"}, {"'D'", "'d'", "0.5"}},
                   "CREATE TABLE suoni(DescrSuono, FileSuono, TipoSuono)");
     },
     [](auto& s) {
         s[1] = {"A", "a", 0};
         s[2] = {"B", "b", 0};
         s[3] = {"C", "c", 0};
         s[4] = {"D", "d", 0};
     },
     true, Save::Writes},
    {"integers out of range",
     [](auto& db) {
         MakeSuoni(db, {{"'A'", "'a'", "32768"}, {"'B'", "'b'", "-32769"}, {"'C'", "'c'", "9223372036854775807"},
                        {"'D'", "'d'", "-9223372036854775808"}, {"'E'", "'e'", "-32768"}});
     },
     [](auto& s) {
         s[1] = {"A", "a", 0};
         s[2] = {"B", "b", 0};
         s[3] = {"C", "c", 0};
         s[4] = {"D", "d", 0};
         s[5] = {"E", "e", -32768};
     },
     true, Save::Writes},
    {"blobs in every field",
     [](auto& db) {
         MakeSuoni(db, {{"X''", "'a'", "1"}, {"'B'", "X'00FF'", "1"}, {"'C'", "'c'", "zeroblob(100)"}},
                   "CREATE TABLE suoni(DescrSuono, FileSuono, TipoSuono)");
     },
     [](auto& s) {
         s[1].file = "a";
         s[1].tipo = 1;
         s[2].descr = "B";
         s[2].tipo = 1;
         s[3].descr = "C";
         s[3].file = "c";
     },
     true, Save::Writes},
    {"a 10 MB description and path",
     [](auto& db) { MakeSuoni(db, {{"hex(zeroblob(5000000))", "'/' || hex(zeroblob(5000000))", "1"}, {"'B'", "'b'", "0"}}); },
     [](auto& s) {
         s[1] = {QString(10'000'000, QLatin1Char('0')), QLatin1Char('/') + QString(10'000'000, QLatin1Char('0')), 1};
         s[2] = {"B", "b", 0};
     },
     false, Save::Writes},
    // Pages of records beyond the slots. Not ten thousand: there the
    // sanitizer build's fake stack (detect_stack_use_after_return) spends its
    // time looking for free frames, and the case takes a hundred times as
    // long, for no fault of its own.
    {"2,500 records",
     [](auto& db) {
         MakeSuoni(db, {});
         ExecSql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2500)"
                     " INSERT INTO suoni SELECT 'D' || i, '/snd/f' || i || '.wav', i % 2 FROM n;");
     },
     [](auto& s) { s = FromRecords(20); }, true, Save::Writes, false, false, nullptr, 2500},
    {"rowids exhausted",
     [](auto& db) {
         MakeSuoni(db, Records(5));
         ExecSql(db, "UPDATE suoni SET rowid = 9223372036854775807 WHERE rowid = 5");
     },
     [](auto& s) { s = FromRecords(5); }, false, Save::WritesSomeOnly, false, false, nullptr, 5},
    {"a trigger refuses every change",
     [](auto& db) {
         MakeSuoni(db, Records(5));
         ExecSql(db, "CREATE TRIGGER no_edit BEFORE UPDATE ON suoni BEGIN SELECT RAISE(ABORT, 'read only'); END;"
                     "CREATE TRIGGER no_add BEFORE INSERT ON suoni BEGIN SELECT RAISE(ABORT, 'read only'); END;");
     },
     [](auto& s) { s = FromRecords(5); }, false, Save::Fails},
    {"write-ahead log mode",
     [](auto& db) {
         MakeSuoni(db, Records(7));
         ExecSql(db, "PRAGMA journal_mode=WAL");
     },
     [](auto& s) { s = FromRecords(7); }, false, Save::Writes},
    {"a read-only file",
     [](auto& db) {
         MakeSuoni(db, Records(7));
         fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     [](auto& s) { s = FromRecords(7); }, false, Save::Fails, false, true},
    {"a read-only directory",
     [](auto& db) {
         MakeSuoni(db, Records(7));
         // A file the saving user may write, in a directory where it may not
         // create the journal. Root ignores permissions, so there the save
         // runs as user nobody, who owns the file; any other user runs it
         // itself, with the write permission taken from the directory.
         const fs::perms readable = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;
         if (::geteuid() == 0) {
             if (::chown(db.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot give the file to nobody");
             fs::permissions(db.parent_path(), fs::perms::owner_all | readable);
         } else {
             fs::permissions(db.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | readable);
         }
     },
     [](auto& s) { s = FromRecords(7); }, false, Save::Fails, false, true},
    {"another process writes the file",
     [](auto& db) { MakeSuoni(db, Records(7)); }, NoChange, true, Save::Fails, false, false,
     [](const fs::path& db) { return std::make_unique<Holder>(SqliteHold(db, "BEGIN EXCLUSIVE")); }},
    {"another process about to write the file",
     [](auto& db) { MakeSuoni(db, Records(7)); }, [](auto& s) { s = FromRecords(7); }, false, Save::Fails, false, false,
     [](const fs::path& db) {
         return std::make_unique<Holder>(SqliteHold(db, "BEGIN IMMEDIATE; UPDATE suoni SET TipoSuono = 5"));
     }},
    {"another process locks the whole file",
     [](auto& db) { MakeSuoni(db, Records(7)); }, NoChange, true, Save::Fails, false, false,
     [](const fs::path& db) {
         return std::make_unique<Holder>([db] {
             const int fd = ::open(db.c_str(), O_RDWR);
             struct flock lock {};
             lock.l_type = F_WRLCK;
             lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: every byte, also SQLite's lock bytes
             ::fcntl(fd, F_SETLK, &lock);
         });
     }},
    {"a directory of that name", [](auto& db) { fs::create_directory(db); }, NoChange, true, Save::Fails},
};

struct Tally {
    int tried = 0, crashes = 0, hangs = 0, damaged = 0;
    std::vector<std::string> slowest;
} tally;

class BadDatabase : public ::testing::TestWithParam<Case> {
public:
    static void TearDownTestSuite()
    {
        std::printf("[ corpus   ] %d cases tried, %d crashes, %d hangs, %d files damaged\n", tally.tried, tally.crashes,
                    tally.hangs, tally.damaged);
    }
};

TEST_P(BadDatabase, LoadsWhatItCanAndSavesRecordsOneToTwentyOrNothing)
{
    const Case& c = GetParam();
    testsupport::TempDir dir;
    const fs::path db = dir / "suoni.MDB";
    c.make(db);
    const bool regular = fs::is_regular_file(db);
    const std::string bytesBefore = regular ? testsupport::ReadBytes(db) : "";
    const auto before = regular ? DumpAll(db) : std::nullopt;
    std::unique_ptr<Holder> holder;
    if (c.hold) {
        holder = c.hold(db);
        ASSERT_TRUE(holder->held()) << "the other process did not get the file";
    }
    if (c.asNobody && ::geteuid() == 0)
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const std::set<std::string> filesBefore = Entries(dir.path());  // with the other process's journal, if any

    ++tally.tried;
    const Outcome o = RunCase(dir.path(), c.asNobody, 120000);
    holder.reset();
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);  // so it can be removed
    tally.crashes += !o.exited && !o.hung;
    tally.hangs += o.hung;
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    ASSERT_FALSE(o.hung) << o.hang;
    ASSERT_TRUE(o.exited) << "the child crashed";
    int slotsRead = 0;
    for (int k = 1; k <= 20; ++k) slotsRead += !(o.loaded[k] == Defaults()[k]);
    std::printf("[ outcome  ] %-45s %2d slots read, load %.3f s, save %.3f s\n", c.name, slotsRead, o.loadSeconds,
                o.saveSeconds);

    // Loading.
    Slots expected = Defaults();
    c.expect(expected);
    const Slots defaults = Defaults();
    for (int k = 1; k <= 20; ++k) {
        if (c.partialLoadAllowed && o.loaded[k] == defaults[k]) continue;
        EXPECT_EQ(o.loaded[k].descr.left(100), expected[k].descr.left(100)) << "slot " << k;
        EXPECT_EQ(o.loaded[k].descr.size(), expected[k].descr.size()) << "slot " << k;
        EXPECT_EQ(o.loaded[k].file.left(100), expected[k].file.left(100)) << "slot " << k;
        EXPECT_EQ(o.loaded[k].file.size(), expected[k].file.size()) << "slot " << k;
        EXPECT_EQ(o.loaded[k].tipo, expected[k].tipo) << "slot " << k;
    }
    EXPECT_EQ(o.loadMessages, c.loadMessage ? 1 : 0);
    EXPECT_FALSE(o.loadChangedFile) << "loading changed the file";
    EXPECT_EQ(o.filesAfterLoad, filesBefore) << "loading left files behind or took some away";

    // Saving.
    const bool damaged = [&] {
        EXPECT_EQ(Entries(dir.path()), filesBefore) << "saving left files behind or took some away";
        if (!regular) return !fs::exists(db) || fs::is_regular_file(db);
        if (c.save == Save::Fails) {
            EXPECT_EQ(o.saveMessages, 1);
            const bool same = testsupport::ReadBytes(db) == bytesBefore;
            EXPECT_TRUE(same) << "a failed save changed the file";
            return !same;
        }
        EXPECT_EQ(o.saveMessages, c.save == Save::Writes ? 0 : 1);
        const auto after = DumpAll(db);
        if (!before || !after) {
            ADD_FAILURE() << "the file cannot be read back";
            return true;
        }
        if (!c.fileIsCorrupt) {
            EXPECT_EQ(testsupport::IntegrityCheck(db), "ok");
        } else {
            // The damaged page is the file's last one; the save must not touch it.
            const std::string now = testsupport::ReadBytes(db);
            const std::size_t last = bytesBefore.size() - 4096;
            EXPECT_TRUE(now.size() >= bytesBefore.size() && now.compare(last, 4096, bytesBefore, last, 4096) == 0)
                << "the damaged page changed";
        }
        bool bad = false;
        auto expectEq = [&](const auto& a, const auto& b, const std::string& what) {
            EXPECT_EQ(a, b) << what;
            bad |= !(a == b);
        };
        for (const auto& [name, rows] : *before)
            if (name != "suoni") expectEq(after->at(name), rows, name.empty() ? "the schema changed" : "table " + name + " changed");
        const Table& old = before->at("suoni");
        const Table& now = after->at("suoni");
        expectEq(now.size(), std::max(c.recordsAfterSave, old.size()), "record count");
        const Columns col = ColumnsOf(db);
        const Slots written = Edited(o.loaded);
        for (std::size_t r = 0; r < now.size(); ++r) {
            const std::string rec = "record " + std::to_string(r + 1);
            if (r >= 20) {
                if (r < old.size()) expectEq(now[r], old[r], rec + " beyond the 20th changed");
                continue;
            }
            const Slot& s = written[r + 1];
            const std::array<std::pair<int, std::string>, 3> mine = {
                std::pair{col.descr, Text(s.descr.toStdString())}, std::pair{col.file, Text(s.file.toStdString())},
                std::pair{col.tipo, std::to_string(s.tipo)}};
            bool isNew = true;
            for (const auto& [f, v] : mine) isNew = isNew && now[r][static_cast<std::size_t>(f)] == v;
            // A slot the user did not edit is written field by field: a field
            // read is written as the slot shows it, one that could not be
            // read keeps what it holds.
            const bool edited = s != o.loaded[r + 1];
            auto fieldKept = [&](int f, const std::string& v) {
                const auto i = static_cast<std::size_t>(f);
                return r < old.size() && (now[r][i] == old[r][i] || now[r][i] == v);
            };
            if (c.save == Save::Writes && (edited || r >= old.size()))
                expectEq(isNew, true, rec + " does not hold its slot");
            if (!edited && r < old.size())
                for (const auto& [f, v] : mine)
                    expectEq(fieldKept(f, v), true, rec + " field " + std::to_string(f) + " was not kept");
            if (r < old.size()) {
                // Only the three fields may change; an edited slot's all together.
                for (std::size_t f = 0; f < now[r].size(); ++f) {
                    const bool ours = static_cast<int>(f) == col.descr || static_cast<int>(f) == col.file || static_cast<int>(f) == col.tipo;
                    if (!ours || (edited && !isNew)) expectEq(now[r][f], old[r][f], rec + " field " + std::to_string(f) + " changed");
                }
            } else {
                expectEq(isNew, true, rec + " was added with other content");
            }
        }
        return bad;
    }();
    tally.damaged += damaged || o.loadChangedFile;
}

// gtest prints a parameter it cannot name as a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Corpus, BadDatabase, ::testing::ValuesIn(kCases), testsupport::CaseName());

}  // namespace
