#include "platform/mci/PlayabilityChecks.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// A helper with nothing to do ends after this.
constexpr int IdleEndMs = 5000;
// How often helpers that were told to end are looked for.
constexpr int ReapMs = 1000;
// Questions beyond this wait for no helper: the oldest are dropped (their
// marks become Unknown). Only a mount that does not answer fills it.
constexpr std::size_t MaxQueued = 256;
// Answers kept for paths no longer asked about.
constexpr std::size_t MaxRemembered = 512;
// The longest path a helper takes (the system's own limit is far below).
constexpr std::uint32_t MaxPathBytes = 1u << 20;
// The helper's end of its socket.
constexpr int HelperFd = 3;

bool ReadFully(int fd, void* into, std::size_t size)
{
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendFully(int fd, const void* from, std::size_t size)
{
    const auto* p = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The helper: one question at a time (the path's length, its kind, its
// bytes), one byte of answer; ends when the program's end of the socket
// closes. Runs in a forked copy of the program, where only the forking thread
// goes on: of Qt it uses what the check uses, Qt Core's strings and text
// decoding (plain memory, no lock of Qt's), and never the event loop, an
// object or a signal, whose state another thread may have held at the fork.
[[noreturn]] void Serve(const PlayabilityChecks::Check& check)
{
    for (;;) {
        std::uint32_t length = 0;
        unsigned char kind = 0;
        if (!ReadFully(HelperFd, &length, sizeof length) || length > MaxPathBytes ||
            !ReadFully(HelperFd, &kind, 1) || kind >= SoundKinds.size())
            ::_exit(0);
        std::string path(length, '\0');
        if (!ReadFully(HelperFd, path.data(), length)) ::_exit(0);
        Playability result = Playability::Unreadable;
        try {
            result = check(path, static_cast<AudioFileKind>(kind));
        } catch (const std::exception&) {
            // No memory for a large MIDI file, say: it cannot be read now.
        }
        const auto answer = static_cast<unsigned char>(result);
        if (!SendFully(HelperFd, &answer, 1)) ::_exit(0);
    }
}

// Starts a helper; returns the program's end of its socket (or -1) and the
// helper's process id.
int StartHelper(const PlayabilityChecks::Check& check, pid_t& pid)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return -1;
    }
    if (pid == 0) {
        if (::dup2(sv[1], HelperFd) < 0) ::_exit(1);
        // Holds nothing of the program's: a helper held by a mount must not
        // keep the display connection (the window) or the database open.
        if (::close_range(HelperFd + 1, ~0u, 0) != 0) {
            const long most = ::sysconf(_SC_OPEN_MAX);
            for (int fd = HelperFd + 1; fd < (most > 0 ? most : 1024); ++fd) ::close(fd);
        }
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_DFL);
        ::prctl(PR_SET_NAME, "sounds-check");  // as ps and top show it
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        Serve(check);
    }
    ::close(sv[1]);
    return sv[0];
}

}  // namespace

class PlayabilityChecks::Helper {
public:
    Helper(int fd, pid_t pid, PlayabilityChecks* owner) : fd_(fd), pid_(pid), readable_(fd, QSocketNotifier::Read)
    {
        QObject::connect(&readable_, &QSocketNotifier::activated, owner,
                         [owner, this] { owner->OnHelperAnswer(this); });
        idle_.setSingleShot(true);
        idle_.setInterval(IdleEndMs);
        QObject::connect(&idle_, &QTimer::timeout, owner, [owner, this] { owner->DropHelper(this); });
        idle_.start();
    }
    ~Helper() { Close(); }
    // The helper reads the end of its questions and ends.
    void Close()
    {
        readable_.setEnabled(false);
        idle_.stop();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool Busy() const { return busy_ != nullptr; }
    // Busy for longer than a check should take: held by a file system.
    bool Held(int patienceMs) const { return busy_ && since_.elapsed() >= patienceMs; }
    pid_t Pid() const { return pid_; }
    const Key& Working() const { return *busy_; }

    bool Send(Job job)
    {
        const auto length = static_cast<std::uint32_t>(job.encoded.size());
        const auto kind = static_cast<unsigned char>(job.key.second);
        if (!SendFully(fd_, &length, sizeof length) || !SendFully(fd_, &kind, 1) ||
            !SendFully(fd_, job.encoded.data(), job.encoded.size()))
            return false;
        busy_ = std::make_unique<Key>(std::move(job.key));
        since_.start();
        idle_.stop();
        return true;
    }
    // The answer, or nothing when the helper went.
    bool Receive(Playability& result)
    {
        unsigned char answer = 0;
        const ssize_t n = ::read(fd_, &answer, 1);
        if (n != 1 || answer > static_cast<unsigned char>(Playability::Unreadable)) return false;
        result = static_cast<Playability>(answer);
        return true;
    }
    Key Done()
    {
        Key key = std::move(*busy_);
        busy_.reset();
        idle_.start();
        return key;
    }

private:
    int fd_;
    pid_t pid_;
    QSocketNotifier readable_;
    QTimer idle_;
    std::unique_ptr<Key> busy_;
    QElapsedTimer since_;
};

PlayabilityChecks::PlayabilityChecks(Check check, int patienceMs, QObject* parent)
    : QObject(parent), check_(check ? std::move(check) : CheckPlayability), patienceMs_(patienceMs)
{
    reaper_.setSingleShot(true);
    reaper_.setInterval(ReapMs);
    connect(&reaper_, &QTimer::timeout, this, &PlayabilityChecks::Reap);
}

PlayabilityChecks::~PlayabilityChecks()
{
    // Each helper reads the end of its questions and ends; those that have by
    // the time of a later look are waited for, the others are the system's.
    for (const auto& h : helpers_) ending_.push_back(h->Pid());
    helpers_.clear();
    Reap();
}

Playability PlayabilityChecks::Last(const QString& path, AudioFileKind kind) const
{
    if (const Playability quick = QuickCheck(path); quick != Playability::Checking) return quick;
    const auto it = last_.find({path, kind});
    return it == last_.end() ? Playability::Checking : it->second;
}

Playability PlayabilityChecks::Ask(const QString& path, AudioFileKind kind)
{
    if (const Playability quick = QuickCheck(path); quick != Playability::Checking) return quick;
    Key key{path, kind};
    if (auto it = pending_.find(key); it != pending_.end()) {
        // Asked again before its check started, it is answered by that check.
        if (it->second.sent) it->second.again = true;
        return Last(path, kind);
    }
    const unsigned serial = ++serial_;
    pending_[key] = Pending{serial, false};
    queue_.push_back({key, EncodedPath(path)});
    if (queue_.size() > MaxQueued) {
        const Key dropped = std::move(queue_.front().key);
        queue_.pop_front();
        pending_.erase(dropped);
        Remember(dropped, Playability::Unknown);
        QMetaObject::invokeMethod(
            this, [this, dropped] { emit Answered(dropped.first, dropped.second, Playability::Unknown); },
            Qt::QueuedConnection);
    }
    if (holds_ > 0) {
        heldAsks_.emplace_back(key, serial);
    } else {
        PostDispatch();
        QTimer::singleShot(patienceMs_, this, [this, key, serial] { GiveUp(key, serial); });
    }
    return Last(path, kind);
}

void PlayabilityChecks::PostDispatch()
{
    // Sent once the caller's handler has returned: a refresh's twenty
    // questions go out together.
    if (dispatchPosted_) return;
    dispatchPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            dispatchPosted_ = false;
            Dispatch();
        },
        Qt::QueuedConnection);
}

void PlayabilityChecks::Release()
{
    if (holds_ == 0 || --holds_ > 0) return;
    // The questions that waited have their patience from now on.
    for (const auto& [key, serial] : heldAsks_)
        QTimer::singleShot(patienceMs_, this, [this, key = key, serial = serial] { GiveUp(key, serial); });
    heldAsks_.clear();
    if (!queue_.empty()) PostDispatch();
}

void PlayabilityChecks::Withdraw(const QString& path, AudioFileKind kind)
{
    const Key key{path, kind};
    const auto it = pending_.find(key);
    if (it == pending_.end() || it->second.sent) return;
    pending_.erase(it);
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
        if (q->key == key) {
            queue_.erase(q);
            break;
        }
    }
}

void PlayabilityChecks::Dispatch()
{
    if (holds_ > 0) return;
    while (!queue_.empty()) {
        Helper* idle = nullptr;
        int working = 0;  // helpers not held by a file system
        for (const auto& h : helpers_) {
            if (!h->Busy()) idle = h.get();
            if (!h->Held(patienceMs_)) ++working;
        }
        if (!idle) {
            // A held helper does not count: a mount that hangs must not keep
            // every other file from being looked at. The hard limit bounds
            // what a mount holding everything costs.
            if (working >= MaxHelpers || static_cast<int>(helpers_.size()) >= MaxHeldHelpers + MaxHelpers) return;
            pid_t pid = -1;
            const int fd = StartHelper(check_, pid);
            if (fd < 0) {
                // No process to be had: the questions wait for the next one.
                if (helpers_.empty()) QTimer::singleShot(patienceMs_, this, &PlayabilityChecks::Dispatch);
                return;
            }
            helpers_.push_back(std::make_unique<Helper>(fd, pid, this));
            idle = helpers_.back().get();
        }
        // The newest question first: it is the one the user just caused.
        Job job = std::move(queue_.back());
        queue_.pop_back();
        const auto asked = pending_.find(job.key);
        if (!idle->Send(job)) {
            queue_.push_back(std::move(job));
            DropHelper(idle);
        } else if (asked != pending_.end()) {
            asked->second.sent = true;
        }
    }
}

void PlayabilityChecks::OnHelperAnswer(Helper* helper)
{
    Playability result = Playability::Unreadable;
    if (!helper->Receive(result)) {
        // The helper went (a crash in the check): its question is answered
        // rather than asked again, which could crash it for ever.
        if (helper->Busy()) {
            const Key key = helper->Done();
            DropHelper(helper);
            Deliver(key, Playability::Unreadable);
        } else {
            DropHelper(helper);
        }
        Dispatch();
        return;
    }
    if (!helper->Busy()) {
        DropHelper(helper);
        return;
    }
    const Key key = helper->Done();
    Deliver(key, result);
    Dispatch();
}

void PlayabilityChecks::DropHelper(Helper* helper)
{
    for (auto it = helpers_.begin(); it != helpers_.end(); ++it) {
        if (it->get() != helper) continue;
        // Destroyed once the signal that got here (its notifier's, its
        // timer's) has returned.
        (*it)->Close();
        ending_.push_back((*it)->Pid());
        dropped_.push_back(std::move(*it));
        helpers_.erase(it);
        QTimer::singleShot(0, this, [this] { dropped_.clear(); });
        Reap();
        return;
    }
}

void PlayabilityChecks::Reap()
{
    // A helper ends once it has read the end of its questions; one held by a
    // mount ends when the mount answers, or is left to the system if the
    // program ends first.
    for (auto it = ending_.begin(); it != ending_.end();)
        it = ::waitpid(*it, nullptr, WNOHANG) == 0 ? std::next(it) : ending_.erase(it);
    if (!ending_.empty() && !reaper_.isActive()) reaper_.start();
}

void PlayabilityChecks::GiveUp(const Key& key, unsigned serial)
{
    const auto it = pending_.find(key);
    if (it == pending_.end() || it->second.serial != serial) return;
    Remember(key, Playability::Unknown);
    emit Answered(key.first, key.second, Playability::Unknown);
    // Its helper may be held: the questions behind it get another.
    Dispatch();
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
