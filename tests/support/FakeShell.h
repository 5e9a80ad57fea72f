#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

#include "platform/toolkit/Shell.h"

namespace testsupport {

// Records message boxes and beeps instead of showing them.
class FakeShell : public platform::Shell {
public:
    struct Ended : std::runtime_error {
        Ended() : std::runtime_error("program ended") {}
    };

    void MsgBox(const QString& text) override { messages.append(text); }
    void Beep() override { ++beeps; }
    [[noreturn]] void End() override { throw Ended(); }

    QStringList messages;
    int beeps = 0;
};

}  // namespace testsupport
