#pragma once

#include "tests/support/HangGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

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

// QTest's waits, whose own limit is one fixed number, under a Deadline.
template <class Done>
bool WaitFor(Done done, int timeoutMs)
{
    return Within(timeoutMs, [&](int left) { return QTest::qWaitFor(done, left); });
}

inline bool WaitForWindowActive(QWidget* window, int timeoutMs)
{
    return Within(timeoutMs, [&](int left) { return QTest::qWaitForWindowActive(window, left); });
}

inline bool WaitForWindowExposed(QWidget* window, int timeoutMs)
{
    return Within(timeoutMs, [&](int left) { return QTest::qWaitForWindowExposed(window, left); });
}

}  // namespace testsupport
