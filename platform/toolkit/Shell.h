#pragma once

#include <QString>

#include "platform/base/Messages.h"

class QWidget;

namespace platform {

// What the forms need from the desktop beyond their controls: a message box,
// a beep and ending the program. Tests replace it so no modal box blocks them.
class Shell : public Messages {
public:
    // Shows `text` with an OK button only and no icon, titled with the
    // application's title; returns once it is closed.
    void MsgBox(const QString& text) override = 0;
    // Asks `text` in a question box with "&Yes" and "&No", No the default
    // and Escape meaning No; true for Yes.
    virtual bool YesNo(const QString& text) = 0;
    virtual void Beep() = 0;
    // Ends the program at once: no further handler runs.
    [[noreturn]] virtual void End() = 0;
};

// The application's title, used for every message box.
QString AppTitle();

class QtShell final : public Shell {
public:
    void MsgBox(const QString& text) override;
    bool YesNo(const QString& text) override;
    void Beep() override;
    [[noreturn]] void End() override;
};

}  // namespace platform
