#pragma once

#include <QKeyEvent>
#include <QPushButton>

namespace platform {

// A push button whose one event is Click: by mouse, keyboard or access key.
// It is never a default button; Enter presses it only while it has the focus.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(const QString& caption, QWidget* parent = nullptr)
        : QPushButton(caption, parent)
    {
        setAutoDefault(false);
        setDefault(false);
        connect(this, &QPushButton::clicked, this, [this] { emit Click(); });
    }

signals:
    void Click();

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Qt leaves Return and keypad Enter to default buttons, of which there
        // are none; a focused button takes them as a press, once per press
        // (a held key does not repeat the click).
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace platform
