#pragma once

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// How much slower than an idle developer machine this one is now: the factor
// in SOUNDS_TEST_SLOWDOWN, else the busier of the last minute's load and the
// threads runnable at this moment, for each core this process may run on (at
// least 1, doubled on one or two cores, at most 10). Read afresh at each call:
// a run that started on an idle machine may meet a busy one.
// The end-to-end harness (tests/e2e/xsession.py) reads the same factor.
inline double Slowdown()
{
    if (const char* env = std::getenv("SOUNDS_TEST_SLOWDOWN"); env && *env) {
        char* end = nullptr;
        const double f = std::strtod(env, &end);
        while (end != env && std::isspace(static_cast<unsigned char>(*end))) ++end;
        // As the end-to-end harness: a value set that is no factor stops the
        // run, rather than passing for the machine's own or making every
        // guard infinite (or, cast to a count of milliseconds, negative).
        if (end == env || *end || !std::isfinite(f) || f < 1) {
            std::fprintf(stderr, "SOUNDS_TEST_SLOWDOWN='%s': expected a number of at least 1\n", env);
            std::_Exit(2);
        }
        return f;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    const long cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set))
                                                                    : std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    // "0.52 0.58 0.59 3/467 12345": the 1-minute load, then runnable/all.
    double load = 0, runnable = 0;
    if (std::ifstream avg("/proc/loadavg"); avg) {
        double five = 0, fifteen = 0;
        long running = 0;
        char slash = 0;
        if (avg >> load >> five >> fifteen >> running >> slash && slash == '/')
            runnable = static_cast<double>(std::max(0L, running - 1));  // not counting this thread
    } else if (::getloadavg(&load, 1) != 1) {
        load = 0;
    }
    const double busy = std::max(load, runnable) / static_cast<double>(cores);
    return std::min(10.0, std::max(1.0, busy) * (cores <= 2 ? 2 : 1));
}

// A wait's limit at the machine's factor as it is now: for a call that takes
// one fixed limit. Only ever a guard against a hang, never a measure.
inline int GuardMs(int ms)
{
    return static_cast<int>(std::min(ms * Slowdown(), static_cast<double>(INT_MAX)));
}

// A hang guard that follows the machine: `ms` scaled by the factor at the
// start, and when that runs out the factor is read again and the limit
// lengthened if the machine has become busier since (never beyond the
// factor's cap). Only a wait that hangs reaches it.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(int ms) : base_(ms), start_(Clock::now()), limit_(Scaled(ms)) {}

    bool Passed()
    {
        const auto elapsed = Clock::now() - start_;
        if (elapsed < limit_) return false;
        limit_ = std::max(limit_, Scaled(base_));
        return elapsed >= limit_;
    }
    // Until the limit as it stands; at least 1 ms, for calls where 0 means "no limit" or "do not wait".
    std::chrono::milliseconds Left() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + limit_ - Clock::now());
        return std::max(left, std::chrono::milliseconds(1));
    }
    int LeftMs() const { return static_cast<int>(std::min<long long>(Left().count(), 1 << 30)); }
    // The limit as it stands, for a report of what hung.
    long long LimitMs() const { return limit_.count(); }

private:
    static std::chrono::milliseconds Scaled(int ms)
    {
        // A year at most: a huge factor must not overflow into the past.
        return std::chrono::milliseconds(static_cast<long long>(std::min(ms * Slowdown(), 3.2e10)));
    }

    int base_;
    Clock::time_point start_;
    std::chrono::milliseconds limit_;
};

// Runs `attempt(leftMs)`, a wait with one fixed limit that returns whether
// what it waits for came (QTest::qWaitFor, qWaitForWindowActive, ...), again
// with what is left until a Deadline of `ms` has passed.
template <class Attempt>
bool Within(int ms, Attempt&& attempt)
{
    Deadline deadline(ms);
    for (;;) {
        if (attempt(deadline.LeftMs())) return true;
        if (deadline.Passed()) return false;
    }
}

// Ends the process with `what` named if it is still alive when the guard
// (a Deadline of `ms`) runs out: around a call that must return, where a
// hang would otherwise hold the suite until its own timeout and say nothing.
class Watchdog {
public:
    Watchdog(std::string what, int ms) : what_(std::move(what))
    {
        thread_ = std::thread([this, deadline = Deadline(ms)]() mutable {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!changed_.wait_for(lock, deadline.Left(), [this] { return done_; }))
                if (deadline.Passed()) {
                    std::fprintf(stderr, "hang: %s did not return within %lld ms\n", what_.c_str(),
                                 deadline.LimitMs());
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

// What a process is doing, for the report of a hang: its state (R running,
// S sleeping, D waiting in the kernel), where in the kernel it waits, its
// threads and the CPU time it has used. One that used its time running was
// slow; one that slept was stuck.
inline std::string ProcessState(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return "gone";
    std::istringstream fields(stat.substr(close + 2));  // from field 3, the state
    std::string state, skip;
    long long utime = 0, stime = 0;
    fields >> state;
    for (int i = 4; i < 14; ++i) fields >> skip;
    fields >> utime >> stime;
    std::string wchan;
    std::ifstream wchanFile(dir + "/wchan");
    std::getline(wchanFile, wchan);
    std::error_code ec;
    long threads = 0;
    for (auto it = std::filesystem::directory_iterator(dir + "/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++threads;
    std::ostringstream out;
    out << "state " << state << (wchan.empty() || wchan == "0" ? "" : " in " + wchan) << ", " << threads
        << " thread(s), " << static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK))
        << " s of CPU";
    return out.str();
}

// The threads of this process now. A fork while there are others copies
// their locks (malloc's, a sanitizer's) held, and a child that takes one
// waits for ever.
inline long ThreadsOfThisProcess()
{
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Waits for the child `pid` to end, under a Deadline of `ms`. When that
// passes, the child's state goes into `*hang` (if given), the child is killed
// and reaped, and false is returned.
inline bool AwaitChild(pid_t pid, int ms, int& status, std::string* hang = nullptr)
{
    Deadline deadline(ms);
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        if (deadline.Passed()) {
            if (hang) *hang = "no end within " + std::to_string(deadline.LimitMs()) + " ms; " + ProcessState(pid);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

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
