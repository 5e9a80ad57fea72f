#include "platform/mci/PlayabilityChecks.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace platform {

namespace {

// An idle thread ends after this, so a program that checks nothing holds none.
constexpr auto IdleEnd = std::chrono::seconds(5);
// Questions beyond this wait for no thread: the oldest are dropped (their
// marks stay Unknown). Only a mount that does not answer fills it.
constexpr std::size_t MaxQueued = 256;
// Answers kept for paths no longer asked about.
constexpr std::size_t MaxRemembered = 512;

}  // namespace

// What the threads share with the object; it outlives the object while a
// thread still runs.
struct PlayabilityChecks::Shared {
    struct Job {
        Key key;
        std::string encoded;
    };

    Check check;
    std::mutex m;
    std::condition_variable wake;
    std::deque<Job> queue;
    int threads = 0;
    int idle = 0;
    PlayabilityChecks* owner = nullptr;  // null once the object is gone

    void Work();
};

void PlayabilityChecks::Shared::Work()
{
    std::unique_lock lock(m);
    for (;;) {
        ++idle;
        const bool got = wake.wait_for(lock, IdleEnd, [&] { return !queue.empty() || !owner; });
        --idle;
        if (!got || !owner) break;
        Job job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        Playability result = Playability::Unreadable;
        try {
            result = check(job.encoded, job.key.second);
        } catch (const std::bad_alloc&) {
            // No memory for a large MIDI file: it cannot be read now.
        }
        lock.lock();
        // Posted under the lock: the object cannot go between the test and
        // the post, and Qt drops what is posted to an object that went.
        if (owner)
            QMetaObject::invokeMethod(
                owner, [o = owner, key = std::move(job.key), result] { o->Deliver(key, result); },
                Qt::QueuedConnection);
    }
    --threads;
}

PlayabilityChecks::PlayabilityChecks(Check check, int patienceMs, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), patienceMs_(patienceMs)
{
    shared_->check = check ? std::move(check) : CheckPlayability;
    shared_->owner = this;
}

PlayabilityChecks::~PlayabilityChecks()
{
    const std::lock_guard lock(shared_->m);
    shared_->owner = nullptr;
    shared_->queue.clear();
    shared_->wake.notify_all();
}

Playability PlayabilityChecks::Last(const QString& path, AudioFileKind kind) const
{
    if (QuickCheck(path) == Playability::NoFile) return Playability::NoFile;
    const auto it = last_.find({path, kind});
    return it == last_.end() ? Playability::Checking : it->second;
}

Playability PlayabilityChecks::Ask(const QString& path, AudioFileKind kind)
{
    if (QuickCheck(path) == Playability::NoFile) return Playability::NoFile;
    Key key{path, kind};
    if (auto it = pending_.find(key); it != pending_.end()) {
        it->second.again = true;
        return Last(path, kind);
    }
    const unsigned serial = ++serial_;
    pending_[key] = Pending{serial, false};
    {
        const std::lock_guard lock(shared_->m);
        shared_->queue.push_back({key, EncodedPath(path)});
        if (shared_->queue.size() > MaxQueued) {
            const Key dropped = std::move(shared_->queue.front().key);
            shared_->queue.pop_front();
            pending_.erase(dropped);
            Remember(dropped, Playability::Unknown);
            QMetaObject::invokeMethod(
                this, [this, dropped] { emit Answered(dropped.first, dropped.second, Playability::Unknown); },
                Qt::QueuedConnection);
        }
        if (shared_->idle > 0) {
            shared_->wake.notify_one();
        } else if (shared_->threads < MaxThreads) {
            ++shared_->threads;
            // The thread keeps the shared part alive for as long as it runs.
            std::thread([s = shared_] { s->Work(); }).detach();
        }
    }
    QTimer::singleShot(patienceMs_, this, [this, key, serial] { GiveUp(key, serial); });
    return Last(path, kind);
}

void PlayabilityChecks::GiveUp(const Key& key, unsigned serial)
{
    const auto it = pending_.find(key);
    if (it == pending_.end() || it->second.serial != serial) return;
    Remember(key, Playability::Unknown);
    emit Answered(key.first, key.second, Playability::Unknown);
}

void PlayabilityChecks::Remember(const Key& key, Playability result)
{
    if (last_.size() >= MaxRemembered && !last_.count(key)) {
        // Forget answers nobody waits for; the next question asks again.
        for (auto it = last_.begin(); it != last_.end();)
            it = pending_.count(it->first) ? std::next(it) : last_.erase(it);
    }
    last_[key] = result;
}

void PlayabilityChecks::Deliver(const Key& key, Playability result)
{
    const auto it = pending_.find(key);
    const bool again = it != pending_.end() && it->second.again;
    if (it != pending_.end()) pending_.erase(it);
    Remember(key, result);
    emit Answered(key.first, key.second, result);
    if (again) Ask(key.first, key.second);
}

}  // namespace platform
