#pragma once

#include <sqlite3.h>

#include <atomic>
#include <functional>

namespace testsupport {

// Wraps the default SQLite file system while it lives, so a test sees each
// time a connection sleeps on a lock held elsewhere (its busy handler) and
// can act inside that sleep, e.g. let the lock go. The sleeps take no time:
// what counts is how many there were and how long they asked for, not the
// clock.
class LockWaits {
public:
    // `onSleep` runs inside every sleep, on the sleeping thread.
    explicit LockWaits(std::function<void()> onSleep = {}) : onSleep_(std::move(onSleep))
    {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "lock-waits";
        // pAppData stays the base's: its open reads it.
        Current() = this;
        vfs_.xSleep = &Sleep;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~LockWaits()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
        Current() = nullptr;
    }
    LockWaits(const LockWaits&) = delete;
    LockWaits& operator=(const LockWaits&) = delete;

    int Sleeps() const { return sleeps_; }
    long long AskedUs() const { return askedUs_; }

private:
    static LockWaits*& Current()
    {
        static LockWaits* current = nullptr;
        return current;
    }
    static int Sleep(sqlite3_vfs*, int us)
    {
        LockWaits* self = Current();
        ++self->sleeps_;
        self->askedUs_ += us;
        if (self->onSleep_) self->onSleep_();
        return us;
    }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    std::function<void()> onSleep_;
    std::atomic<int> sleeps_{0};
    std::atomic<long long> askedUs_{0};
};

}  // namespace testsupport
