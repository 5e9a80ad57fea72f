// suoni-init: the file it makes loads without a message; an existing file is
// never touched.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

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
    { std::ofstream(target) << "precious"; }
    EXPECT_NE(RunInit(target.string()), 0);
    EXPECT_EQ(testsupport::ReadBytes(target), "precious");

    std::filesystem::create_symlink(dir / "elsewhere", dir / "link.MDB");
    EXPECT_NE(RunInit((dir / "link.MDB").string()), 0) << "a dangling link is not followed";
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

    EXPECT_NE(RunInit((dir / "no-such-dir" / "x.MDB").string()), 0);
    EXPECT_NE(RunInit("a b"), 0);
}

}  // namespace
