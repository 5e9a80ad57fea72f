#include "platform/toolkit/Shell.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace platform {

QString AppTitle() { return QStringLiteral("Sounds Setting"); }

void QtShell::MsgBox(const QString& text)
{
    // The static helpers add an icon; the box must have none.
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void QtShell::Beep() { QApplication::beep(); }

void QtShell::End()
{
    // "At once": no event loop turn, no destructor may run a handler.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace platform
