/*
 * Serves a Jet file through the same Session that cursors use on an SQLite file. OpenSession lets
 * Read decode the whole file, has Mirror copy each table into an in-memory database, then makes
 * that database query only and leaves a transaction open on it. A table that cannot be mirrored is
 * undone alone and noted as damage, so the others stay usable. Bind carries single values, here
 * and in CopyJetTable.
 */
#include <QStringList>

#include <variant>

#include "platform/dao/JetRead.h"
#include "platform/dao/Session.h"

namespace platform::dao::jet {

// Parameter numbers start at 1 in SQLite, so callers pass the column index plus one. The statement
// must be fresh or reset, since SQLite refuses to bind to one in mid-run.
void Bind(Session& session, sqlite3_stmt* s, int i, const Value& v)
{
    struct V {
        sqlite3_stmt* s;
        int i;
        int operator()(const Value::Null&) const { return sqlite3_bind_null(s, i); }
        int operator()(std::int64_t n) const { return sqlite3_bind_int64(s, i, n); }
        int operator()(double d) const { return sqlite3_bind_double(s, i, d); }
        int operator()(const QString& t) const
        {
            // The UTF-8 bytes live only until this call returns, so SQLITE_TRANSIENT makes SQLite
            // take its own copy.
            const QByteArray u = t.toUtf8();
            return sqlite3_bind_text(s, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        }
        int operator()(const Value::Bytes& b) const
        {
            return sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        }
    };
    if (std::visit(V{s, i}, v.raw()) != SQLITE_OK)
        session.FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot copy a value"));
}

namespace {

// Rows go in as they stand in `rows`, without a rowid given, so the new table numbers them 1, 2, 3
// and a cursor in rowid order meets them in the order read.
void Mirror(Session& session, const Table& table)
{
    QStringList names, marks;
    for (const QString& c : table.columns) {
        names << Quoted(c);
        marks << QStringLiteral("?");
    }
    // Columns without a declared type keep each value as it was read.
    session.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(Quoted(table.name), names.join(QLatin1Char(','))).toUtf8());
    Stmt insert = session.Prepare(
        QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(Quoted(table.name), marks.join(QLatin1Char(','))));
    sqlite3_stmt* s = insert.get();
    for (const std::vector<Value>& row : table.rows) {
        // Bindings outlive a reset, but each row holds one value per column, so all of them are
        // overwritten.
        sqlite3_reset(s);
        for (std::size_t c = 0; c < row.size(); ++c) Bind(session, s, static_cast<int>(c) + 1, row[c]);
        if (sqlite3_step(s) != SQLITE_DONE)
            session.FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot copy a record"));
    }
}

}  // namespace

std::shared_ptr<Session> OpenSession(const QByteArray& path, dev_t device, ino_t inode)
{
    Contents contents = Read(path);
    auto session = std::make_shared<Session>();
    const int rc = sqlite3_open_v2(":memory:", &session->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails, so the session is marked open
    // before `rc` is looked at.
    session->open = true;
    if (rc != SQLITE_OK) {
        session->End();
        Fail(errnum::EngineFailure, QStringLiteral("out of memory"));
    }
    session->Exec("BEGIN");
    for (const Table& table : contents.tables) {
        try {
            // One savepoint per table: a failure at its tenth record takes back its CREATE TABLE
            // and nine records, and leaves the tables before it alone.
            session->Exec("SAVEPOINT jet_table");
            Mirror(*session, table);
            session->Exec("RELEASE jet_table");
        } catch (const Error&) {
            // A name the engine keeps for itself, or two that differ only in
            // case: that table is not there, and the file counts as damaged.
            session->Exec("ROLLBACK TO jet_table");
            // ROLLBACK TO undoes the changes but keeps the savepoint itself; this removes it.
            session->Exec("RELEASE jet_table");
            if (contents.damage.isEmpty())
                contents.damage = QStringLiteral("the table %1 of the Jet file cannot be read").arg(table.name);
        }
    }
    session->Exec("COMMIT");
    // Nothing is ever written back to the Jet file: this copy takes no writes.
    session->Exec("PRAGMA query_only=ON");
    // The transaction a session holds from opening to Close, begun only after the mirroring has
    // been committed.
    session->Exec("BEGIN");
    session->path = path;
    session->device = device;
    session->inode = inode;
    session->RequireSameFile();
    session->damage = contents.damage;
    session->checkedVersion = session->DataVersion();
    return session;
}

}  // namespace platform::dao::jet
