#pragma once

#include <QPushButton>

namespace platform {

// A push button whose one event is Click: by mouse, keyboard or access key.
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
};

}  // namespace platform
