#include "platform/mci/PlayabilityChecks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mci/CheckHelper.h"

extern char** environ;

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
// How long the mount table read is taken as current.
constexpr int MountsFreshMs = 1000;

// Starts a helper running `command`; returns the program's end of its socket
// (or -1, with errno) and the helper's process id. The helper is exec'd
// straight from the spawn: nothing of this program runs in the child, and
// it gets no copy of this program's memory (a soundfont loaded for a MIDI
// preview is 160 MB).
int StartHelper(const PlayabilityChecks::HelperCommand& command, pid_t& pid)
{
    if (command.empty()) {
        errno = ENOENT;
        return -1;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    // Above the standard files and the helper's own number, so the actions
    // below never overwrite it (a program started with stdin closed gets 0
    // from socketpair).
    const int child = ::fcntl(sv[1], F_DUPFD_CLOEXEC, checkhelper::Fd + 1);
    ::close(sv[1]);
    if (child < 0) {
        const int e = errno;
        ::close(sv[0]);
        errno = e;
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_adddup2(&files, child, checkhelper::Fd);  // dup2 leaves close-on-exec off
    // Every other descriptor is close-on-exec or should be: one inherited
    // from a library that forgot would be held open by a hung helper.
    posix_spawn_file_actions_addclosefrom_np(&files, checkhelper::Fd + 1);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: no controlling terminal to hold, and a Ctrl+C at
    // the terminal is for the program, whose going ends the helpers.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ::close(child);
    if (failed != 0) {
        ::close(sv[0]);
        errno = failed;
        return -1;
    }
    return sv[0];
}

// A mount point from /proc/self/mountinfo, where space, tab, newline and
// backslash are written as octal escapes.
std::string Unescaped(const std::string& field)
{
    std::string out;
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mount points, longest first. Reading the table asks nothing of the
// file systems, so a hung one does not hang this.
std::vector<std::string> ReadMounts()
{
    std::vector<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point) points.push_back(Unescaped(point));
    }
    std::sort(points.begin(), points.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return points;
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
    // The mount of the path being checked; empty when idle.
    const std::string& Mount() const { return mount_; }

    bool Send(Job job)
    {
        const auto length = static_cast<std::uint32_t>(job.encoded.size());
        const auto kind = static_cast<unsigned char>(job.key.second);
        if (!checkhelper::SendFully(fd_, &length, sizeof length) || !checkhelper::SendFully(fd_, &kind, 1) ||
            !checkhelper::SendFully(fd_, job.encoded.data(), job.encoded.size()))
            return false;
        busy_ = std::make_unique<Key>(std::move(job.key));
        mount_ = std::move(job.mount);
        since_.start();
        idle_.stop();
        return true;
    }
    enum class Heard { Answer, Ready, Gone };
    // An answer, the helper's word that it runs, or nothing when it went.
    Heard Receive(Playability& result)
    {
        unsigned char answer = 0;
        const ssize_t n = ::read(fd_, &answer, 1);
        if (n == 1 && answer == checkhelper::Ready && !ready_) {
            ready_ = true;
            return Heard::Ready;
        }
        if (n != 1 || !ready_ || answer > static_cast<unsigned char>(Playability::Unreadable)) return Heard::Gone;
        result = static_cast<Playability>(answer);
        return Heard::Answer;
    }
    // The helper has run: a check that takes it down is the file's doing.
    bool Ran() const { return ready_; }
    Key Done()
    {
        Key key = std::move(*busy_);
        busy_.reset();
        mount_.clear();
        idle_.start();
        return key;
    }

private:
    int fd_;
    pid_t pid_;
    QSocketNotifier readable_;
    QTimer idle_;
    std::unique_ptr<Key> busy_;
    bool ready_ = false;
    std::string mount_;
    QElapsedTimer since_;
};

PlayabilityChecks::HelperCommand PlayabilityChecks::InstalledHelper()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty()) return {};
    return {QFile::encodeName(dir + QStringLiteral("/../lib/sounds-setting/sounds-check")).toStdString()};
}

PlayabilityChecks::PlayabilityChecks(int patienceMs, QObject* parent)
    : PlayabilityChecks(InstalledHelper(), patienceMs, parent)
{
}

PlayabilityChecks::PlayabilityChecks(HelperCommand helper, int patienceMs, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), patienceMs_(patienceMs)
{
    reaper_.setSingleShot(true);
    reaper_.setInterval(ReapMs);
    connect(&reaper_, &QTimer::timeout, this, &PlayabilityChecks::Reap);
}

int PlayabilityChecks::HeldHelpers() const
{
    return static_cast<int>(
        std::count_if(helpers_.begin(), helpers_.end(), [this](const auto& h) { return h->Held(patienceMs_); }));
}

std::vector<pid_t> PlayabilityChecks::HelperPids() const
{
    std::vector<pid_t> pids;
    for (const auto& h : helpers_) pids.push_back(h->Pid());
    return pids;
}

std::string PlayabilityChecks::MountOf(const std::string& encoded)
{
    if (!mountsRead_.isValid() || mountsRead_.elapsed() >= MountsFreshMs) {
        mounts_ = ReadMounts();
        mountsRead_.start();
    }
    // Relative paths are opened from the working folder; the path's text is
    // enough to tell its mount, and looking at the file could hang.
    std::string path = encoded;
    if (path.empty() || path[0] != '/') path = QFile::encodeName(QDir::currentPath()).toStdString() + "/" + path;
    for (const std::string& point : mounts_) {
        if (point == "/" || (path.compare(0, point.size(), point) == 0 &&
                             (path.size() == point.size() || path[point.size()] == '/')))
            return point;
    }
    return "/";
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
    std::string encoded = EncodedPath(path);
    std::string mount = MountOf(encoded);
    queue_.push_back({key, std::move(encoded), std::move(mount)});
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
    // The newest question first: it is the one the user just caused. One
    // whose mount is busy enough waits, and those behind it go on.
    for (std::size_t i = queue_.size(); i-- > 0;) {
        int onMount = 0;
        Helper* idle = nullptr;
        int working = 0;  // helpers not held by a file system
        for (const auto& h : helpers_) {
            if (!h->Busy()) idle = h.get();
            if (!h->Held(patienceMs_)) ++working;
            if (h->Busy() && h->Mount() == queue_[i].mount) ++onMount;
        }
        // Held ones count: a mount that does not answer holds this many
        // helpers at most, and its other questions wait for it.
        if (onMount >= MaxHelpersPerMount) continue;
        if (!idle) {
            // A held helper does not count: it is replaced, so that a mount
            // that hangs keeps no other file from being looked at. The hard
            // limit bounds what many such mounts cost.
            if (working >= MaxHelpers || static_cast<int>(helpers_.size()) >= MaxHeldHelpers + MaxHelpers) return;
            pid_t pid = -1;
            const int fd = StartHelper(helper_, pid);
            if (fd < 0) {
                if (!toldNoHelper_) {
                    toldNoHelper_ = true;
                    std::fprintf(stderr, "sounds-setting: cannot start the file checks (%s): %s\n",
                                 helper_.empty() ? "no helper" : helper_[0].c_str(), std::strerror(errno));
                }
                // No process to be had: the questions wait for the next try.
                if (helpers_.empty()) QTimer::singleShot(patienceMs_, this, &PlayabilityChecks::Dispatch);
                return;
            }
            helpers_.push_back(std::make_unique<Helper>(fd, pid, this));
            idle = helpers_.back().get();
        }
        Job job = std::move(queue_[i]);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        const auto asked = pending_.find(job.key);
        if (!idle->Send(job)) {
            queue_.push_back(std::move(job));
            DropHelper(idle);
            // A helper that goes at once: tried again later, not in a loop.
            QTimer::singleShot(patienceMs_, this, &PlayabilityChecks::Dispatch);
            return;
        }
        if (asked != pending_.end()) asked->second.sent = true;
        // Held from then on if it has not answered: what waits behind it is
        // looked at again.
        QTimer::singleShot(patienceMs_ + 1, this, &PlayabilityChecks::Dispatch);
    }
}

void PlayabilityChecks::OnHelperAnswer(Helper* helper)
{
    Playability result = Playability::Unreadable;
    const auto heard = helper->Receive(result);
    if (heard == Helper::Heard::Ready) return;
    if (heard == Helper::Heard::Gone) {
        // The helper went (a crash in the check): its question is answered
        // rather than asked again, which could crash it for ever. One that
        // never ran tells nothing of the file.
        if (helper->Busy()) {
            const bool ran = helper->Ran();
            const Key key = helper->Done();
            DropHelper(helper);
            Deliver(key, ran ? Playability::Unreadable : Playability::Unknown);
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
