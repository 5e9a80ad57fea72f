#pragma once

#include "tests/support/HangGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace testsupport {

// Runs the event loop for `ms` milliseconds, so posted notifications arrive.
inline void ProcessEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds or the hang guard of `timeoutMs`
// (a Deadline: scaled to the machine) passes; returns `done`.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    Deadline deadline(timeoutMs);
    while (!done() && !deadline.Passed()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace testsupport
