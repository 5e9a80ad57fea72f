#include "platform/dao/Database.h"

#include "platform/dao/Session.h"

namespace platform::dao {

Database::Database(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Database::~Database() { session_->End(); }

std::unique_ptr<Recordset> Database::OpenRecordset(const QString& table, const QStringList& fields)
{
    return std::unique_ptr<Recordset>(new Recordset(session_, table, fields));
}

void Database::BeginTrans() { session_->trans.Begin(); }

void Database::LockForWriting() { session_->trans.RequireWritable(); }

void Database::CommitTrans() { session_->trans.Commit(); }

void Database::Rollback() { session_->trans.Rollback(); }

void Database::Close()
{
    sqlite3* db = session_->Handle();
    TransactionStack& trans = session_->trans;
    trans.Boundary();  // a record begun and not stored is dropped
    trans.Follow();
    if (trans.Lost()) {
        session_->End();
        Fail(errnum::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
    }
    // A damaged file is read as far as it can be, and then reported.
    if (!session_->damage.isEmpty()) {
        const QString why = session_->damage;
        session_->End();
        Fail(errnum::EngineFailure, why);
    }
    // Transactions begun and not committed end with the session, undone.
    trans.UndoLevels();
    if (trans.Lost()) {
        session_->End();
        Fail(errnum::EngineFailure, QStringLiteral("cannot undo the transactions not committed"));
    }
    if (!trans.StoredAny()) {
        session_->End();
        return;
    }
    // The path must still name the file written: a file renamed over it
    // (as editors and sync tools write) is left alone, and the save fails.
    // Checked as the commit begins, before it writes anything: in WAL mode
    // the log is found by name, so a commit after a rename would land in the
    // new file.
    sqlite3_commit_hook(
        db, [](void* s) -> int { return static_cast<const Session*>(s)->SameFile() ? 0 : 1; }, session_.get());
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const bool replaced = sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK;
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        session_->End();
        if (replaced) session_->FailReplaced();
        Fail(errnum::EngineFailure, QStringLiteral("cannot commit: ") + why);
    }
    // A rename cannot be locked out: one that came while the commit ran sent
    // the save into a file no longer at the path, which is no success.
    const bool same = session_->SameFile();
    session_->End();
    if (!same) session_->FailReplaced();
}

}  // namespace platform::dao
