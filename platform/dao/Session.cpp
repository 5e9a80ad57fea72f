/*
 * Runs SQL on the session's one connection and turns SQLite failures into thrown errors. Prepare,
 * Exec, QuickCheck and DataVersion reach the connection through Handle(), which throws once the
 * session is closed, and report failures through FailWithEngine, which settles the transaction
 * state before it throws. The path is compared with the device and inode recorded at opening.
 */
#include "platform/dao/Session.h"

#include <sys/stat.h>

#include <cstring>

namespace platform::dao {

namespace {

// Failures of the file or its lock rather than of one record: after one of
// them nothing more of a save can be trusted to land.
bool IsFileFault(int code)
{
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

}  // namespace

void Session::FailWithEngine(int number, const QString& what)
{
    // Copied before anything else runs, since the ROLLBACK in Abandon would replace the
    // connection's message.
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    if (trans.Writing() && IsFileFault(sqlite3_extended_errcode(db))) trans.Abandon();
    trans.Follow();
    Fail(number, what + QStringLiteral(": ") + why);
}

Stmt Session::Prepare(const QString& sql)
{
    sqlite3_stmt* s = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(Handle(), utf8.constData(), static_cast<int>(utf8.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        // SQLite reports a missing table with the general SQLITE_ERROR, so only the message's
        // first 13 characters tell it apart.
        const bool noTable = std::strncmp(sqlite3_errmsg(db), "no such table", 13) == 0;
        FailWithEngine(noTable ? errnum::TableNotFound : errnum::EngineFailure, QStringLiteral("cannot prepare statement"));
    }
    return Stmt(s);
}

void Session::Exec(const QByteArray& sql)
{
    if (sqlite3_exec(Handle(), sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        FailWithEngine(errnum::EngineFailure, QString::fromLatin1(sql));
}

bool Session::SameFile() const noexcept
{
    struct stat st {};
    // Inode numbers are unique only within one file system, hence the device too. A path that
    // cannot be examined counts as a different file.
    return ::stat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void Session::RequireSameFile() const
{
    if (!SameFile()) FailReplaced();
}

void Session::FailReplaced() const
{
    Fail(errnum::EngineFailure, QStringLiteral("%1 was replaced by another file").arg(QString::fromUtf8(path)));
}

QString Session::QuickCheck()
{
    Stmt s = Prepare(QStringLiteral("PRAGMA quick_check(1)"));
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot check the file"));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    const QString result = QString::fromUtf8(text ? text : "");
    return result == QLatin1String("ok") ? QString() : QStringLiteral("the file is damaged: ") + result;
}

unsigned Session::DataVersion()
{
    unsigned version = 0;
    if (sqlite3_file_control(Handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot read the file"));
    return version;
}

void Session::End() noexcept
{
    if (!db) return;
    // Autocommit is off only while a transaction is open; otherwise there is nothing to roll back.
    if (open && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // _v2: cursors that outlive the session defer the real close.
    sqlite3_close_v2(db);
    db = nullptr;
    open = false;
    trans.Boundary();
}

}  // namespace platform::dao
