#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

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
    // The file as opened, to tell whether the path still names it.
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    // What SQLite's own check found wrong with the file when the session
    // began; empty when nothing. Such a file is read but never written.
    QString damage;
    unsigned checkedVersion = 0;  // DataVersion() when `damage` was found

    sqlite3* Handle() const
    {
        if (!open) Fail(errnum::ObjectClosed, QStringLiteral("the database is closed"));
        return db;
    }

    // Throws with SQLite's own words for the last failure appended.
    [[noreturn]] void FailWithEngine(int number, const QString& what);
    Stmt Prepare(const QString& sql);
    void Exec(const QByteArray& sql);
    // Fails unless the path still names the file the session opened (a file
    // renamed over it would not get what we commit).
    void RequireSameFile() const;
    bool SameFile() const noexcept;
    [[noreturn]] void FailReplaced() const;
    // SQLite's own check of the whole file: empty when it is sound.
    QString QuickCheck();
    // Changes whenever the file's content changes (only other connections
    // change it before this session writes).
    unsigned DataVersion();
    // Ends the session without committing: whatever is uncommitted is dropped.
    void End() noexcept;
};

}  // namespace platform::dao
