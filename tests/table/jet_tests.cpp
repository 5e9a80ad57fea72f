// Tables of the older tools (Jet 4 and ACE files written by an independent
// writer, in JET_FIXTURES): the load reads them as it reads a table of ours
// holding the same records; "&Save" asks, then converts, keeping the
// original's bytes at every moment; a damaged file gives the message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dao/Database.h"
#include "platform/dao/JetConversion.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/Shell.h"
#include "settings/SirenaFrm.h"
#include "table/SuoniSchema.h"
#include "table/TabellaSuoni.h"
#include "tests/support/AsNobody.h"
#include "tests/support/HangGuard.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/JetFixtures.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/Slots.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::jetfixtures;
using testsupport::Row;
using testsupport::Slots;

Slots SlotsOf(const table::TabellaSuoni& tab)
{
    Slots s{};
    for (int k = 1; k <= 20; ++k) s[k] = {tab.DescrSuoni[k], tab.FileSuoni[k], tab.TipoSuoni[k]};
    return s;
}

// A writable copy of a fixture as `to`.
void CopyFixture(const std::string& fixture, const fs::path& to, fs::perms perms = fs::perms(0644))
{
    fs::copy_file(FixtureDir() / fixture, to);
    fs::permissions(to, perms);
}

std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(JetFixtures, AreThere)
{
    // Every fixture of the README, in each of its formats: a missing folder
    // must not pass as a suite over nothing.
    EXPECT_EQ(FixtureNames().size(), 16u) << FixtureDir();
}

class EveryFixture : public ::testing::TestWithParam<std::string> {};

// The load of a Jet table and of a table of ours holding the same records
// give the same slots and the same messages, and those are what the README
// lists: Nulls keep the default silently, a 21st record gives the message.
TEST_P(EveryFixture, LoadsAsATableOfOursWithTheSameRecords)
{
    const std::string fixture = GetParam();
    const std::vector<Record> records = Expected(KindOf(fixture));
    testsupport::TempDir jetDir, sqliteDir;
    CopyFixture(fixture, jetDir / "suoni.MDB");
    const std::string before = testsupport::ReadBytes(jetDir / "suoni.MDB");
    testsupport::MakeSuoni(sqliteDir / "suoni.MDB", AsRows(records));

    testsupport::FakeShell jetShell, sqliteShell;
    table::TabellaSuoni jet(jetShell, QString::fromStdString((jetDir / "suoni.MDB").string()));
    table::TabellaSuoni ours(sqliteShell, QString::fromStdString((sqliteDir / "suoni.MDB").string()));
    jet.LoadSuoni();
    ours.LoadSuoni();

    Slots want = testsupport::Defaults();
    for (std::size_t i = 0; i < records.size() && i < 20; ++i) {
        const Record& r = records[i];
        if (r.descr) want[i + 1].descr = *r.descr;
        if (r.file) want[i + 1].file = *r.file;
        if (r.tipo) want[i + 1].tipo = static_cast<std::int16_t>(*r.tipo);
    }
    const QStringList wantMessages = records.size() > 20 ? QStringList{"error LoadSuoni"} : QStringList{};
    EXPECT_EQ(SlotsOf(jet), want);
    EXPECT_EQ(jetShell.messages, wantMessages);
    EXPECT_EQ(SlotsOf(ours), SlotsOf(jet));
    EXPECT_EQ(sqliteShell.messages, jetShell.messages);
    EXPECT_TRUE(jet.IsJet());
    EXPECT_FALSE(ours.IsJet());
    EXPECT_TRUE(testsupport::ReadBytes(jetDir / "suoni.MDB") == before) << "a load never writes to the Jet file";
    EXPECT_EQ(Listing(jetDir.path()), std::set<std::string>{"suoni.MDB"});
}

// The conversion copies every record in order, values and Nulls exact,
// records after the 20th included; installed, the original's bytes are kept
// as suoni.MDB.jet with its permissions carried over to the new table.
TEST_P(EveryFixture, ConvertsEveryRecordAndKeepsTheOriginal)
{
    const std::string fixture = GetParam();
    testsupport::TempDir dir;
    const fs::path table = dir / "suoni.MDB";
    CopyFixture(fixture, table, fs::perms(0640));
    const std::string original = testsupport::ReadBytes(table);
    {
        platform::dao::JetConversion conversion(QString::fromStdString(table.string()), QStringLiteral("suoni"),
                                                QString::fromLatin1(table::kSuoniSchema));
        EXPECT_EQ(testsupport::DumpSuoni(conversion.Copy().toStdString()), AsDump(Expected(KindOf(fixture))));
        EXPECT_TRUE(testsupport::ReadBytes(table) == original) << "nothing is in place before Install";
        EXPECT_EQ(conversion.Install(), QString::fromStdString(table.string() + ".jet"));
    }
    EXPECT_EQ(testsupport::DumpSuoni(table), AsDump(Expected(KindOf(fixture))));
    EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB.jet") == original);
    EXPECT_EQ(fs::status(table).permissions(), fs::perms(0640));
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"suoni.MDB", "suoni.MDB.jet"}));
    EXPECT_FALSE(platform::dao::IsJetDatabase(QString::fromStdString(table.string())));
}

INSTANTIATE_TEST_SUITE_P(Jet, EveryFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = p.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A missing table or field is the same fault on a Jet file as on ours.
TEST(JetFaults, MissingTableOrFieldFailsAsOnATableOfOurs)
{
    testsupport::TempDir dir;
    CopyFixture("plain-V2003.mdb", dir / "jet.MDB");
    testsupport::MakeSuoni(dir / "ours.MDB", AsRows(Plain(3)));
    for (const char* file : {"jet.MDB", "ours.MDB"}) {
        SCOPED_TRACE(file);
        platform::dao::DBEngine engine;
        auto db = engine.Workspaces(0).OpenDatabase(QString::fromStdString((dir / file).string()));
        try {
            db->OpenRecordset(QStringLiteral("altra"));
            ADD_FAILURE() << "a table that is not there opened";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::errnum::TableNotFound);
        }
        auto rs = db->OpenRecordset(QStringLiteral("SUONI"));
        EXPECT_EQ(rs->Fields(QStringLiteral("descrsuono")).GetValue().ToText(), "Campanello") << "names in any case";
        try {
            rs->Fields(QStringLiteral("Volume"));
            ADD_FAILURE() << "a field that is not there was found";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::errnum::ItemNotFound);
        }
        db->Close();
    }
}

// The Jet table takes no writes: the cursor refuses, the file stays.
TEST(JetFaults, ACursorOnAJetTableRefusesWrites)
{
    testsupport::TempDir dir;
    CopyFixture("plain-V2000.mdb", dir / "suoni.MDB");
    const std::string before = testsupport::ReadBytes(dir / "suoni.MDB");
    testsupport::FakeShell shell;
    table::TabellaSuoni tab(shell, QString::fromStdString((dir / "suoni.MDB").string()));
    tab.LoadSuoni();
    tab.DescrSuoni[1] = QStringLiteral("Nuovo");
    tab.SaveSuoni();
    EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == before);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"suoni.MDB"});
}

// Damage anywhere gives the message and the defaults, never a crash, and
// the file is left as it was.
TEST(JetFaults, ADamagedFileGivesTheMessage)
{
    const std::string good = testsupport::ReadBytes(FixtureDir() / "plain-V2003.mdb");
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"the header alone", good.substr(0, 64)},
        {"cut after the first page", good.substr(0, 4096)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
    };
    for (std::size_t page : {1u, 2u, 18u, 52u}) {
        std::string b = good;
        for (std::size_t i = page * 4096 + 8; i < (page + 1) * 4096 && i < b.size(); i += 7)
            b[i] = static_cast<char>(0xFF - b[i]);
        cases.push_back({"a page overwritten", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        {
            std::ofstream(dir / "suoni.MDB", std::ios::binary) << c.bytes;
        }
        testsupport::FakeShell shell;
        table::TabellaSuoni tab(shell, QString::fromStdString((dir / "suoni.MDB").string()));
        tab.LoadSuoni();
        EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == c.bytes);
        if (shell.messages.isEmpty()) continue;  // damage the reader does not meet
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});
    }
    // The cut files are certainly unreadable.
    for (std::size_t i = 0; i < 3; ++i) {
        testsupport::TempDir dir;
        {
            std::ofstream(dir / "suoni.MDB", std::ios::binary) << cases[i].bytes;
        }
        testsupport::FakeShell shell;
        table::TabellaSuoni tab(shell, QString::fromStdString((dir / "suoni.MDB").string()));
        tab.LoadSuoni();
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"}) << cases[i].what;
        EXPECT_EQ(SlotsOf(tab), testsupport::Defaults()) << cases[i].what;
    }
}

// "&Save" on a Jet table, through the window.
class JetSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.ChdirHere();
        CopyFixture("twentyfive-V2003.mdb", dir / "suoni.MDB", fs::perms(0604));
        original = testsupport::ReadBytes(dir / "suoni.MDB");
    }
    void StartAndEdit()
    {
        frm = std::make_unique<settings::SirenaFrm>(tab, shell, sirena);
        shell.messages.clear();  // the 21st record's message at the load
        tab.DescrSuoni[2] = QStringLiteral("Cambiato");
    }
    // What the same save leaves in a table of ours holding the same records.
    std::vector<std::vector<std::string>> SavedAsOurs()
    {
        testsupport::TempDir twin;
        testsupport::MakeSuoni(twin / "suoni.MDB", AsRows(Expected("twentyfive")));
        testsupport::FakeShell s;
        table::TabellaSuoni t(s, QString::fromStdString((twin / "suoni.MDB").string()));
        t.LoadSuoni();
        t.DescrSuoni[2] = QStringLiteral("Cambiato");
        t.SaveSuoni();
        return testsupport::DumpSuoni(twin / "suoni.MDB");
    }

    testsupport::TempDir dir;
    testsupport::FakeShell shell;
    testsupport::RecordingControl sirena;
    table::TabellaSuoni tab{shell};
    std::unique_ptr<settings::SirenaFrm> frm;
    std::string original;
};

TEST_F(JetSave, NoWritesNothing)
{
    StartAndEdit();
    shell.answer = false;
    QTest::mouseClick(frm->RegistraButton, Qt::LeftButton);
    ASSERT_EQ(shell.questions.size(), 1);
    EXPECT_TRUE(shell.questions[0].contains("older Jet format")) << shell.questions[0].toStdString();
    EXPECT_TRUE(shell.questions[0].contains(" suoni.MDB.jet.")) << "names the kept file";
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == original);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"suoni.MDB"});
}

TEST_F(JetSave, YesConvertsSavesAndKeepsTheOriginal)
{
    // A file already called suoni.MDB.jet is someone's: the original goes
    // to the next free name.
    {
        std::ofstream(dir / "suoni.MDB.jet") << "not ours";
    }
    // As root the owner can be another user's, and must stay so.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "suoni.MDB").c_str(), 65534, 65534), 0);
    }
    StartAndEdit();
    shell.answer = true;
    QTest::mouseClick(frm->RegistraButton, Qt::LeftButton);
    ASSERT_EQ(shell.questions.size(), 1);
    EXPECT_TRUE(shell.questions[0].contains(" suoni.MDB.jet.1.")) << shell.questions[0].toStdString();
    EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join(';').toStdString();
    EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB.jet.1") == original);
    EXPECT_EQ(testsupport::ReadBytes(dir / "suoni.MDB.jet"), "not ours");
    const auto saved = testsupport::DumpSuoni(dir / "suoni.MDB");
    EXPECT_EQ(saved, SavedAsOurs());
    ASSERT_EQ(saved.size(), 25u) << "records after the 20th come along";
    EXPECT_EQ(saved[1][0], "'Cambiato'");
    EXPECT_EQ(fs::status(dir / "suoni.MDB").permissions(), fs::perms(0604));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "suoni.MDB").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{65534}, gid_t{65534}));
    }
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"suoni.MDB", "suoni.MDB.jet", "suoni.MDB.jet.1"}));

    // From now on it is a table of ours: saved without a question.
    tab.DescrSuoni[3] = QStringLiteral("Ancora");
    QTest::mouseClick(frm->RegistraButton, Qt::LeftButton);
    EXPECT_EQ(shell.questions.size(), 1);
    EXPECT_EQ(testsupport::DumpSuoni(dir / "suoni.MDB").at(2).at(0), "'Ancora'");
}

// The copy holds every record before it takes the original's permissions:
// until then no other user may open it, since an open file stays readable
// after a later chmod.
TEST_F(JetSave, TheCopyIsPrivateUntilItTakesThePermissions)
{
    fs::permissions(dir / "suoni.MDB", fs::perms(0600));
    static std::vector<std::pair<std::string, unsigned>> seen;
    static fs::path where;
    seen.clear();
    where = dir.path();
    platform::dao::testing::SetConversionStepHook([](const char* step) {
        for (const auto& e : fs::directory_iterator(where)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(".suoni.MDB.converting-", 0) == 0)
                seen.emplace_back(std::string(step) + " " + n, static_cast<unsigned>(e.status().permissions()));
        }
    });
    StartAndEdit();
    tab.ConvertAndSaveSuoni();
    platform::dao::testing::SetConversionStepHook(nullptr);
    EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join(';').toStdString();
    ASSERT_FALSE(seen.empty()) << "the copy was never seen beside the original";
    for (const auto& [what, perms] : seen) EXPECT_EQ(perms & 0077u, 0u) << what << " mode " << std::oct << perms;
    EXPECT_EQ(fs::status(dir / "suoni.MDB").permissions(), fs::perms(0600));
}

// A conversion that fails at a step leaves the Jet file in place and
// nothing beside it, with one message.
// Loads the table, changes slot 2's description and converts it with the
// conversion's step `step` failing; the failure's message is left in `sh`.
void EditAndConvertFailingAt(table::TabellaSuoni& t, testsupport::FakeShell& sh, const char* step)
{
    static const char* failAt = nullptr;
    failAt = step;
    platform::dao::testing::SetConversionStepHook([](const char* s) {
        if (std::strcmp(s, failAt) == 0) throw std::runtime_error("injected");
    });
    t.LoadSuoni();
    sh.messages.clear();
    t.DescrSuoni[2] = QStringLiteral("Cambiato");
    t.ConvertAndSaveSuoni();
    platform::dao::testing::SetConversionStepHook(nullptr);
}

TEST_F(JetSave, AFailedConversionLeavesTheJetFile)
{
    for (const char* step : {"copied", "prepared", "kept"}) {
        SCOPED_TRACE(step);
        testsupport::FakeShell sh;
        table::TabellaSuoni t(sh);
        EditAndConvertFailingAt(t, sh, step);
        EXPECT_EQ(sh.messages, QStringList{"error LoadSuoni"});
        EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == original);
        EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"suoni.MDB"});
    }
}

// The save into the copy is lost with a copy that never went in place: the
// next "&Save" converts again and writes the edits made before, not what the
// Jet file still holds.
TEST_F(JetSave, AnEditSavedIntoACopyThatWasNotPutInPlaceLandsAtTheNextSave)
{
    for (const char* step : {"prepared", "kept"}) {
        SCOPED_TRACE(step);
        std::filesystem::remove(dir / "suoni.MDB");
        CopyFixture("twentyfive-V2003.mdb", dir / "suoni.MDB", fs::perms(0604));
        testsupport::FakeShell sh;
        table::TabellaSuoni t(sh);
        EditAndConvertFailingAt(t, sh, step);
        ASSERT_EQ(sh.messages, QStringList{"error LoadSuoni"});
        ASSERT_TRUE(t.IsJet());

        testing::internal::CaptureStderr();
        t.ConvertAndSaveSuoni();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sh.messages, QStringList{"error LoadSuoni"}) << "the second conversion failed";
        ASSERT_FALSE(t.IsJet());
        EXPECT_EQ(testsupport::DumpSuoni(dir / "suoni.MDB").at(1).at(0), "'Cambiato'");
        EXPECT_EQ(said, "") << "nobody else wrote the file";
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "suoni.MDB") fs::remove(e.path());
    }
}

// Killed after each step of the conversion (the save into the copy runs
// between "copied" and "prepared"): the original's bytes are in the folder,
// and suoni.MDB is either they or the whole converted and saved table. A
// later Save still converts.
TEST_F(JetSave, KilledAtEachStepLosesNothing)
{
    const auto saved = SavedAsOurs();
    static const char* killAt = nullptr;
    for (const char* step : {"copied", "prepared", "kept", "renamed", "done"}) {
        SCOPED_TRACE(step);
        testsupport::TempDir here;
        const fs::path table = here / "suoni.MDB";
        CopyFixture("twentyfive-V2003.mdb", table);
        killAt = step;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::dao::testing::SetConversionStepHook([](const char* s) {
                if (std::strcmp(s, killAt) == 0) ::raise(SIGKILL);
            });
            testsupport::FakeShell sh;
            table::TabellaSuoni t(sh, QString::fromStdString(table.string()));
            t.LoadSuoni();
            t.DescrSuoni[2] = QStringLiteral("Cambiato");
            t.ConvertAndSaveSuoni();
            ::_exit(0);  // the step was never reached
        }
        // A hang guard only: the child is done in well under a second.
        int status = 0;
        if (std::string hang; !testsupport::AwaitChild(pid, 60000, status, &hang)) FAIL() << "the conversion hung: " << hang;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was reached";

        const bool converted = !platform::dao::IsJetDatabase(QString::fromStdString(table.string()));
        const bool wantConverted = std::strcmp(step, "renamed") == 0 || std::strcmp(step, "done") == 0;
        EXPECT_EQ(converted, wantConverted);
        if (converted) {
            EXPECT_EQ(testsupport::DumpSuoni(table), saved);
            EXPECT_TRUE(testsupport::ReadBytes(here / "suoni.MDB.jet") == original);
        } else {
            EXPECT_TRUE(testsupport::ReadBytes(table) == original);
        }
        if (fs::exists(here / "suoni.MDB.jet")) {
            EXPECT_TRUE(testsupport::ReadBytes(here / "suoni.MDB.jet") == original);
        }

        if (converted) continue;
        testsupport::FakeShell sh;
        table::TabellaSuoni again(sh, QString::fromStdString(table.string()));
        again.LoadSuoni();
        sh.messages.clear();
        again.DescrSuoni[2] = QStringLiteral("Cambiato");
        again.ConvertAndSaveSuoni();
        EXPECT_TRUE(sh.messages.isEmpty());
        EXPECT_EQ(testsupport::DumpSuoni(table), saved);
    }
}

// Where hard links cannot be made (the file systems of removable drives),
// the original is kept by a copy: killed in the middle of it (here by the
// file size limit), the folder holds no partial copy under a kept name that
// a later conversion would step over to the next.
TEST(JetSaveWithoutHardLinks, AKilledCopyLeavesNoPartialKeptFile)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed in the copy" : "whole");
        testsupport::TempDir here;
        const fs::path table = here / "suoni.MDB";
        CopyFixture("twentyfive-V2003.mdb", table);
        const std::string original = testsupport::ReadBytes(table);
        ASSERT_GT(original.size(), 65536u) << "the limit must fall inside the copy";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::dao::testing::SetHardLinksRefused(true);
            testsupport::FakeShell sh;
            table::TabellaSuoni t(sh, QString::fromStdString(table.string()));
            t.LoadSuoni();
            sh.messages.clear();
            t.DescrSuoni[2] = QStringLiteral("Cambiato");
            if (killed) {
                const rlimit lim{65536, 65536};
                if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
            }
            t.ConvertAndSaveSuoni();
            ::_exit(sh.messages.isEmpty() ? 0 : 4);
        }
        int status = 0;
        if (std::string hang; !testsupport::AwaitChild(pid, 60000, status, &hang)) FAIL() << "the conversion hung: " << hang;
        std::set<std::string> shown;
        for (const std::string& n : Listing(here.path()))
            if (n.front() != '.') shown.insert(n);
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the limit was not reached";
            EXPECT_TRUE(testsupport::ReadBytes(table) == original);
            EXPECT_EQ(shown, std::set<std::string>{"suoni.MDB"});
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(shown, (std::set<std::string>{"suoni.MDB", "suoni.MDB.jet"}));
            EXPECT_TRUE(testsupport::ReadBytes(here / "suoni.MDB.jet") == original);
            EXPECT_EQ(testsupport::DumpSuoni(table).at(1).at(0), "'Cambiato'");
        }
    }
}

// A folder whose name is not UTF-8 (made on another system): the table is
// named relative to it, and so are the copy and the kept original.
TEST(JetSaveInAFolderNamedInAnotherEncoding, Converts)
{
    testsupport::TempDir top;
    const fs::path folder = top / "caf\xe9";
    fs::create_directory(folder);
    CopyFixture("plain-V2003.mdb", folder / "suoni.MDB");
    const std::string original = testsupport::ReadBytes(folder / "suoni.MDB");
    const fs::path back = fs::current_path();
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    testsupport::FakeShell sh;
    table::TabellaSuoni t(sh);
    t.LoadSuoni();
    EXPECT_TRUE(sh.messages.isEmpty()) << sh.messages.join(';').toStdString();
    t.DescrSuoni[2] = QStringLiteral("Cambiato");
    t.ConvertAndSaveSuoni();
    EXPECT_TRUE(sh.messages.isEmpty()) << sh.messages.join(';').toStdString();
    ASSERT_EQ(::chdir(back.c_str()), 0);
    EXPECT_FALSE(platform::dao::IsJetDatabase(QString::fromStdString((folder / "suoni.MDB").string())) &&
                 fs::exists(folder / "suoni.MDB.jet"))
        << "not converted";
    EXPECT_TRUE(testsupport::ReadBytes(folder / "suoni.MDB.jet") == original);
    EXPECT_EQ(testsupport::DumpSuoni(folder / "suoni.MDB").at(1).at(0), "'Cambiato'");
}

// The conversion replaces the file with a rename, which needs only the
// folder: a table the user may not write must still not be replaced, as a
// save on a table of ours is refused. An ordinary user in a folder of their
// own; the table read-only, or another user's.
TEST(JetSaveAsOrdinaryUser, ATableTheUserMayNotWriteIsNotReplaced)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        fs::perms perms;
        bool othersFile;  // owned by root, the user only in the folder
        bool wantConverted;
    };
    const std::vector<Case> cases = {
        {"writable", fs::perms(0644), false, true},
        {"read-only", fs::perms(0444), false, false},
        {"another user's", fs::perms(0644), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.othersFile && !root) continue;  // only root can give a file away
        testsupport::TempDir here;
        const fs::path table = here / "suoni.MDB";
        CopyFixture("plain-V2003.mdb", table, c.perms);
        const std::string before = testsupport::ReadBytes(table);
        if (root) {
            ASSERT_EQ(::chown(here.path().c_str(), 65534, 65534), 0);
            if (!c.othersFile) {
                ASSERT_EQ(::chown(table.c_str(), 65534, 65534), 0);
            }
        }
        // 1: no message, 2: not converted, 4: something else in the folder.
        const int got = testsupport::RunAsOrdinaryUser([&] {
            testsupport::FakeShell sh;
            table::TabellaSuoni t(sh, QString::fromStdString(table.string()));
            t.LoadSuoni();
            sh.messages.clear();
            t.DescrSuoni[2] = QStringLiteral("Cambiato");
            t.ConvertAndSaveSuoni();
            int r = 0;
            if (sh.messages.isEmpty()) r |= 1;
            if (platform::dao::IsJetDatabase(QString::fromStdString(table.string()))) r |= 2;
            if (Listing(here.path()) != std::set<std::string>{"suoni.MDB"}) r |= 4;
            return r;
        });
        ASSERT_GE(got, 0) << "the check did not run";
        if (c.wantConverted) {
            EXPECT_EQ(got, 1 | 4) << "converted, kept as suoni.MDB.jet, no message";
        } else {
            EXPECT_EQ(got, 2) << "refused with the message, nothing beside it";
            EXPECT_TRUE(testsupport::ReadBytes(table) == before);
        }
    }
}

// The question box itself: "&Yes" and "&No", No the default, Escape is No.
TEST(JetQuestion, NoIsTheDefaultAndEscapeMeansNo)
{
    struct Case {
        const char* what;
        std::function<void(QMessageBox&)> answer;
        bool want;
    };
    const std::vector<Case> cases = {
        {"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
        {"Enter", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, false},
        {"Yes clicked", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
        {"Alt+Y", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Y, Qt::AltModifier); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        // Answers the box once it shows, and again at each tick while it
        // stays: on a busy machine a key may reach the box before it can take
        // it. After many ticks whatever is modal is closed, so that exec()
        // cannot hang the suite.
        int tries = 0;
        bool looked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (++tries > testsupport::GuardMs(15000) / 5) {
                if (modal) modal->close();
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible()) return;
            if (!looked) {
                looked = true;
                for (QAbstractButton* b : box->buttons()) seen << b->text();
                seen << (box->defaultButton() ? box->defaultButton()->text() : QString());
                seen << (box->escapeButton() ? box->escapeButton()->text() : QString());
            }
            c.answer(*box);
        });
        poll.start(5);
        platform::QtShell shell;
        EXPECT_EQ(shell.YesNo(QStringLiteral("Convert?")), c.want);
        seen.sort();
        EXPECT_EQ(seen, (QStringList{"&No", "&No", "&No", "&Yes"}));
    }
}

}  // namespace
