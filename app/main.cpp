// Sounds Setting: edits the table of 20 sound slots kept in suoni.MDB in the
// working directory.
#include <QApplication>

#include "platform/mci/LazyMultimediaControl.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/Shell.h"
#include "settings/SirenaFrm.h"
#include "table/TabellaSuoni.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::InstallAccessibility();  // before any window exists
    QApplication::setApplicationName(QStringLiteral("sounds-setting"));
    QApplication::setApplicationDisplayName(platform::AppTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("sounds-setting"));

    platform::QtShell shell;
    table::TabellaSuoni tabella(shell);
    platform::LazyMultimediaControl sirena;
    settings::SirenaFrm frm(tabella, shell, sirena);
    frm.show();
    return QApplication::exec();
}
