#include "platform/toolkit/Shell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

QString AppTitle() { return QStringLiteral("Sounds Setting"); }

namespace {

// QMessageBox fits its width to the text and leaves only 50 px beside the
// title, but a window manager's title bar draws it in bold between an icon
// and two to four buttons: a short text cut the title to "Sounds Se...". The
// box is widened to hold the whole title and that furniture; it is never
// made narrower than Qt made it.
class TitledMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override
    {
        const bool handled = QMessageBox::event(e);
        // Qt sets a fixed size on these, each time anew.
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange: Widen(); break;
        default: break;
        }
        return handled;
    }

private:
    void Widen()
    {
        QFont bold = font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        // Qt's own decoration on Wayland centres the title over the whole
        // width and cuts it where its three buttons begin on the right.
        const bool ownDecoration = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        int want = fm.horizontalAdvance(windowTitle()) + (ownDecoration ? 12 : 7) * fm.height();
        if (const QScreen* s = screen()) want = std::min(want, s->availableGeometry().width());
        if (width() < want) setFixedWidth(want);
    }
};

}  // namespace

void QtShell::MsgBox(const QString& text)
{
    // The static helpers add an icon; the box must have none.
    TitledMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok,
                         QApplication::activeWindow());
    box.exec();
}

bool QtShell::YesNo(const QString& text)
{
    TitledMessageBox box(QMessageBox::Question, AppTitle(), text, QMessageBox::Yes | QMessageBox::No,
                         QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Yes"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void QtShell::Beep() { QApplication::beep(); }

void QtShell::End()
{
    // "At once": no event loop turn, no destructor may run a handler.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace platform
