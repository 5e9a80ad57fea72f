#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dao/Database.h"
#include "platform/dao/JetRead.h"
#include "platform/dao/Session.h"

namespace platform::dao {

std::unique_ptr<Database> Workspace::OpenDatabase(const QString& name, bool readOnly)
{
    const QByteArray path = name.toUtf8();
    // Checked first, so that a FIFO or a device of that name cannot block us.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) Fail(errnum::FileNotFound, QStringLiteral("could not find file %1").arg(name));
        Fail(errnum::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode)) Fail(errnum::NotADatabase, QStringLiteral("%1 is not a database file").arg(name));
    // The header tells a database from other files at once (an empty file is
    // an empty database); damage inside shows when the records are read.
    if (st.st_size != 0) {
        static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
        char header[jet::kSignatureBytes] = {};
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail(errnum::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        const ssize_t got = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        // A table of the older tools is read, never written.
        if (jet::HasSignature(header, got))
            return std::unique_ptr<Database>(new Database(jet::OpenSession(path, st.st_dev, st.st_ino)));
        if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
            Fail(errnum::NotADatabase, QStringLiteral("%1 is not a database file").arg(name));
    }

    auto session = std::make_shared<Session>();
    // Never SQLITE_OPEN_CREATE: the program must not make the file.
    // Never SQLITE_OPEN_READONLY, read-only or not: in WAL mode such a
    // connection makes the log and its index beside the file and leaves them
    // there, where one that may write removes them as the last one out.
    const int rc = sqlite3_open_v2(path.constData(), &session->db, SQLITE_OPEN_READWRITE, nullptr);
    session->open = true;
    if (rc != SQLITE_OK) {
        const QString why = session->db ? QString::fromUtf8(sqlite3_errmsg(session->db)) : QStringLiteral("out of memory");
        session->End();
        Fail(errnum::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, why));
    }
    sqlite3* db = session->db;
    // The file is outside input: no trusted schema, no writes to the schema
    // behind the engine's back.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_busy_timeout(db, 2000);
    session->Exec("PRAGMA cell_size_check=ON");
    // Read-only: every change to the file fails.
    if (readOnly) {
        session->Exec("PRAGMA query_only=ON");
        // A WAL log already beside the file (its writer still open, or gone
        // without cleaning up) is left as it is: the last connection out
        // would copy it into the file and remove it, which is a write. One
        // this connection makes itself it still removes.
        struct stat log {};
        if (::stat((path + "-wal").constData(), &log) == 0)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    // One session is one transaction: a save lands whole or not at all. It
    // begins as a reader; the first write takes the write lock.
    session->Exec("BEGIN");
    // The file the path named when it was opened. A file renamed over it in
    // between would be read as ours: then it is none of ours.
    session->path = path;
    session->device = st.st_dev;
    session->inode = st.st_ino;
    session->RequireSameFile();
    // Checked once a session, so a load reports a damaged file too and the
    // user learns it before editing; a later write trusts it unless another
    // program changed the file since.
    session->damage = session->QuickCheck();
    session->checkedVersion = session->DataVersion();
    return std::unique_ptr<Database>(new Database(std::move(session)));
}

Workspace& DBEngine::Workspaces(int index)
{
    if (index != 0) throw Error("only the default workspace exists", errnum::SubscriptOutOfRange);
    return workspace_;
}

}  // namespace platform::dao
