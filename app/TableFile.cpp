#include "app/TableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "platform/base/Error.h"
#include "platform/dao/Database.h"
#include "platform/paths/DiskNames.h"
#include "platform/toolkit/Shell.h"
#include "table/SuoniSchema.h"

namespace app {

QString Errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QString RefusedName(const QString& file)
{
    const QString name = QFileInfo(file).fileName();
    if (name == QLatin1String(kTableName)) return {};
    QString refused =
        QStringLiteral("Only a file named %1 can be opened; \"%2\" is not one.").arg(QLatin1String(kTableName), name);
    if (name.compare(QLatin1String(kTableName), Qt::CaseInsensitive) == 0)
        refused += QStringLiteral(" Rename it to %1 to open it.").arg(QLatin1String(kTableName));
    return refused;
}

QString EnterDirectoryOf(const QByteArray& fileBytes)
{
    const qsizetype slash = fileBytes.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : fileBytes.left(slash);
    if (::chdir(dir.constData()) == 0) return {};
    const int e = errno;
    return QStringLiteral("Cannot open the directory %1: %2.")
        .arg(QFileInfo(platform::paths::ShownPath(dir)).absoluteFilePath(), Errno(e));
}

QString UserTablePath(QString& path)
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and to be ignored. Without HOME the
    // account's home directory, never the root directory Qt would give.
    if (!QDir::isAbsolutePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = QFile::decodeName(pw->pw_dir);
        if (!QDir::isAbsolutePath(home)) return QStringLiteral("there is no home directory");
        base = home + QStringLiteral("/.local/share");
    }
    path = base + QStringLiteral("/sounds-setting/") + QLatin1String(kTableName);
    return {};
}

QString PrepareUserTable(QString& path)
{
    if (QString why = UserTablePath(path); !why.isEmpty()) return why;
    const QString dir = QFileInfo(path).path();
    if (!QDir().mkpath(dir)) return QStringLiteral("cannot create the directory %1").arg(dir);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT) return QStringLiteral("cannot read %1: %2").arg(path, Errno(errno));
        // Made under a name of its own and linked into place whole, so a
        // second start at the same moment never opens a half-made file.
        const QString draft = path + QStringLiteral(".new-%1").arg(::getpid());
        ::unlink(QFile::encodeName(draft).constData());  // left by a start that was killed
        try {
            platform::dao::CreateDatabase(draft, QString::fromLatin1(table::kSuoniSchema));
        } catch (const platform::Error& e) {
            return QString::fromUtf8(e.what()).replace(draft, path);  // the draft is no name to show
        }
        const int linked = ::link(QFile::encodeName(draft).constData(), QFile::encodeName(path).constData());
        const int e = errno;
        ::unlink(QFile::encodeName(draft).constData());
        // EEXIST: another start made it meanwhile, and that one will do.
        if (linked != 0 && e != EEXIST) return QStringLiteral("cannot create %1: %2").arg(path, Errno(e));
    }
    return {};
}

namespace {

// The load's one message box has nowhere to show: the reason is told on
// standard error instead.
class NoShell final : public platform::Shell {
public:
    void MsgBox(const QString&) override {}
    // A look that must not write answers no to a question that would.
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override
    {
        std::fflush(nullptr);
        std::_Exit(0);
    }
};

int Say(const QString& text, int status)
{
    std::fprintf(stderr, "sounds-setting: %s\n", text.simplified().toLocal8Bit().constData());
    return status;
}

}  // namespace

ReadTable ReadTableReadOnly(const Options& o)
{
    ReadTable read;
    QString table = QLatin1String(kTableName);
    QString shown = QStringLiteral("./") + table;
    if (o.file) {
        if (const QString refused = RefusedName(*o.file); !refused.isEmpty()) {
            read.status = Say(refused, 2);
            return read;
        }
        shown = *o.file;
        if (const QString why = EnterDirectoryOf(o.fileBytes); !why.isEmpty()) {
            read.status = Say(QStringLiteral("%1: %2").arg(shown, why), 3);
            return read;
        }
    } else if (o.userTable) {
        if (const QString why = UserTablePath(table); !why.isEmpty()) {
            read.status = Say(QStringLiteral("cannot find your sound table: %1").arg(why), 3);
            return read;
        }
        shown = table;
    }
    static NoShell shell;  // lives as long as the table
    read.loaded = std::make_unique<table::TabellaSuoni>(shell, table, table::TabellaSuoni::Access::ReadOnly);
    read.loaded->LoadSuoni();
    if (const QString why = read.loaded->LoadFailure(); !why.isEmpty()) {
        read.loaded.reset();
        read.status = Say(QStringLiteral("%1: %2").arg(shown, why), 3);
    }
    return read;
}

}  // namespace app
