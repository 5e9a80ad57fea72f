// The checks' helper processes: a check that crashes its helper, helpers
// that end when idle, and the program waiting for each of them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/mci/PlayabilityChecks.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::AudioFileKind;
using platform::Playability;
using platform::PlayabilityChecks;

// The helper with the faults a test asks for (see check_helper_for_tests.cpp).
PlayabilityChecks::HelperCommand FaultyHelper(std::vector<std::string> faults)
{
    faults.insert(faults.begin(), CHECK_HELPER_FOR_TESTS);
    return faults;
}

// Paths the faulty helper is told hang: on a mount of their own, as a file
// system that does not answer is, and never looked at.
std::string HungMount() { return "/proc/sounds-test-hung-" + std::to_string(::getpid()) + "/"; }

// Children of this process, running or ended and not yet waited for.
int Children()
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
        if (ppid == self) ++n;
    }
    return n;
}

TEST(PlayabilityChecks, AnswersFromHelpersThatEndWhenIdleAndAreWaitedFor)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "x.wav") << "not a wave";
    const QString crash = QString::fromStdString((dir / "crash.wav").string());
    PlayabilityChecks checks(FaultyHelper({"--crash", crash.toStdString()}), 5000);  // takes its helper down
    std::vector<std::pair<QString, Playability>> answers;
    QObject::connect(&checks, &PlayabilityChecks::Answered,
                     [&](const QString& p, AudioFileKind, Playability r) { answers.emplace_back(p, r); });
    const int childrenBefore = Children();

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
    // The helpers counted while they answer: on a busy machine the first may
    // already have ended, idle, when the last answer comes.
    int most = 0;
    ASSERT_TRUE(testsupport::ProcessEventsUntil(
        [&] {
            most = std::max(most, checks.Helpers());
            return checks.Unanswered() == 0;
        },
        20000));
    ASSERT_EQ(answers.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(checks.Last(c.path, AudioFileKind::Wave), c.result);
    }
    EXPECT_GT(most, 0);
    EXPECT_LE(most, PlayabilityChecks::MaxHelpers);
    // Nothing asked for a while: the helpers end, and none is left behind
    // as a process nobody waited for. A helper let go is no longer counted
    // while it still runs, so the wait is for the processes themselves.
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Helpers() == 0 && Children() == childrenBefore; },
                                                20000))
        << checks.Helpers() << " helpers, " << Children() - childrenBefore << " processes not ended or not waited for";
}

// Held (twice here, as by two windows), the checks take questions and let
// them wait: no helper starts, and no patience runs out, however many events
// go by. The last release sends them, and their patience starts then.
TEST(PlayabilityChecks, HeldQuestionsWaitWithoutHelperOrPatienceUntilTheLastRelease)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "x.wav") << "not a wave";
    const QString path = QString::fromStdString((dir / "x.wav").string());
    PlayabilityChecks checks({SOUNDS_CHECK}, 0);  // patience runs out at the first event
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

// Rows on a mount that never answers, and one on a local file asked first,
// as a refresh of the list asks them: the local one is answered without
// waiting for a helper the mount holds, and so is one asked once the mount's
// helpers are held. The mount holds only the helpers it may use at once.
// A helper that ends before it serves, as one that cannot load its
// libraries does (here: an option it does not know), tells nothing of the
// files: they are not known, not unreadable, and each is answered.
TEST(PlayabilityChecks, AHelperThatNeverRunsLeavesTheFilesNotKnown)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "x.wav") << "not a wave";
    PlayabilityChecks checks(FaultyHelper({"--no-such-fault"}), 5000);
    const QString paths[] = {QString::fromStdString((dir / "x.wav").string()),
                             QString::fromStdString((dir / "gone.wav").string())};
    for (const QString& p : paths) EXPECT_EQ(checks.Ask(p, AudioFileKind::Wave), Playability::Checking);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    for (const QString& p : paths) EXPECT_EQ(checks.Last(p, AudioFileKind::Wave), Playability::Unknown) << p.toStdString();
}

TEST(PlayabilityChecks, ALocalQuestionIsAnsweredWhileAMountHoldsOthers)
{
    testsupport::TempDir dir;
    const fs::path answer = dir / "mount-answers";
    const std::string hung = HungMount();
    const PlayabilityChecks::HelperCommand helper = FaultyHelper({"--hang", hung, "--until", answer.string()});
    std::ofstream(dir / "x.wav") << "not a wave";
    const QString local = QString::fromStdString((dir / "x.wav").string());
    const auto hungPath = [&](int i) { return QString::fromStdString(hung + std::to_string(i) + ".wav"); };
    constexpr int hungPaths = 19;
    {
        // A patience nothing reaches: the local answer cannot come from a
        // helper freed by giving up on the mount.
        PlayabilityChecks checks(helper, 600000);
        checks.Ask(local, AudioFileKind::Wave);
        for (int i = 0; i < hungPaths; ++i) checks.Ask(hungPath(i), AudioFileKind::Wave);
        EXPECT_TRUE(testsupport::ProcessEventsUntil(
            [&] { return checks.Last(local, AudioFileKind::Wave) == Playability::NotOfKind; }, 20000))
            << "still " << static_cast<int>(checks.Last(local, AudioFileKind::Wave)) << " with " << checks.Helpers()
            << " helpers";
        EXPECT_EQ(checks.Unanswered(), hungPaths);
        EXPECT_EQ(checks.Helpers(), PlayabilityChecks::MaxHelpersPerMount + 1) << "the mount's, and the local one's";
    }

    PlayabilityChecks checks(helper, 300);
    for (int i = 0; i < hungPaths; ++i) checks.Ask(hungPath(i), AudioFileKind::Wave);
    // Past the patience the mount's helpers are held, and counted as such;
    // its other questions are answered Unknown without a helper of their own.
    ASSERT_TRUE(testsupport::ProcessEventsUntil(
        [&] {
            return checks.HeldHelpers() == PlayabilityChecks::MaxHelpersPerMount &&
                   checks.Last(hungPath(0), AudioFileKind::Wave) == Playability::Unknown;
        },
        20000))
        << checks.HeldHelpers() << " held";
    const QString later = QString::fromStdString((dir / "gone.wav").string());
    checks.Ask(later, AudioFileKind::Wave);
    EXPECT_TRUE(testsupport::ProcessEventsUntil(
        [&] { return checks.Last(later, AudioFileKind::Wave) == Playability::Missing; }, 20000));
    EXPECT_EQ(checks.HeldHelpers(), PlayabilityChecks::MaxHelpersPerMount);
    EXPECT_EQ(checks.Helpers(), PlayabilityChecks::MaxHelpersPerMount + 1);

    // The mount answers at last: every question gets its own answer.
    std::ofstream(answer) << 'x';
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000))
        << checks.Unanswered() << " unanswered";
    for (int i = 0; i < hungPaths; ++i) EXPECT_EQ(checks.Last(hungPath(i), AudioFileKind::Wave), Playability::Missing);
}

// One handler may ask about the same path several times (the row's mark and
// the File box's): that is one check. Asked again once its check runs, the
// path is checked once more, as the file may have changed meanwhile.
TEST(PlayabilityChecks, AQuestionRepeatedBeforeItsCheckStartsIsCheckedOnce)
{
    testsupport::TempDir dir;
    const fs::path runs = dir / "runs";
    const fs::path go = dir / "go";
    // Every check counts itself in `runs` and waits for `go`.
    PlayabilityChecks checks(FaultyHelper({"--hang", "", "--until", go.string(), "--count", runs.string()}), 20000);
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

namespace {

std::map<int, std::string> OpenFiles(pid_t pid)
{
    std::map<int, std::string> files;
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& e : fs::directory_iterator(fds)) {
        std::error_code ec;
        files[std::stoi(e.path().filename().string())] = fs::read_symlink(e.path(), ec).string();
    }
    return files;
}

// Fields of /proc/PID/stat after the name: state is [0], session [3], tty [4].
std::vector<std::string> StatFields(pid_t pid)
{
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

long RssKiB(pid_t pid)
{
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

}  // namespace

// The installed helper is a program of its own: its socket and /dev/null are
// all it holds (not a file this program left inheritable, not the terminal),
// none of this program's memory, and it is in a session of its own, so one
// left waiting on a mount after Quit keeps neither the output nor the
// terminal of whoever started the program.
TEST(PlayabilityChecks, AHelperHoldsOnlyItsSocketAndNothingOfTheProgram)
{
    testsupport::TempDir dir;
    // What a fork would copy: a file left inheritable, and memory in use.
    const int leaked = ::open((dir / "leaked").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);
    constexpr std::size_t Touched = 128u << 20;
    std::vector<char> memory(Touched);
    for (std::size_t i = 0; i < memory.size(); i += 4096) memory[i] = static_cast<char>(i);

    PlayabilityChecks checks({SOUNDS_CHECK}, 20000);
    const QString path = QString::fromStdString((dir / "gone.wav").string());
    checks.Ask(path, AudioFileKind::Wave);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return checks.Unanswered() == 0; }, 20000));
    EXPECT_EQ(checks.Last(path, AudioFileKind::Wave), Playability::Missing) << "the installed helper answers";
    const std::vector<pid_t> pids = checks.HelperPids();  // idle for a while yet
    ASSERT_EQ(pids.size(), 1u);
    const pid_t helper = pids[0];

    const std::map<int, std::string> files = OpenFiles(helper);
    ASSERT_EQ(files.size(), 4u) << "open: " << [&] {
        std::string all;
        for (const auto& [fd, what] : files) all += std::to_string(fd) + "=" + what + " ";
        return all;
    }();
    for (int fd : {0, 1, 2}) EXPECT_EQ(files.at(fd), "/dev/null") << "descriptor " << fd;
    EXPECT_EQ(files.at(3).rfind("socket:", 0), 0u) << files.at(3);

    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(helper) / "exe").filename(), "sounds-check");
    const std::vector<std::string> stat = StatFields(helper);
    ASSERT_GT(stat.size(), 4u);
    EXPECT_EQ(stat[3], std::to_string(helper)) << "a session of its own";
    EXPECT_EQ(stat[4], "0") << "no controlling terminal";
    const long rss = RssKiB(helper);
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, static_cast<long>(Touched / 1024 / 2)) << "the helper holds this program's memory";
    ::close(leaked);
}
