#include "platform/dao/TransactionStack.h"

#include "platform/dao/Session.h"

namespace platform::dao {

namespace {
QByteArray LevelName(std::size_t depth) { return "dao_trans_" + QByteArray::number(depth); }
}  // namespace

TransactionStack::~TransactionStack()
{
    // The session's end rolls back everything at once.
    for (Level& l : levels_) l.savepoint->Forget();
}

void TransactionStack::Follow()
{
    if (lost_ || !session_.open || !sqlite3_get_autocommit(session_.db)) return;
    lost_ = true;
    for (Level& l : levels_) l.savepoint->Forget();
    levels_.clear();
    storedOuter_ = false;
    ++generation_;
    ++epoch_;
}

void TransactionStack::RequireWritable()
{
    session_.Handle();
    Follow();
    if (lost_) Fail(errnum::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
    if (!writing_) TakeWriteLock();
}

// The session begins as a reader. SQLite does not wait to turn a read into a
// write (the writer it waits for could be waiting for our read), so the
// first write would fail at once against another writer, and a save would go
// on without the records refused. Instead the read ends and the session
// begins again as the writer, waiting for the lock as long as any open does;
// the cursors reread the table. All of a save is then written under the one
// lock, or none of it.
void TransactionStack::TakeWriteLock()
{
    sqlite3* db = session_.db;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);  // nothing written yet
    ++generation_;
    writing_ = true;  // from here on, whether or not the lock is had, this is a write
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        lost_ = true;
        Fail(errnum::EngineFailure, QStringLiteral("cannot take the write lock: ") + why);
    }
    try {
        session_.RequireSameFile();
        // A file that fails the engine's own check is never written: a write
        // into it can spread the damage to records and tables not touched.
        // Checked under the lock, so what was checked is what is written.
        if (session_.damage.isEmpty() && session_.DataVersion() != session_.checkedVersion)
            session_.damage = session_.QuickCheck();
        if (!session_.damage.isEmpty()) Fail(errnum::EngineFailure, session_.damage);
    } catch (...) {
        Abandon();
        throw;
    }
}

void TransactionStack::Abandon() noexcept
{
    if (!session_.open) return;
    if (!sqlite3_get_autocommit(session_.db)) sqlite3_exec(session_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    Follow();
    lost_ = true;
}

void TransactionStack::Begin()
{
    RequireWritable();
    auto savepoint = std::make_unique<Savepoint>(session_, LevelName(levels_.size() + 1));
    levels_.push_back({std::move(savepoint), false});
    ++epoch_;
}

void TransactionStack::Commit()
{
    Follow();
    if (levels_.empty()) Fail(errnum::CommitWithoutBegin, QStringLiteral("commit or rollback without BeginTrans"));
    ++epoch_;
    levels_.back().savepoint->Release();
    const bool inner = levels_.back().stored;
    levels_.pop_back();
    if (inner) InnermostStored() = true;
}

void TransactionStack::Rollback()
{
    Follow();
    if (levels_.empty()) Fail(errnum::CommitWithoutBegin, QStringLiteral("commit or rollback without BeginTrans"));
    ++epoch_;
    ++generation_;
    levels_.back().savepoint->Undo();
    // Only now is the level gone from SQLite too.
    levels_.pop_back();
}

void TransactionStack::MarkStored() { InnermostStored() = true; }

void TransactionStack::UndoLevels()
{
    if (levels_.empty()) return;
    // Undoing the outermost level undoes those inside it.
    for (std::size_t i = 1; i < levels_.size(); ++i) levels_[i].savepoint->Forget();
    try {
        levels_.front().savepoint->Undo();
    } catch (const Error&) {
        // Nothing of this session may be committed now; its end rolls it all
        // back.
        lost_ = true;
    }
    levels_.clear();
}

}  // namespace platform::dao
