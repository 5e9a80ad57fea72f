#pragma once

#include "tests/support/HangGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testsupport {

// One turn of the event loop that sleeps until an event comes, and at most
// until the next tick of `tick` (every 5 ms): a wait that spins instead
// holds a whole core, which on a small machine the sound threads, the other
// tests and the build beside them are then denied.
inline void ProcessEventsOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

class Tick {
public:
    Tick()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(5);
    }

private:
    QTimer timer;
};

// Runs the event loop for `ms` milliseconds, so posted notifications arrive.
inline void ProcessEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    Tick tick;
    while (t.elapsed() < ms) ProcessEventsOnce();
}

// Runs the event loop until `done` holds or the hang guard of `timeoutMs`
// (a Deadline: scaled to the machine) passes; returns `done`. `done` is
// asked again at least every 5 ms, also when it changes with no event.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    Deadline deadline(timeoutMs);
    Tick tick;
    while (!done() && !deadline.Passed()) ProcessEventsOnce();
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
