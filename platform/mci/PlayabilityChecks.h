#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/mci/Playability.h"

namespace platform {

// Checks paths for playability on threads of their own, never on the caller's
// (the GUI) thread: a file on a mount that does not answer holds one of those
// threads for as long as it does not, and nothing else. Answered comes on the
// caller's thread, once per question; a check that takes longer than
// `patienceMs` is answered Unknown first, and again with its result if it
// ever returns. A question asked again while its check runs is checked once
// more after it, so an answer never predates the question.
class PlayabilityChecks : public QObject {
    Q_OBJECT
public:
    using Check = std::function<Playability(const std::string& encodedPath, AudioFileKind kind)>;
    static constexpr int DefaultPatienceMs = 1500;
    // Threads that may be held at once; more questions wait for one of them.
    static constexpr int MaxThreads = 4;

    explicit PlayabilityChecks(Check check = CheckPlayability, int patienceMs = DefaultPatienceMs,
                               QObject* parent = nullptr);
    // Returns at once: threads held by a file system that does not answer are
    // left to end by themselves.
    ~PlayabilityChecks() override;
    PlayabilityChecks(const PlayabilityChecks&) = delete;
    PlayabilityChecks& operator=(const PlayabilityChecks&) = delete;

    // Asks for a check and returns the last answer known (Checking if none);
    // a blank path is NoFile at once, without a thread.
    Playability Ask(const QString& path, AudioFileKind kind);
    // The last answer known, without asking.
    Playability Last(const QString& path, AudioFileKind kind) const;
    // Questions asked and not answered by their check yet.
    int Unanswered() const { return static_cast<int>(pending_.size()); }

signals:
    void Answered(const QString& path, platform::AudioFileKind kind, platform::Playability result);

private:
    using Key = std::pair<QString, AudioFileKind>;
    struct Pending {
        unsigned serial = 0;
        bool again = false;
    };
    struct Shared;

    void Deliver(const Key& key, Playability result);
    void GiveUp(const Key& key, unsigned serial);
    void Remember(const Key& key, Playability result);

    std::shared_ptr<Shared> shared_;
    int patienceMs_;
    unsigned serial_ = 0;
    std::map<Key, Pending> pending_;
    std::map<Key, Playability> last_;
};

}  // namespace platform
