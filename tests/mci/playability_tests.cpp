// The checks' helper processes: a check that crashes its helper, helpers
// that end when idle, and the program waiting for each of them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/mci/PlayabilityChecks.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::AudioFileKind;
using platform::Playability;
using platform::PlayabilityChecks;

// Children of this process that have ended and nobody waited for.
int Zombies()
{
    int n = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        std::string ppid;
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> ppid;
        if (state == 'Z' && ppid == self) ++n;
    }
    return n;
}

TEST(PlayabilityChecks, AnswersFromHelpersThatEndWhenIdleAndAreWaitedFor)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "x.wav") << "not a wave";
    const QString crash = QString::fromStdString((dir / "crash.wav").string());
    PlayabilityChecks checks([crash = crash.toStdString()](const std::string& path, AudioFileKind kind) {
        if (path == crash) std::raise(SIGKILL);  // the check takes its helper down
        return platform::CheckPlayability(path, kind);
    }, 5000);
    std::vector<std::pair<QString, Playability>> answers;
    QObject::connect(&checks, &PlayabilityChecks::Answered,
                     [&](const QString& p, AudioFileKind, Playability r) { answers.emplace_back(p, r); });
    const int zombiesBefore = Zombies();

    struct Case {
        QString path;
        Playability result;
    };
    const Case cases[] = {
        {QString::fromStdString((dir / "x.wav").string()), Playability::NotOfKind},
        {crash, Playability::Unreadable},  // answered, not asked again for ever
        {QString::fromStdString((dir / "gone.wav").string()), Playability::Missing},
        {QString::fromStdString((dir / "x.wav" / "a.wav").string()), Playability::Missing},
        {QString::fromStdString(dir.path().string()), Playability::NotOfKind},
        {"/dev/null", Playability::NotOfKind},
    };
    for (const Case& c : cases) EXPECT_EQ(checks.Ask(c.path, AudioFileKind::Wave), Playability::Checking);
    EXPECT_EQ(checks.Ask("   ", AudioFileKind::Wave), Playability::NoFile) << "no helper for a blank path";
    EXPECT_EQ(checks.Ask(QString(5000, 'a'), AudioFileKind::Wave), Playability::Missing) << "nor for an endless one";
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    ASSERT_EQ(answers.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(checks.Last(c.path, AudioFileKind::Wave), c.result);
    }
    EXPECT_GT(checks.Helpers(), 0);
    EXPECT_LE(checks.Helpers(), PlayabilityChecks::MaxHelpers);
    // Nothing asked for a while: the helpers end, and none is left behind
    // as a process nobody waited for.
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Helpers() == 0 && Zombies() == zombiesBefore; },
                                                20000))
        << checks.Helpers() << " helpers, " << Zombies() - zombiesBefore << " not waited for";
}

// Held (twice here, as by two windows), the checks take questions and let
// them wait: no helper starts, and no patience runs out, however many events
// go by. The last release sends them, and their patience starts then.
TEST(PlayabilityChecks, HeldQuestionsWaitWithoutHelperOrPatienceUntilTheLastRelease)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "x.wav") << "not a wave";
    const QString path = QString::fromStdString((dir / "x.wav").string());
    PlayabilityChecks checks(platform::CheckPlayability, 0);  // patience runs out at the first event
    std::vector<Playability> answers;
    QObject::connect(&checks, &PlayabilityChecks::Answered,
                     [&](const QString&, AudioFileKind, Playability r) { answers.push_back(r); });
    checks.Hold();
    checks.Hold();
    EXPECT_EQ(checks.Ask(path, AudioFileKind::Wave), Playability::Checking);
    for (int release = 0; release < 2; ++release) {
        SCOPED_TRACE(release);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(checks.Helpers(), 0);
        EXPECT_EQ(checks.Unanswered(), 1);
        EXPECT_TRUE(answers.empty());
        if (release == 0) checks.Release();
    }
    checks.Release();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    EXPECT_EQ(checks.Last(path, AudioFileKind::Wave), Playability::NotOfKind);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), Playability::NotOfKind);
    checks.Release();  // one too many changes nothing
    EXPECT_EQ(checks.Ask(path, AudioFileKind::Midi), Playability::Checking);
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
}

// More hung paths than helpers (a mount that holds every question): a file
// elsewhere is still looked at, and the number of helpers stays bounded.
TEST(PlayabilityChecks, AMountThatHoldsEveryHelperDoesNotStarveTheOtherFiles)
{
    testsupport::TempDir dir;
    const fs::path answer = dir / "mount-answers";
    const std::string hung = (dir / "hung").string();
    PlayabilityChecks checks([answer, hung](const std::string& path, AudioFileKind kind) {
        if (path.rfind(hung, 0) == 0)
            while (!fs::exists(answer)) ::usleep(5000);
        return platform::CheckPlayability(path, kind);
    }, 200);
    const int hungPaths = 3 * PlayabilityChecks::MaxHelpers;
    for (int i = 0; i < hungPaths; ++i)
        checks.Ask(QString::fromStdString(hung + "/" + std::to_string(i) + ".wav"), AudioFileKind::Wave);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Helpers() >= PlayabilityChecks::MaxHelpers; },
                                                20000));
    testsupport::ProcessEventsFor(300);  // the first ones are held now
    const QString local = QString::fromStdString((dir / "gone.wav").string());
    checks.Ask(local, AudioFileKind::Wave);
    EXPECT_TRUE(testsupport::ProcessEventsUntil(
        [&] { return checks.Last(local, AudioFileKind::Wave) == Playability::Missing; }, 20000));
    EXPECT_LE(checks.Helpers(), PlayabilityChecks::MaxHelpers + PlayabilityChecks::MaxHeldHelpers);
    EXPECT_EQ(checks.Last(QString::fromStdString(hung + "/0.wav"), AudioFileKind::Wave), Playability::Unknown);
    std::ofstream(answer) << 'x';
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    EXPECT_EQ(checks.Last(QString::fromStdString(hung + "/0.wav"), AudioFileKind::Wave), Playability::Missing);
}

// One handler may ask about the same path several times (the row's mark and
// the File box's): that is one check. Asked again once its check runs, the
// path is checked once more, as the file may have changed meanwhile.
TEST(PlayabilityChecks, AQuestionRepeatedBeforeItsCheckStartsIsCheckedOnce)
{
    testsupport::TempDir dir;
    const fs::path runs = dir / "runs";
    const fs::path go = dir / "go";
    PlayabilityChecks checks([runs, go](const std::string& path, AudioFileKind kind) {
        std::ofstream(runs, std::ios::app) << 'x';  // the helpers are other processes
        while (!fs::exists(go)) ::usleep(2000);
        return platform::CheckPlayability(path, kind);
    }, 20000);
    const auto runCount = [&] { return fs::exists(runs) ? static_cast<int>(fs::file_size(runs)) : 0; };
    int answers = 0;
    QObject::connect(&checks, &PlayabilityChecks::Answered, [&](const QString&, AudioFileKind, Playability) { ++answers; });
    const QString path = QString::fromStdString((dir / "gone.wav").string());

    for (int i = 0; i < 3; ++i) checks.Ask(path, AudioFileKind::Wave);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return runCount() == 1; }, 20000));
    std::ofstream(go) << 'x';
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    testsupport::ProcessEventsFor(300);  // a needless second check would have started by now
    EXPECT_EQ(runCount(), 1);
    EXPECT_EQ(answers, 1);

    fs::remove(go);
    checks.Ask(path, AudioFileKind::Wave);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return runCount() == 2; }, 20000));
    checks.Ask(path, AudioFileKind::Wave);  // while its check runs
    std::ofstream(go) << 'x';
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return runCount() == 3 && checks.Unanswered() == 0; }, 20000))
        << runCount() << " checks";
    EXPECT_EQ(checks.Last(path, AudioFileKind::Wave), Playability::Missing);
}

}  // namespace
