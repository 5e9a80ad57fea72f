#include "app/WindowCommand.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/CommandLine.h"
#include "app/TableFile.h"
#include "platform/mci/LazyMultimediaControl.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/Shell.h"
#include "settings/SirenaFrm.h"
#include "table/TabellaSuoni.h"

namespace app {

namespace {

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

int Fail(const QString& text, int status)
{
    std::fprintf(stderr, "sounds-setting: %s\n", text.toLocal8Bit().constData());
    platform::QtShell().MsgBox(text);
    return status;
}

}  // namespace

int RunWindow(int argc, char** argv, const Options& opts)
{
    // A file of another name is refused before anything else, with or
    // without a display to say it on.
    const QString refused = opts.file ? RefusedName(*opts.file) : QString();
    if (!HaveDisplay(opts)) {
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "sounds-setting: %s\n", refused.toLocal8Bit().constData());
            return 2;
        }
        // A platform asked for by name needs its own display, whatever else is set.
        const QByteArray platform = AskedPlatform(opts);
        if (platform.isEmpty())
            std::fputs(
                "sounds-setting: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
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
        if (const QString why = EnterDirectoryOf(opts.fileBytes); !why.isEmpty()) return Fail(why, 1);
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

}  // namespace app
