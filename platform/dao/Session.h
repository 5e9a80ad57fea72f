#pragma once

#include <QByteArray>
#include <QString>

#include "platform/dao/Sqlite.h"
#include "platform/dao/TransactionStack.h"

namespace platform::dao {

// One open file, shared by the database object and its cursors: the
// connection and the one transaction that lasts from opening to Close.
class Session {
public:
    Session() : trans(*this) {}
    ~Session() { End(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    sqlite3* db = nullptr;
    bool open = false;
    TransactionStack trans;

    sqlite3* Handle() const
    {
        if (!open) Fail(daoerr::ObjectClosed, QStringLiteral("the database is closed"));
        return db;
    }

    // Throws with SQLite's own words for the last failure appended.
    [[noreturn]] void FailWithEngine(int number, const QString& what);
    Stmt Prepare(const QString& sql);
    void Exec(const QByteArray& sql);
    // Ends the session without committing: whatever is uncommitted is dropped.
    void End() noexcept;
};

}  // namespace platform::dao
