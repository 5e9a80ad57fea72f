// suoni-init: the file it makes loads without a message; an existing file is
// never touched; options and their errors; the import of a table of the older
// tools, with its paths mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"
#include "tests/support/JetFixtures.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace jetfixtures = testsupport::jetfixtures;

int RunInit(const std::string& args)
{
    const int status = std::system((std::string(SUONI_INIT) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SuoniInit, MakesAnEmptyTableTheProgramLoadsAndSaves)
{
    testsupport::TempDir dir;
    dir.ChdirHere();
    ASSERT_EQ(RunInit(""), 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(dir / "suoni.MDB"));
    EXPECT_TRUE(testsupport::DumpSuoni(dir / "suoni.MDB").empty());

    testsupport::FakeShell shell;
    table::TabellaSuoni tab(shell);
    tab.LoadSuoni();
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(tab.DescrSuoni[20], "Sounds 20");
    tab.TipoSuoni[4] = -1;
    tab.SaveSuoni();
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(testsupport::DumpSuoni(dir / "suoni.MDB").at(3).at(2), "-1");
}

TEST(SuoniInit, RefusesAnExistingFileAndBadArguments)
{
    testsupport::TempDir dir;
    const auto target = dir / "mine.MDB";
    {
        std::ofstream(target) << "precious";
    }
    EXPECT_NE(RunInit(target.string()), 0);
    EXPECT_EQ(testsupport::ReadBytes(target), "precious");

    std::filesystem::create_symlink(dir / "elsewhere", dir / "link.MDB");
    EXPECT_NE(RunInit((dir / "link.MDB").string()), 0) << "a dangling link is not followed";
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

    EXPECT_NE(RunInit((dir / "no-such-dir" / "x.MDB").string()), 0);
    EXPECT_NE(RunInit("a b"), 0);
}

// Runs suoni-init with `args` (no shell between), its output in `out`; with
// `fileSizeLimit`, no file it writes may grow past that many bytes (the
// kernel ends it with SIGXFSZ): a kill at a chosen point of its writes.
int RunArgs(const std::vector<std::string>& args, std::string* out = nullptr, long fileSizeLimit = -1,
            int* rawStatus = nullptr)
{
    testsupport::TempDir logs;
    const auto log = logs / "out.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (fileSizeLimit >= 0) {
            const rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(SUONI_INIT)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(SUONI_INIT, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (rawStatus) *rawStatus = status;
    if (out) *out = testsupport::ReadBytes(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Listing(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Options and too many arguments: the exit status, and never a file made,
// least of all one named after an option.
TEST(SuoniInit, UsageErrorsExitTwoAndMakeNothing)
{
    const std::string jet = (jetfixtures::FixtureDir() / "seven-V2000.mdb").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // on the output
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: suoni-init"},
        {{"-h"}, 0, "usage: suoni-init"},
        {{"--version"}, 0, "suoni-init " SOUNDS_VERSION "\n"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"-x"}, 2, "unknown option -x"},
        {{"a.MDB", "b.MDB"}, 2, "too many arguments"},
        {{"--import", jet, "a.MDB", "b.MDB"}, 2, "too many arguments"},
        {{"--import"}, 2, "--import needs"},
        {{"--import", jet, "--import", jet}, 2, "once"},
        {{"--map", "C:\\x=/y"}, 2, "--map goes with --import"},
        {{"--import", jet, "--map", "no-equals"}, 2, "FROM=TO"},
        {{"--import", jet, "--map", "=/y"}, 2, "FROM=TO"},
        {{"--import", jet, "--map"}, 2, "--map needs"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + ' ';
        SCOPED_TRACE(joined);
        testsupport::TempDir dir;
        dir.ChdirHere();
        std::string out;
        EXPECT_EQ(RunArgs(c.args, &out), c.status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_TRUE(Listing(dir.path()).empty());
    }
}

// Every fixture comes over record for record, values and Nulls exact, with
// and without mappings; a slot whose mapped file is missing gets one line.
TEST(SuoniInit, ImportsEveryFixtureWithAndWithoutMaps)
{
    for (const std::string& fixture : jetfixtures::FixtureNames()) {
        SCOPED_TRACE(fixture);
        const auto records = jetfixtures::Expected(jetfixtures::KindOf(fixture));
        testsupport::TempDir dir;
        const std::string jet = (jetfixtures::FixtureDir() / fixture).string();
        {
            dir.ChdirHere();
            std::string out;
            ASSERT_EQ(RunArgs({"--import", jet}, &out), 0) << out;
            EXPECT_EQ(testsupport::DumpSuoni(dir / "suoni.MDB"), jetfixtures::AsDump(records));
        }
        // Two of the files are there; the prefix in another letter case and
        // with forward slashes fits; a mapping that fits no path (nor one
        // that only begins like one) changes nothing.
        const auto snd = dir / "snd";
        std::filesystem::create_directories(snd / "midi");
        {
            std::ofstream(snd / "midi" / "brano2.mid") << "x";
        }
        if (records[0].file) {
            QString first = *records[0].file;
            first.replace("C:\\Suoni\\", "");
            std::ofstream(snd / first.toStdString()) << "x";
        }
        std::string out;
        ASSERT_EQ(RunArgs({"--import", jet, "--map", "c:/SUONI=" + snd.string(), "--map", "D:\\Altro=/nowhere", "--map",
                           "C:\\Suo=/wrong", (dir / "mapped.MDB").string()},
                          &out),
                  0)
            << out;
        auto want = records;
        std::string lines;
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (!want[i].file) continue;
            QString f = *want[i].file;
            if (f.startsWith("C:\\Suoni\\"))
                f = QString::fromStdString(snd.string()) + "/" + f.mid(9).replace('\\', '/');
            want[i].file = f;
            if (i >= 20 || f.trimmed().isEmpty() || i == 0 || i == 1) continue;
            lines += "slot " + std::to_string(i + 1) + ": " + f.toStdString() + " does not exist\n";
        }
        EXPECT_EQ(testsupport::DumpSuoni(dir / "mapped.MDB"), jetfixtures::AsDump(want));
        EXPECT_EQ(out.substr(0, out.find("created ")), lines);
        if (fixture != jetfixtures::FixtureNames().front()) continue;
        // A prefix must end at a separator: C:\Suo does not begin C:\Suoni\.
        ASSERT_EQ(RunArgs({"--import", jet, "--map", "C:\\Suo=/wrong", (dir / "unmapped.MDB").string()}, &out), 0)
            << out;
        EXPECT_EQ(testsupport::DumpSuoni(dir / "unmapped.MDB"), jetfixtures::AsDump(records));
    }
}

// An existing PATH is never touched; a file that is no readable Jet table
// exits 1 and leaves nothing.
TEST(SuoniInit, ImportRefusesAnExistingPathAndAnUnreadableFile)
{
    testsupport::TempDir dir;
    const std::string jet = (jetfixtures::FixtureDir() / "plain-V2007.accdb").string();
    const auto target = dir / "mine.MDB";
    {
        std::ofstream(target) << "precious";
    }
    EXPECT_EQ(RunArgs({"--import", jet, target.string()}), 1);
    EXPECT_EQ(testsupport::ReadBytes(target), "precious");

    const std::string good = testsupport::ReadBytes(jet);
    const std::pair<const char*, std::string> unreadable[] = {
        {"text.mdb", "not a table\n"},
        {"cut.mdb", good.substr(0, 4096)},
        {"sqlite.MDB", ""},
    };
    testsupport::MakeSuoni(dir / "sqlite.MDB", testsupport::Records(2));
    for (const auto& [name, bytes] : unreadable) {
        SCOPED_TRACE(name);
        if (!bytes.empty()) std::ofstream(dir / name, std::ios::binary) << bytes;
        EXPECT_EQ(RunArgs({"--import", (dir / name).string(), (dir / "new.MDB").string()}), 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "new.MDB"));
    }
    EXPECT_EQ(RunArgs({"--import", (dir / "missing.mdb").string(), (dir / "new.MDB").string()}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.MDB"));
}

// An import killed part-way (here by the file size limit, at the table's
// creation and in its records) leaves no table at PATH: one would load as a
// complete table with fewer records, and a second import would refuse it.
TEST(SuoniInit, AnImportKilledPartWayLeavesNothingAtPath)
{
    testsupport::TempDir dir;
    const std::string jet = (jetfixtures::FixtureDir() / "memo-V2000.mdb").string();
    const auto target = dir / "new.MDB";
    for (const long limit : {4096L, 6144L, 8192L}) {
        SCOPED_TRACE(limit);
        int status = 0;
        RunArgs({"--import", jet, target.string()}, nullptr, limit, &status);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the limit was not reached";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        for (const std::string& name : Listing(dir.path())) {
            EXPECT_EQ(name.front(), '.') << name << " is left in sight";
        }
        std::string out;
        ASSERT_EQ(RunArgs({"--import", jet, target.string()}, &out), 0) << out;
        EXPECT_EQ(testsupport::DumpSuoni(target).size(), 20u);
        std::filesystem::remove(target);
    }
}

// A relative PATH in a folder whose name is not UTF-8 is made there.
TEST(SuoniInit, ImportsIntoAFolderNamedInAnotherEncoding)
{
    testsupport::TempDir top;
    const auto folder = top / "caf\xe9";
    std::filesystem::create_directory(folder);
    const std::string jet = (jetfixtures::FixtureDir() / "plain-V2000.mdb").string();
    const auto back = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::string out;
    const int rc = RunArgs({"--import", jet, "new.MDB"}, &out);
    std::filesystem::current_path(back);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(testsupport::DumpSuoni(folder / "new.MDB").size(), 20u);
}

}  // namespace
