#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testsupport {

// How much slower than an idle developer machine this one may be: the
// factor in SOUNDS_TEST_SLOWDOWN, else one from the load for each core
// (at least 1, doubled on a machine of one or two cores).
inline double Slowdown()
{
    if (const char* env = std::getenv("SOUNDS_TEST_SLOWDOWN"); env && *env) {
        char* end = nullptr;
        const double f = std::strtod(env, &end);
        if (end != env && f >= 1) return f;
    }
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    double load = 0;
    if (::getloadavg(&load, 1) != 1) load = 0;
    return std::max(1.0, load / static_cast<double>(cores)) * (cores <= 2 ? 2 : 1);
}

// A wait's limit: only ever a guard against a hang, never a measure.
inline int GuardMs(int ms)
{
    return static_cast<int>(ms * Slowdown());
}

}  // namespace testsupport
