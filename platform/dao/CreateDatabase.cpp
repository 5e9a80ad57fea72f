/*
 * Claims the name with a system call, then has SQLite fill the empty file with the schema in one
 * transaction. A failure in the SQLite part leaves its reason in one string, which gets the file
 * removed and is reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dao/Database.h"
#include "platform/dao/Sqlite.h"

namespace platform::dao {

void CreateDatabase(const QString& name, const QString& schemaSql, unsigned mode)
{
    const QByteArray path = name.toUtf8();
    // O_EXCL reserves the name, so an existing file (or a link) is never opened.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
    if (fd < 0) {
        // Kept at once, since building the message may change errno.
        const int e = errno;
        if (e == EEXIST) Fail(errnum::EngineFailure, QStringLiteral("%1 already exists").arg(name));
        Fail(errnum::EngineFailure, QStringLiteral("cannot create %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(e))));
    }
    ::close(fd);
    sqlite3* db = nullptr;
    QString why;
    // No create flag: the file is already there, and SQLite takes an empty one as a new database.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    } else {
        const QByteArray sql = "BEGIN;" + schemaSql.toUtf8() + ";COMMIT;";
        char* err = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            why = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
        }
    }
    // A failed open can still hand back a handle to close; an earlier reason is kept.
    if (sqlite3_close(db) != SQLITE_OK && why.isEmpty()) why = QStringLiteral("cannot close the file");
    if (!why.isEmpty()) {
        ::unlink(path.constData());
        Fail(errnum::EngineFailure, QStringLiteral("cannot create %1: %2").arg(name, why));
    }
}

}  // namespace platform::dao
