#pragma once

#include <QString>

namespace platform {

// Where a module below the window tells the user that something failed: the
// window shows a message box, a command-line tool prints a line.
class Messages {
public:
    virtual ~Messages() = default;
    // Shows `text` and returns once the user has seen it.
    virtual void MsgBox(const QString& text) = 0;
};

}  // namespace platform
