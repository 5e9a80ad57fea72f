#pragma once

#include <QByteArray>

namespace platform::dao {

class Session;

// A savepoint that lasts as long as this object: undone and ended on
// destruction unless released first, so a failing step can never leave half
// of its changes behind.
class Savepoint {
public:
    Savepoint(Session& session, QByteArray name);  // throws when SQLite refuses it
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // Keeps the changes made since it began (in the enclosing level).
    void Release();
    // Undoes the changes made since it began and ends it.
    void Undo();
    // SQLite ended the whole transaction, and this savepoint with it.
    void Forget() noexcept { done_ = true; }

private:
    Session& session_;
    QByteArray name_;
    bool done_ = false;
};

}  // namespace platform::dao
