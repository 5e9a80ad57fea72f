#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

#include "platform/toolkit/Shell.h"

namespace testsupport {

// Records message boxes, questions and beeps instead of showing them.
class FakeShell : public platform::Shell {
public:
    struct Ended : std::runtime_error {
        Ended() : std::runtime_error("program ended") {}
    };

    void MsgBox(const QString& text) override { messages.append(text); }
    bool YesNo(const QString& text) override
    {
        questions.append(text);
        return answer;
    }
    void Beep() override { ++beeps; }
    [[noreturn]] void End() override { throw Ended(); }

    QStringList messages;
    QStringList questions;
    bool answer = false;  // what every question is answered
    int beeps = 0;
};

}  // namespace testsupport
