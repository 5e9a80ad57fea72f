#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/dao/Savepoint.h"

namespace platform::dao {

class Session;

// The session's transaction and the nested levels inside it, with all that
// cursors need to know about them. Only this class changes that state.
class TransactionStack {
public:
    explicit TransactionStack(Session& session) : session_(session) {}
    ~TransactionStack();

    // Bumped when the records may differ from what the cursors read (a
    // rollback): cursors reread the table.
    unsigned Generation() const { return generation_; }
    // Bumped at every transaction boundary: a record begun before it and not
    // yet stored is dropped, so it can never be stored into another level.
    unsigned Epoch() const { return epoch_; }
    // SQLite ended the whole transaction on its own (disk full, I/O error,
    // RAISE(ROLLBACK), ON CONFLICT ROLLBACK): everything stored in this
    // session is gone, and nothing more may be written in it.
    bool Lost() const { return lost_; }
    // Whether the session itself holds a stored record to commit.
    bool StoredAny() const { return storedOuter_; }

    // Our bookkeeping follows what SQLite holds: without an open transaction
    // no level of ours exists any more.
    void Follow();
    // Fails when nothing more may be written in this session. The first
    // call takes the write lock (see TakeWriteLock).
    void RequireWritable();
    // A fault of the file or its lock: everything of this session is rolled
    // back now, and nothing more may be done in it.
    void Abandon() noexcept;
    // Whether the session holds the write lock.
    bool Writing() const { return writing_; }

    void Begin();     // a nested level (a savepoint named after its depth)
    void Commit();    // its changes go to the enclosing level
    void Rollback();  // its changes are undone; cursors reread
    // A record was stored at the innermost level.
    void MarkStored();
    // A record begun before this point and not stored is dropped.
    void Boundary() { ++epoch_; }
    // Undoes every nested level not committed, as the session ends.
    void UndoLevels();

private:
    struct Level {
        std::unique_ptr<Savepoint> savepoint;
        bool stored = false;
    };
    void TakeWriteLock();
    bool& InnermostStored() { return levels_.empty() ? storedOuter_ : levels_.back().stored; }

    Session& session_;
    std::vector<Level> levels_;
    // A session that stored nothing ends in a rollback, so the file stays
    // byte for byte the same.
    bool storedOuter_ = false;
    bool lost_ = false;
    bool writing_ = false;
    unsigned generation_ = 0;
    unsigned epoch_ = 0;
};

}  // namespace platform::dao
