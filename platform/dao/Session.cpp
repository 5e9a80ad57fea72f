#include "platform/dao/Session.h"

#include <cstring>

namespace platform::dao {

void Session::FailWithEngine(int number, const QString& what)
{
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    trans.Follow();
    Fail(number, what + QStringLiteral(": ") + why);
}

Stmt Session::Prepare(const QString& sql)
{
    sqlite3_stmt* s = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(Handle(), utf8.constData(), static_cast<int>(utf8.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        const bool noTable = std::strncmp(sqlite3_errmsg(db), "no such table", 13) == 0;
        FailWithEngine(noTable ? daoerr::TableNotFound : daoerr::EngineFailure, QStringLiteral("cannot prepare statement"));
    }
    return Stmt(s);
}

void Session::Exec(const QByteArray& sql)
{
    if (sqlite3_exec(Handle(), sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        FailWithEngine(daoerr::EngineFailure, QString::fromLatin1(sql));
}

void Session::End() noexcept
{
    if (!db) return;
    if (open && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // _v2: cursors that outlive the session defer the real close.
    sqlite3_close_v2(db);
    db = nullptr;
    open = false;
    trans.Boundary();
}

}  // namespace platform::dao
