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
    if (lost_) Fail(daoerr::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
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
    if (levels_.empty()) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
    ++epoch_;
    levels_.back().savepoint->Release();
    const bool inner = levels_.back().stored;
    levels_.pop_back();
    if (inner) InnermostStored() = true;
}

void TransactionStack::Rollback()
{
    Follow();
    if (levels_.empty()) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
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
