#pragma once

#include <QObject>
#include <QString>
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

// Checks paths for playability in small processes of their own, never on the
// caller's (the GUI) thread. A file on a mount that does not answer holds one
// of those processes for as long as it does not, and nothing else: a thread
// would do for the window, but a process cannot end while one of its threads
// waits on such a mount, not even when killed, and the window would stay on
// the screen after "&Quit". The helpers hold none of the program's files
// (its display connection, its database) and end by themselves once the
// program has gone, or has nothing to ask for a few seconds.
//
// Answered comes on the caller's thread, once per question; a check that
// takes longer than `patienceMs` is answered Unknown first, and again with
// its result if it ever returns. A question asked again while its check runs
// is checked once more after it, so an answer never predates the question.
class PlayabilityChecks : public QObject {
    Q_OBJECT
public:
    using Check = std::function<Playability(const std::string& encodedPath, AudioFileKind kind)>;
    static constexpr int DefaultPatienceMs = 1500;
    // Helpers that may check at once; more questions wait for one of them.
    static constexpr int MaxHelpers = 4;
    // Helpers held by a file system (busy past the patience) beyond those.
    static constexpr int MaxHeldHelpers = 12;

    // `check` runs in the helpers.
    explicit PlayabilityChecks(Check check = CheckPlayability, int patienceMs = DefaultPatienceMs,
                               QObject* parent = nullptr);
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
    // Helpers running now.
    int Helpers() const { return static_cast<int>(helpers_.size()); }
    // While held (each Hold until its Release), questions are taken and
    // wait: no helper starts and no patience runs out. A window holds the
    // checks until its first frame is shown, so that frame does not wait for
    // the helpers' forks.
    void Hold() { ++holds_; }
    void Release();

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

    Check check_;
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
};

}  // namespace platform
