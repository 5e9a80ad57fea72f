#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace testsupport {

// How much longer than on an idle machine of four cores anything may take
// here: SOUNDS_TEST_SLOWDOWN when set (the end-to-end harness reads the same
// variable), else the load per core, at least 1, times how far the cores
// fall short of four. Read once, so one run's waits share one measure.
inline double Slowdown()
{
    static const double factor = [] {
        if (const char* value = std::getenv("SOUNDS_TEST_SLOWDOWN"); value && *value) {
            char* end = nullptr;
            const double f = std::strtod(value, &end);
            if (end == value || *end != '\0' || !(f > 0)) {
                std::fprintf(stderr, "SOUNDS_TEST_SLOWDOWN=%s: expected a number above 0\n", value);
                std::exit(2);
            }
            return f;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
        double load = 0;
        if (getloadavg(&load, 1) != 1) load = 0;
        return std::min(10.0, std::max(1.0, load / cpus) * std::max(1.0, 4.0 / cpus));
    }();
    return factor;
}

// A hang guard's limit in milliseconds on this machine: only a hang (or a
// machine far busier than when the suite started) reaches it.
inline int HangGuardMs(int ms)
{
    return static_cast<int>(ms * Slowdown());
}

// Runs the event loop for `ms` milliseconds, so posted notifications arrive.
inline void ProcessEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds or the hang guard of `timeoutMs`
// (scaled by HangGuardMs) passes; returns `done`.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    const int limit = HangGuardMs(timeoutMs);
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace testsupport
