#include "platform/dao/JetConversion.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/dao/JetRead.h"
#include "platform/dao/Session.h"
#include "platform/dao/Sqlite.h"

namespace platform::dao {

namespace {

testing::ConversionStepHook stepHook = nullptr;
bool hardLinksRefused = false;

void Step(const char* step)
{
    if (stepHook) stepHook(step);
}

QString Why(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

[[noreturn]] void FailErrno(const QString& what, int e)
{
    Fail(errnum::EngineFailure, QStringLiteral("%1: %2").arg(what, Why(e)));
}

bool ReadHeader(const QByteArray& path, char (&header)[jet::kSignatureBytes], struct stat& st)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, header, sizeof header, 0) : -1;
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof header);
}

void SyncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0) FailErrno(QStringLiteral("cannot open %1").arg(QString::fromUtf8(path)), errno);
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) FailErrno(QStringLiteral("cannot write %1 to disk").arg(QString::fromUtf8(path)), e);
}

// The folder as the name gives it: a relative name stays relative, so that a
// working directory whose name is not UTF-8 is never spelt out.
QByteArray Folder(const QString& name) { return QFileInfo(name).path().toUtf8(); }

// A byte-for-byte copy made where hard links cannot be (some file systems
// of removable drives): created anew, never over another file.
void CopyBytes(const QByteArray& from, const QByteArray& to, mode_t mode)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) FailErrno(QStringLiteral("cannot read %1").arg(QString::fromUtf8(from)), errno);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        errno = e;
        FailErrno(QStringLiteral("cannot create %1").arg(QString::fromUtf8(to)), e);
    }
    char buf[1 << 16];
    int e = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && !e;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                e = errno;
            else
                done += w;
        }
        if (e) break;
    }
    if (!e && ::fsync(out) != 0) e = errno;
    ::close(in);
    ::close(out);
    if (e) {
        ::unlink(to.constData());
        FailErrno(QStringLiteral("cannot copy %1").arg(QString::fromUtf8(from)), e);
    }
}

bool Taken(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

}  // namespace

namespace testing {
void SetConversionStepHook(ConversionStepHook hook) { stepHook = hook; }
void SetHardLinksRefused(bool refused) { hardLinksRefused = refused; }
}  // namespace testing

bool IsJetDatabase(const QString& name)
{
    char header[jet::kSignatureBytes] = {};
    struct stat st {};
    return ReadHeader(name.toUtf8(), header, st) && jet::HasSignature(header, sizeof header);
}

QString JetKeptName(const QString& name)
{
    for (int n = 0;; ++n) {
        const QString kept = name + (n == 0 ? QStringLiteral(".jet") : QStringLiteral(".jet.%1").arg(n));
        if (!Taken(kept.toUtf8())) return kept;
    }
}

void CopyJetTable(const QString& jetName, const QString& table, const QString& schemaSql, const QString& target,
                  const std::function<Value(const QString&, const Value&)>& adjust, unsigned mode)
{
    const QByteArray path = jetName.toUtf8();
    char header[jet::kSignatureBytes] = {};
    struct stat st {};
    if (!ReadHeader(path, header, st) || !jet::HasSignature(header, sizeof header))
        Fail(errnum::NotADatabase, QStringLiteral("%1 is not a Jet database file").arg(jetName));
    const jet::Contents contents = jet::Read(path);
    const jet::Table* source = nullptr;
    for (const jet::Table& t : contents.tables)
        if (t.name.compare(table, Qt::CaseInsensitive) == 0) source = &t;
    if (!source) {
        if (!contents.damage.isEmpty()) Fail(errnum::NotADatabase, contents.damage);
        Fail(errnum::TableNotFound, QStringLiteral("the Jet file has no table %1").arg(table));
    }

    CreateDatabase(target, schemaSql, mode);
    const QByteArray targetPath = target.toUtf8();
    try {
        Session s;
        if (sqlite3_open_v2(targetPath.constData(), &s.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            s.open = true;
            s.FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot open %1").arg(target));
        }
        s.open = true;
        s.Exec("BEGIN");
        const QString quotedTable = Quoted(table);
        QStringList schemaColumns;
        {
            Stmt shape = s.Prepare(QStringLiteral("SELECT * FROM %1").arg(quotedTable));
            for (int c = 0; c < sqlite3_column_count(shape.get()); ++c)
                schemaColumns << QString::fromUtf8(sqlite3_column_name(shape.get(), c));
        }
        const auto has = [](const std::vector<QString>& names, const QString& name) {
            for (const QString& n : names)
                if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
            return false;
        };
        for (const QString& field : schemaColumns)
            if (!has(source->columns, field))
                Fail(errnum::ItemNotFound, QStringLiteral("item %1 not found in this collection").arg(field));
        // Nothing of the Jet table is lost: its other fields come along.
        const std::vector<QString> schemaNames(schemaColumns.begin(), schemaColumns.end());
        for (const QString& c : source->columns)
            if (!has(schemaNames, c))
                s.Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quotedTable, Quoted(c)).toUtf8());
        QStringList names, marks;
        for (const QString& c : source->columns) {
            names << Quoted(c);
            marks << QStringLiteral("?");
        }
        Stmt insert = s.Prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(quotedTable, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        sqlite3_stmt* ins = insert.get();
        for (const std::vector<Value>& row : source->rows) {
            sqlite3_reset(ins);
            for (std::size_t c = 0; c < row.size(); ++c) {
                const int i = static_cast<int>(c) + 1;
                if (adjust)
                    jet::Bind(s, ins, i, adjust(source->columns[c], row[c]));
                else
                    jet::Bind(s, ins, i, row[c]);
            }
            if (sqlite3_step(ins) != SQLITE_DONE)
                s.FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot copy a record"));
        }
        insert.reset();
        s.Exec("COMMIT");
        s.End();
        SyncPath(targetPath, O_RDONLY);
    } catch (...) {
        ::unlink(targetPath.constData());
        ::unlink((targetPath + "-journal").constData());
        throw;
    }
}

JetConversion::JetConversion(const QString& name, const QString& table, const QString& schemaSql) : name_(name)
{
    const QByteArray path = name.toUtf8();
    char header[jet::kSignatureBytes] = {};
    struct stat st {};
    if (!ReadHeader(path, header, st) || !jet::HasSignature(header, sizeof header))
        Fail(errnum::NotADatabase, QStringLiteral("%1 is not a Jet database file").arg(name));
    // The rename needs only the folder: a table the user may not write (read
    // only, or another user's) would be replaced where a save is refused.
    if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
        FailErrno(QStringLiteral("cannot write %1").arg(name), errno);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;

    // Hidden beside the original, so that the rename stays in one file system.
    const QFileInfo info(name);
    QString candidate;
    for (int tries = 0;; ++tries) {
        candidate = QStringLiteral("%1/.%2.converting-%3")
                        .arg(info.path(), info.fileName())
                        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!Taken(candidate.toUtf8())) break;
        if (tries > 100) Fail(errnum::EngineFailure, QStringLiteral("cannot find a free name beside %1").arg(name));
    }
    // Private until Install gives it the original's permissions: a file
    // opened while others could read it stays readable after a chmod.
    CopyJetTable(name, table, schemaSql, candidate, {}, 0600);
    try {
        Step("copied");
    } catch (...) {
        ::unlink(candidate.toUtf8().constData());
        throw;
    }
    copy_ = candidate;  // from here on the destructor removes it
}

JetConversion::~JetConversion()
{
    if (installed_ || copy_.isEmpty()) return;
    ::unlink(copy_.toUtf8().constData());
    ::unlink((copy_ + QStringLiteral("-journal")).toUtf8().constData());
}

QString JetConversion::Install()
{
    const QByteArray path = name_.toUtf8();
    const QByteArray copyPath = copy_.toUtf8();
    const QByteArray folder = Folder(name_);
    const auto isOriginal = [&](const QByteArray& p) {
        struct stat st {};
        return ::stat(p.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    };
    if (!isOriginal(path)) Fail(errnum::EngineFailure, QStringLiteral("%1 was replaced by another file").arg(name_));

    // The copy takes the original's permissions and owner before anyone can
    // see it under the name. A user may not give a file away: then it keeps
    // the user's own, and the group if the user is in it.
    if (::chmod(copyPath.constData(), mode_) != 0)
        FailErrno(QStringLiteral("cannot set the permissions of %1").arg(copy_), errno);
    if (::chown(copyPath.constData(), owner_, group_) != 0 && errno == EPERM)
        (void)::chown(copyPath.constData(), static_cast<uid_t>(-1), group_);
    SyncPath(copyPath, O_RDONLY);
    Step("prepared");

    // The original keeps its bytes under the new name before the copy takes
    // its place: a second link to it, or where links cannot be, a copy.
    QString kept;
    QString keptCopy;  // where links cannot be: the copy of the original
    for (int n = 0; kept.isEmpty(); ++n) {
        const QString candidate = name_ + (n == 0 ? QStringLiteral(".jet") : QStringLiteral(".jet.%1").arg(n));
        const QByteArray c = candidate.toUtf8();
        if (!hardLinksRefused && ::link(path.constData(), c.constData()) == 0) {
            kept = candidate;
            break;
        }
        const int e = hardLinksRefused ? EPERM : errno;
        if (e == EEXIST) continue;
        if (e != EPERM && e != EOPNOTSUPP && e != EXDEV && e != EMLINK && e != ENOSYS)
            FailErrno(QStringLiteral("cannot keep %1 as %2").arg(name_, candidate), e);
        // The copy is made whole under a hidden name first: one cut short
        // must never sit under a kept name.
        if (keptCopy.isEmpty()) {
            keptCopy = copy_ + QStringLiteral(".jet");
            CopyBytes(path, keptCopy.toUtf8(), mode_);
        }
        const QByteArray from = keptCopy.toUtf8();
        int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, c.constData(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the flag: taken names are skipped first.
            if (Taken(c)) continue;
            rc = ::rename(from.constData(), c.constData());
        }
        if (rc == 0) {
            kept = candidate;
        } else if (errno != EEXIST) {
            const int re = errno;
            ::unlink(from.constData());
            FailErrno(QStringLiteral("cannot keep %1 as %2").arg(name_, candidate), re);
        }
    }
    const QByteArray keptPath = kept.toUtf8();
    try {
        // Another program may have put a file at the name meanwhile: the
        // copy then goes nowhere.
        if (!isOriginal(path))
            Fail(errnum::EngineFailure, QStringLiteral("%1 was replaced by another file").arg(name_));
        SyncPath(folder, O_RDONLY | O_DIRECTORY);
        Step("kept");
        if (::rename(copyPath.constData(), path.constData()) != 0)
            FailErrno(QStringLiteral("cannot put the converted table in place of %1").arg(name_), errno);
    } catch (...) {
        // Only a second name of a file still at its own is dropped: after a
        // replacement the kept name may be the original's last.
        if (isOriginal(path)) ::unlink(keptPath.constData());
        throw;
    }
    installed_ = true;
    Step("renamed");
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    Step("done");
    return kept;
}

}  // namespace platform::dao
