// Sounds Setting: edits the table of 20 sound slots kept in suoni.MDB in the
// working directory.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Error.h"
#include "platform/dao/Database.h"
#include "platform/mci/LazyMultimediaControl.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/paths/DiskNames.h"
#include "platform/toolkit/Shell.h"
#include "settings/SirenaFrm.h"
#include "table/SuoniSchema.h"
#include "table/TabellaSuoni.h"

namespace {

constexpr const char* kTableName = "suoni.MDB";

constexpr const char* kUsage =
    "usage: sounds-setting [--user-table] [FILE]\n"
    "       sounds-setting --help | --version\n"
    "Edits the table of 20 sound slots in suoni.MDB in the working directory.\n"
    "\n"
    "  FILE          a file named suoni.MDB: work in its directory, on that table\n"
    "  --user-table  without FILE, work on the per-user table\n"
    "                $XDG_DATA_HOME/sounds-setting/suoni.MDB (default\n"
    "                ~/.local/share/sounds-setting/suoni.MDB), made empty if missing\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "The standard Qt options (-style, -platform, ...) are accepted too.\n";

// Qt's own options, which QApplication takes out of the arguments: they pass
// untouched. Those in the first list take a value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "name", "title", "visual"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "dograb", "nograb", "sync"};

struct Options {
    bool help = false;
    bool version = false;
    bool userTable = false;
    std::optional<QString> file;
    QByteArray fileBytes;  // as given: a directory copied from an 8-bit disk is no UTF-8
    QByteArray platform;  // -platform, when given
    bool displayOption = false;
    std::string bad;  // why the arguments are not understood, if they are not
};

// Strips "-" or "--" and any "=value"; empty when `arg` is no option.
std::string_view OptionName(std::string_view arg)
{
    if (arg.size() < 2 || arg[0] != '-') return {};
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

Options Parse(int argc, char** argv)
{
    Options o;
    bool onlyFiles = false;
    auto take_file = [&](const char* a) {
        if (o.file) {
            if (o.bad.empty()) o.bad = std::string("more than one FILE: '") + a + "'";
        } else {
            o.file = QFile::decodeName(a);
            o.fileBytes = a;
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
            take_file(argv[i]);
            continue;
        }
        if (a == "--") {
            onlyFiles = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--user-table") {
            o.userTable = true;
        } else if (const std::string_view name = OptionName(a);
                   std::find(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), name) !=
                   std::end(kQtOptionsWithValue)) {
            std::string_view value;
            if (const auto eq = a.find('='); eq != std::string_view::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else if (o.bad.empty()) {
                o.bad = std::string("option '") + argv[i] + "' needs a value";
            }
            if (name == "platform") o.platform = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
            if (name == "display") o.displayOption = true;
        } else if (std::find(std::begin(kQtFlags), std::end(kQtFlags), name) != std::end(kQtFlags)) {
            // Qt's switch: nothing to do here.
        } else if (o.bad.empty()) {
            o.bad = std::string("unknown option '") + argv[i] + "'";
        }
    }
    return o;
}

// The platform plugins asked for, -platform before QT_QPA_PLATFORM; empty
// when Qt is left to choose.
QByteArray AskedPlatform(const Options& o) { return o.platform.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : o.platform; }

// Whether Qt will find a display to connect to. Without one it aborts with
// a core dump, so the program says so itself and ends.
bool HaveDisplay(const Options& o)
{
    const bool x11 = o.displayOption || !qEnvironmentVariableIsEmpty("DISPLAY");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         (!runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime + "/wayland-0")));
    const QByteArray platform = AskedPlatform(o);
    if (platform.isEmpty()) return x11 || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // A list of platforms is tried in order; each may carry ":options".
    for (const QByteArray& entry : platform.split(';')) {
        const QByteArray name = entry.split(':').constFirst().trimmed();
        if (name == "xcb") {
            if (x11) return true;
        } else if (name.startsWith("wayland")) {
            if (wayland) return true;
        } else if (!name.isEmpty()) {
            return true;  // offscreen, vnc, eglfs...: Qt knows best
        }
    }
    return false;
}

QString Errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// The per-user table of a start from the menu, made with its directory and
// the empty table on the first start. Returns what went wrong, if anything.
QString PrepareUserTable(QString& path)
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
    const QString dir = base + QStringLiteral("/sounds-setting");
    if (!QDir().mkpath(dir)) return QStringLiteral("cannot create the directory %1").arg(dir);
    path = dir + QLatin1Char('/') + QLatin1String(kTableName);
    struct stat st{};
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

// While Qt connects to the display its messages are held back: a failure
// (a DISPLAY whose server is gone, a platform plugin that cannot start) then
// ends the program with one line instead of Qt's abort and core dump, and
// after a good start they are shown as usual.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler g_previousHandler = nullptr;
std::vector<HeldMessage> g_held;

void Show(QtMsgType type, const char* category, const QString& text)
{
    const QMessageLogContext context(nullptr, 0, nullptr, category);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void HoldStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        g_held.push_back({type, QByteArray(context.category ? context.category : "default"), text});
        return;
    }
    const QString why = g_held.empty() ? text.section(QLatin1Char('\n'), 0, 0) : g_held.front().text;
    std::fprintf(stderr, "sounds-setting: cannot show the window: %s\n", why.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void ReleaseStartMessages()
{
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& m : g_held) Show(m.type, m.category.constData(), m.text);
    g_held.clear();
}

// Prints --help's or --version's text; a failed write (a full disk, a closed
// stdout) is an error, not a success.
int Print(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "sounds-setting: cannot write the output: %s\n", std::strerror(errno));
    return 1;
}

int Fail(const QString& text, int status)
{
    std::fprintf(stderr, "sounds-setting: %s\n", text.toLocal8Bit().constData());
    platform::QtShell().MsgBox(text);
    return status;
}

// A launcher may start the program with standard input, output or error
// closed: the next file opened (the display's connection, the table) would
// then take that number, and a line printed for the user would land in it.
void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Takes the lowest free number, the one just found closed; without
            // /dev/null the program goes on as before.
            const int null = ::open("/dev/null", O_RDWR);
            if (null > 2) ::close(null);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    KeepStandardStreamsOpen();
    const Options opts = Parse(argc, argv);
    if (!opts.bad.empty()) {
        std::fprintf(stderr, "sounds-setting: %s\n%s", opts.bad.c_str(), kUsage);
        return 2;
    }
    if (opts.help) return Print(kUsage);
    if (opts.version) return Print("sounds-setting " SOUNDS_VERSION "\n");
    // A file of another name is refused before anything else, with or
    // without a display to say it on.
    QString refused;
    if (const QString name = opts.file ? QFileInfo(*opts.file).fileName() : QString();
        opts.file && name != QLatin1String(kTableName)) {
        refused = QStringLiteral("Only a file named %1 can be opened; \"%2\" is not one.")
                      .arg(QLatin1String(kTableName), name);
        // The sound-playing program looks for that exact name.
        if (name.compare(QLatin1String(kTableName), Qt::CaseInsensitive) == 0)
            refused += QStringLiteral(" Rename it to %1 to open it.").arg(QLatin1String(kTableName));
    }
    if (!HaveDisplay(opts)) {
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "sounds-setting: %s\n", refused.toLocal8Bit().constData());
            return 2;
        }
        // A platform asked for by name needs its own display, whatever else is set.
        const QByteArray platform = AskedPlatform(opts);
        if (platform.isEmpty())
            std::fputs("sounds-setting: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                       stderr);
        else
            std::fprintf(stderr, "sounds-setting: no display to show the window on for the platform '%s'\n",
                         platform.constData());
        return 1;
    }

    g_previousHandler = qInstallMessageHandler(HoldStartMessages);
    QApplication app(argc, argv);
    ReleaseStartMessages();
    platform::InstallAccessibility();  // before any window exists
    QApplication::setApplicationName(QStringLiteral("sounds-setting"));
    QApplication::setApplicationDisplayName(platform::AppTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("sounds-setting"));

    // Qt's own texts (a text box's context menu, the message box's button)
    // in the user's language, when the translations are installed.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    // A file from the file manager: the program works in its directory, which
    // holds it under the one name it opens. The per-user table is opened by
    // its full name instead, so the working directory (the home directory,
    // from the menu) stays where the file dialog starts.
    QString table = QLatin1String(kTableName);
    if (opts.file) {
        if (!refused.isEmpty()) return Fail(refused, 2);
        // The directory's own bytes: decoded text loses those that are no UTF-8.
        const qsizetype slash = opts.fileBytes.lastIndexOf('/');
        const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : opts.fileBytes.left(slash);
        if (::chdir(dir.constData()) != 0) {
            const int e = errno;
            return Fail(QStringLiteral("Cannot open the directory %1: %2.")
                            .arg(QFileInfo(platform::paths::ShownPath(dir)).absoluteFilePath(), Errno(e)),
                        1);
        }
    } else if (opts.userTable) {
        if (const QString why = PrepareUserTable(table); !why.isEmpty())
            return Fail(QStringLiteral("Cannot prepare your sound table: %1.").arg(why), 1);
    }

    platform::QtShell shell;
    table::TabellaSuoni tabella(shell, table);
    platform::LazyMultimediaControl sirena;
    settings::SirenaFrm frm(tabella, shell, sirena);
    frm.show();
    return QApplication::exec();
}
