#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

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

// Ends the process with `what` named if it is still alive when the guard
// (scaled) runs out: around a call that must return, where a hang would
// otherwise hold the suite until its own timeout and say nothing.
class Watchdog {
public:
    Watchdog(std::string what, int ms) : what_(std::move(what))
    {
        thread_ = std::thread([this, limit = GuardMs(ms)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::milliseconds(limit), [this] { return done_; })) {
                std::fprintf(stderr, "hang: %s did not return\n", what_.c_str());
                std::_Exit(3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// The bytes the calling thread has read so far (its rchar), by any call.
inline std::uint64_t BytesReadByThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace testsupport
