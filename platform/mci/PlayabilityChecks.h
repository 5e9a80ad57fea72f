#pragma once

#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mci/Playability.h"

namespace platform {

// Checks paths for playability in small processes of their own (the
// sounds-check program), never on the caller's (the GUI) thread. A file on a
// mount that does not answer holds one of those processes for as long as it
// does not, and nothing else: a thread would do for the window, but a process
// cannot end while one of its threads waits on such a mount, not even when
// killed, and the window would stay on the screen after "&Quit". A helper is
// a program of its own, started with its socket and /dev/null for its
// standard files only, in a session of its own: one left waiting on a mount
// after the program has gone holds none of its memory, files or terminal.
// The helpers end by themselves once the program has gone, or has nothing to
// ask for a few seconds.
//
// Answered comes on the caller's thread, once per question; a check that
// takes longer than `patienceMs` is answered Unknown first, and again with
// its result if it ever returns. A question asked again while its check runs
// is checked once more after it, so an answer never predates the question.
// Questions are grouped by the mount their path is on: a mount that holds a
// helper past the patience gets no other helper until it answers, so its
// questions never hold up those for files elsewhere.
class PlayabilityChecks : public QObject {
    Q_OBJECT
public:
    // A helper's program and its arguments.
    using HelperCommand = std::vector<std::string>;
    static constexpr int DefaultPatienceMs = 1500;
    // Helpers that may check at once; more questions wait for one of them.
    static constexpr int MaxHelpers = 4;
    // Of those, how many may look at one mount at once.
    static constexpr int MaxHelpersPerMount = 2;
    // Helpers held by a file system (busy past the patience) beyond those.
    static constexpr int MaxHeldHelpers = 12;

    // sounds-check, installed beside the audio module (../lib/sounds-setting
    // from the program's own folder).
    static HelperCommand InstalledHelper();

    explicit PlayabilityChecks(int patienceMs = DefaultPatienceMs, QObject* parent = nullptr);
    // Helpers run `helper`, which answers as sounds-check does.
    PlayabilityChecks(HelperCommand helper, int patienceMs, QObject* parent = nullptr);
    // Returns at once: helpers held by a file system that does not answer are
    // left to end by themselves.
    ~PlayabilityChecks() override;
    PlayabilityChecks(const PlayabilityChecks&) = delete;
    PlayabilityChecks& operator=(const PlayabilityChecks&) = delete;

    // Asks for a check and returns the last answer known (Checking if none);
    // what QuickCheck tells is answered at once, without a helper.
    Playability Ask(const QString& path, AudioFileKind kind);
    // Drops a question that no helper has taken yet: nobody waits for its
    // answer any more. One being checked runs on.
    void Withdraw(const QString& path, AudioFileKind kind);
    // The last answer known, without asking.
    Playability Last(const QString& path, AudioFileKind kind) const;
    // Questions asked and not answered by their check yet.
    int Unanswered() const { return static_cast<int>(pending_.size()); }
    // Helpers running now, and of those the ones held past the patience.
    int Helpers() const { return static_cast<int>(helpers_.size()); }
    // While held (each Hold until its Release), questions are taken and
    // wait: no helper starts and no patience runs out. A window holds the
    // checks until its first frame is shown, so that frame does not wait for
    // the helpers to start.
    void Hold() { ++holds_; }
    void Release();
    int HeldHelpers() const;
    // Process ids of the helpers running now.
    std::vector<pid_t> HelperPids() const;

signals:
    void Answered(const QString& path, platform::AudioFileKind kind, platform::Playability result);

private:
    using Key = std::pair<QString, AudioFileKind>;
    struct Pending {
        unsigned serial = 0;
        bool sent = false;  // to a helper; until then a new question is the same one
        bool again = false;
    };
    struct Job {
        Key key;
        std::string encoded;
        std::string mount;  // the mount point the path is on
    };
    class Helper;

    void PostDispatch();
    void Dispatch();
    void OnHelperAnswer(Helper* helper);
    void DropHelper(Helper* helper);
    void Reap();
    void Deliver(const Key& key, Playability result);
    void GiveUp(const Key& key, unsigned serial);
    void Remember(const Key& key, Playability result);
    std::string MountOf(const std::string& encoded);

    HelperCommand helper_;
    int patienceMs_;
    unsigned serial_ = 0;
    std::map<Key, Pending> pending_;
    std::map<Key, Playability> last_;
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::vector<std::unique_ptr<Helper>> dropped_;
    std::vector<pid_t> ending_;  // helpers told to end, not waited for yet
    QTimer reaper_;
    bool dispatchPosted_ = false;
    int holds_ = 0;
    std::vector<std::pair<Key, unsigned>> heldAsks_;  // asked while held, their patience not started
    bool toldNoHelper_ = false;
    std::vector<std::string> mounts_;  // longest first
    QElapsedTimer mountsRead_;
};

}  // namespace platform
