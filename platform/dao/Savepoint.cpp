#include "platform/dao/Savepoint.h"

#include "platform/dao/Session.h"

namespace platform::dao {

Savepoint::Savepoint(Session& session, QByteArray name) : session_(session), name_(std::move(name))
{
    session_.Exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint()
{
    if (done_) return;
    // Only while SQLite still holds it: a transaction that ended on its own
    // took the savepoint with it.
    sqlite3* db = session_.db;
    if (!session_.open || !db || sqlite3_get_autocommit(db)) return;
    sqlite3_exec(db, ("ROLLBACK TO " + name_).constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, ("RELEASE " + name_).constData(), nullptr, nullptr, nullptr);
}

void Savepoint::Release()
{
    session_.Exec("RELEASE " + name_);
    done_ = true;
}

void Savepoint::Undo()
{
    session_.Exec("ROLLBACK TO " + name_);
    session_.Exec("RELEASE " + name_);
    done_ = true;
}

}  // namespace platform::dao
