/*
 * Builds SQLite files for tests and reads them back for checking. Each call that runs SQL opens
 * its own connection through Db and closes it on the way out, so the file alone carries state
 * between calls. MakeSuoni pastes rows of SQL literals, such as those from Records, into one
 * script and hands it to ExecSql.
 */
#include "tests/support/SqliteFixture.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
struct Db {
    explicit Db(const std::filesystem::path& file, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open test database " + file.string());
    }
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};
}  // namespace

void ExecSql(const std::filesystem::path& file, const std::string& sql)
{
    Db d(file);
    char* err = nullptr;
    // Execution stops at the first failing statement. SQLite allocates the message, so it is
    // copied before being freed.
    if (sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error("fixture SQL failed: " + msg + " in: " + sql.substr(0, 200));
    }
}

std::vector<Row> Records(int n)
{
    std::vector<Row> rows;
    // The quotes belong to the values, as MakeSuoni pastes them unescaped: k = 2 gives 'D2',
    // '/snd/f2.wav' and 0.
    for (int k = 1; k <= n; ++k)
        rows.push_back({"'D" + std::to_string(k) + "'", "'/snd/f" + std::to_string(k) + ".wav'", std::to_string(k % 2)});
    return rows;
}

void MakeSuoni(const std::filesystem::path& file, const std::vector<Row>& rows, const std::string& schema)
{
    // One transaction: if an insert fails, COMMIT is not reached and closing the connection rolls
    // the table back too.
    std::string sql = "BEGIN;" + schema + ";";
    for (const Row& r : rows)
        sql += "INSERT INTO suoni(DescrSuono, FileSuono, TipoSuono) VALUES(" + r.descr + "," + r.file + "," + r.tipo + ");";
    ExecSql(file, sql + "COMMIT;");
}

std::vector<std::vector<std::string>> DumpSuoni(const std::filesystem::path& file)
{
    Db d(file, SQLITE_OPEN_READWRITE);  // read-write, so a hot journal is rolled back as the program would
    sqlite3_stmt* s = nullptr;
    // quote() returns a NULL column as the text NULL, not as a null pointer that std::string could
    // not take, and text keeps its quotes.
    if (sqlite3_prepare_v2(d.db, "SELECT quote(DescrSuono), quote(FileSuono), quote(TipoSuono) FROM suoni ORDER BY rowid",
                           -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < 3; ++c) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        out.push_back(std::move(row));
    }
    // sqlite3_close refuses a connection with unfinalized statements, so this must come before d
    // is destroyed.
    sqlite3_finalize(s);
    return out;
}

std::string ReadBytes(const std::filesystem::path& file)
{
    // Nothing throws here: a file that cannot be opened reads as an empty string, like an empty
    // one.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string IntegrityCheck(const std::filesystem::path& file)
{
    Db d(file, SQLITE_OPEN_READWRITE);  // read-write, so a hot journal is rolled back as the program would
    sqlite3_stmt* s = nullptr;
    std::string result = "prepare failed";
    if (sqlite3_prepare_v2(d.db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
        // Rows are joined without a separator; an intact database gives just "ok".
        result.clear();
        while (sqlite3_step(s) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return result;
}

std::vector<std::int64_t> Rowids(const std::filesystem::path& file)
{
    // Read-only without the create flag, so a missing file throws instead of being made.
    Db d(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(d.db, "SELECT rowid FROM suoni ORDER BY rowid", -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));
    std::vector<std::int64_t> ids;
    while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return ids;
}

}  // namespace testsupport
