// The marks of the settings window, on real files: each slot's row says
// whether its file will sound, and the File box says why the shown one will
// not, also after a "Play" that could not start. A check that does not
// answer leaves the window answering.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mci/PlayabilityChecks.h"
#include "platform/paths/DiskNames.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "settings/SirenaFrm.h"
#include "table/TabellaSuoni.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeShell.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;
using platform::AudioFileKind;
using platform::Playability;

void WriteMidi(const fs::path& path)
{
    testsupport::Bytes b;
    testsupport::Put(b, "MThd");
    testsupport::Put(b, 6, 4, true);
    testsupport::Put(b, 0, 2, true);
    testsupport::Put(b, 1, 2, true);
    testsupport::Put(b, 480, 2, true);
    const testsupport::Bytes track = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    testsupport::Put(b, "MTrk");
    testsupport::Put(b, static_cast<std::uint32_t>(track.size()), 4, true);
    b.insert(b.end(), track.begin(), track.end());
    testsupport::WriteFile(path, b);
}

// The checks' helper. Root reads every file; the checks then run as nobody,
// so that a file's permissions count as they do for a user.
platform::PlayabilityChecks::HelperCommand Helper() { return {CHECK_HELPER_FOR_TESTS, "--as-nobody"}; }
// The helper with the faults a test asks for, as the test's own user (the
// faults write beside the files).
platform::PlayabilityChecks::HelperCommand FaultyHelper(std::vector<std::string> faults)
{
    faults.insert(faults.begin(), CHECK_HELPER_FOR_TESTS);
    return faults;
}

// A control whose "Play" fails, on the device or on the file.
class FailingControl : public testsupport::RecordingControl {
public:
    bool PlayFailedOnDevice() const override { return device; }
    bool device = false;
};

class Marks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reachable for nobody: the files' own permissions decide.
        fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        dir.ChdirHere();
        testsupport::WriteSquareWave(dir / "bell.wav", 4410);
        WriteMidi(dir / "tune.mid");
    }

    void Start(platform::PlayabilityChecks::HelperCommand helper = Helper(), int patienceMs = 3000)
    {
        checks = std::make_unique<platform::PlayabilityChecks>(std::move(helper), patienceMs);
        frm = std::make_unique<settings::SirenaFrm>(tab, shell, sirena, nullptr, checks.get());
        frm->show();
    }
    // Puts a path and a type into slot row + 1 and refreshes the list, as
    // Enter in the description does.
    void SetSlot(int row, const QString& path, int type)
    {
        tab.FileSuoni[static_cast<std::size_t>(row + 1)] = path;
        tab.TipoSuoni[static_cast<std::size_t>(row + 1)] = static_cast<std::int16_t>(type);
    }
    void Refresh()
    {
        frm->Descrizione->setFocus();
        QTest::keyClick(frm->Descrizione, Qt::Key_Return);
    }
    bool Answered() { return checks->Unanswered() == 0; }
    QString Meaning(int row) const { return frm->ListaSuoni->ItemMeaning(row); }
    QString FileReason() const { return frm->FileName->accessibleDescription(); }
    // The mark beside the File box, or null when none shows.
    const QAction* FileMark() const
    {
        for (const QAction* a : frm->FileName->actions())
            if (a->isVisible() && !a->toolTip().isEmpty()) return a;
        return nullptr;
    }
    QString Q(const fs::path& p) const { return QString::fromStdString(p.string()); }

    testsupport::TempDir dir;
    testsupport::FakeShell shell;
    FailingControl sirena;
    table::TabellaSuoni tab{shell};
    std::unique_ptr<platform::PlayabilityChecks> checks;
    std::unique_ptr<settings::SirenaFrm> frm;
};

TEST_F(Marks, EachCaseShowsItsMarkInTheListAndItsReasonBesideTheFileBox)
{
    fs::create_directory(dir / "folder.wav");
    testsupport::WriteSquareWave(dir / "locked.wav", 4410);
    fs::permissions(dir / "locked.wav", fs::perms::none);
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    // A name that is not UTF-8, as a file system may hold it.
    const std::string odd = (dir / "cloche\xE9.wav").string();
    testsupport::WriteSquareWave(odd, 4410);
    // Shown as the dialog lists it (the 8-bit name as Windows-1252 text); the
    // check finds its bytes again, as "Open" does.
    const QString oddPath = platform::paths::ShownPath(QByteArray::fromStdString(odd));

    struct Case {
        const char* name;
        QString path;
        int type;
        QString row, reason;  // an empty reason: no mark beside the box
    };
    const QString bell = Q(dir / "bell.wav"), tune = Q(dir / "tune.mid");
    const Case cases[] = {
        {"wave as wave", bell, 0, "Plays", ""},
        {"MIDI as MIDI", tune, 1, "Plays", ""},
        {"MIDI under another code", tune, 2, "Plays", ""},
        {"wave as MIDI", bell, 1, "Will be silent: not a MIDI file", "Not a MIDI file"},
        {"MIDI as wave", tune, 0, "Will be silent: not a wave file", "Not a wave file"},
        {"missing", Q(dir / "gone.wav"), 0, "Will be silent: no such file", "No such file"},
        {"directory", Q(dir / "folder.wav"), 0, "Will be silent: not a wave file", "Not a wave file"},
        {"unreadable", Q(dir / "locked.wav"), 0, "Will be silent: cannot be read", "Cannot be read"},
        {"FIFO", Q(dir / "pipe.wav"), 0, "Will be silent: not a wave file", "Not a wave file"},
        {"leading space", " " + bell, 0, "Will be silent: the path starts or ends with a space",
         "The path starts or ends with a space"},
        {"trailing space", bell + " ", 0, "Will be silent: the path starts or ends with a space",
         "The path starts or ends with a space"},
        {"default", " ", 0, "No file set", "No file set"},
        {"empty", "", 1, "No file set", "No file set"},
        {"not UTF-8", oddPath, 0, "Plays", ""},
    };
    static_assert(std::size(cases) <= 20);
    Start();
    for (int r = 0; r < static_cast<int>(std::size(cases)); ++r) SetSlot(r, cases[r].path, cases[r].type);
    Refresh();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
    for (int r = 0; r < static_cast<int>(std::size(cases)); ++r) {
        const Case& c = cases[r];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Meaning(r), c.row);
        EXPECT_EQ(frm->ListaSuoni->List(r), tab.DescrSuoni[static_cast<std::size_t>(r + 1)]) << "the text stays";
        frm->ListaSuoni->SetListIndex(r);
        ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
        EXPECT_EQ(FileReason(), c.reason);
        const QAction* mark = FileMark();
        EXPECT_EQ(mark ? mark->toolTip() : QString(), c.reason);
        EXPECT_EQ(frm->FileName->toolTip(), c.reason);
    }
}

TEST_F(Marks, MarksFollowEditsOfTheSelectedSlotAndTheWindowsOwnChecksLookAtTheFile)
{
    // No checks handed in: the window's own, on their threads.
    frm = std::make_unique<settings::SirenaFrm>(tab, shell, sirena);
    frm->show();
    auto settled = [&](const QString& row, const QString& reason) {
        return testsupport::ProcessEventsUntil(
            [&] { return frm->ListaSuoni->ItemMeaning(0) == row && FileReason() == reason; }, 20000);
    };
    EXPECT_TRUE(settled("No file set", "No file set"));
    frm->FileName->SetText(Q(dir / "bell.wav"));
    EXPECT_TRUE(settled("Plays", "")) << Meaning(0).toStdString() << " / " << FileReason().toStdString();
    frm->OptionTipo->SetValue(1, true);
    EXPECT_TRUE(settled("Will be silent: not a MIDI file", "Not a MIDI file"));
    frm->OptionTipo->SetValue(0, true);
    EXPECT_TRUE(settled("Plays", ""));
    // A dark palette chosen meanwhile: the marks are drawn in its colours.
    const QImage before = frm->ListaSuoni->item(0)->icon().pixmap(16).toImage();
    QPalette dark = frm->palette();
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, Qt::black);
    frm->setPalette(dark);
    EXPECT_NE(frm->ListaSuoni->item(0)->icon().pixmap(16).toImage(), before);
    EXPECT_EQ(Meaning(0), "Plays");
    fs::remove(dir / "bell.wav");
    Refresh();  // the file went: the next refresh says so
    EXPECT_TRUE(settled("Will be silent: no such file", "No such file"));
    EXPECT_EQ(sirena.log, QStringList()) << "the marks issue no command";
}

// The start-up's questions wait for the window's first frame: until it is
// shown no helper starts, whatever events go by; shown, the marks come.
TEST_F(Marks, TheChecksStartOnceTheWindowHasShownItsFirstFrame)
{
    testsupport::MakeSuoni(dir / "suoni.MDB", {{"'Bell'", "'" + (dir / "bell.wav").string() + "'", "0"}});
    checks = std::make_unique<platform::PlayabilityChecks>(Helper(), 3000);
    frm = std::make_unique<settings::SirenaFrm>(tab, shell, sirena, nullptr, checks.get());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(checks->Helpers(), 0);
    EXPECT_GT(checks->Unanswered(), 0) << "the file was asked about";
    EXPECT_EQ(Meaning(0), "Checking the file");
    frm->show();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
    EXPECT_EQ(Meaning(0), "Plays");
    EXPECT_TRUE(shell.messages.isEmpty()) << "the table loaded";
}

TEST_F(Marks, APlayThatCouldNotStartSaysWhyUntilTheNextPlay)
{
    // Wave audio by its first bytes, no sample behind them: only the player
    // finds out.
    testsupport::Bytes header;
    testsupport::Put(header, "RIFF");
    testsupport::Put(header, 4, 4);
    testsupport::Put(header, "WAVE");
    testsupport::WriteFile(dir / "empty.wav", header);
    Start();
    SetSlot(0, Q(dir / "bell.wav"), 0);
    SetSlot(1, Q(dir / "empty.wav"), 0);
    Refresh();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
    struct Case {
        int row;
        bool device;
        QString reason;
    };
    const Case cases[] = {
        {0, true, "The sound device cannot be opened"},
        {1, false, "Not a wave file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        frm->ListaSuoni->SetListIndex(c.row);
        ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
        EXPECT_EQ(FileReason(), "") << "the file looks right before it is played";
        sirena.device = c.device;
        QTest::mouseClick(frm->TestButton, Qt::LeftButton);
        const QStringList commands = sirena.log;
        sirena.Notify(platform::MultimediaControl::NotifyFailure);
        EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return FileReason() == c.reason; }, 20000))
            << FileReason().toStdString();
        ASSERT_NE(FileMark(), nullptr);
        EXPECT_EQ(FileMark()->toolTip(), c.reason);
        EXPECT_EQ(sirena.log, commands) << "the failure issues nothing";
        // Another slot shows its own file; back on this one, the failure is
        // still its news, until "Play" tries again.
        frm->ListaSuoni->SetListIndex(1 - c.row);
        frm->ListaSuoni->SetListIndex(c.row);
        ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
        EXPECT_EQ(FileReason(), c.reason);
        QTest::mouseClick(frm->TestButton, Qt::LeftButton);
        EXPECT_EQ(FileReason(), "");
        EXPECT_EQ(FileMark(), nullptr);
    }
}

TEST_F(Marks, ACheckThatDoesNotAnswerLeavesTheMarkUnknownAndTheWindowAnswering)
{
    // The checks run in helper processes: the hung one waits for a file to
    // appear, and counts its checks in another.
    const QString hung = Q(dir / "hung" / "bell.wav");
    const fs::path answer = dir / "mount-answers", count = dir / "hung-checks";
    auto hungChecks = [&] { return fs::exists(count) ? static_cast<int>(fs::file_size(count)) : 0; };
    Start(FaultyHelper({"--hang", hung.toStdString(), "--until", answer.string(), "--count", count.string(), "--hung-plays"}),
          300);
    SetSlot(0, hung, 0);
    SetSlot(1, hung, 0);  // two slots on the one mount: one check
    SetSlot(2, Q(dir / "bell.wav"), 0);
    Refresh();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Meaning(0).startsWith("Not known"); }, 20000));
    EXPECT_EQ(Meaning(0), "Not known: the file does not answer");
    EXPECT_EQ(Meaning(1), Meaning(0));
    EXPECT_EQ(FileReason(), "Not known: the file does not answer");
    // Meanwhile the window goes on: other slots are checked, edits land,
    // refreshes run, and they ask no second check of the hung path.
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Meaning(2) == "Plays"; }, 20000));
    for (int i = 0; i < 5; ++i) Refresh();
    frm->ListaSuoni->SetListIndex(2);
    frm->FileName->SetText(Q(dir / "tune.mid"));
    EXPECT_EQ(tab.FileSuoni[3], Q(dir / "tune.mid"));
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return FileReason() == "Not a wave file"; }, 20000));
    EXPECT_EQ(hungChecks(), 1);
    // The mount answers at last: the marks follow, and the question asked
    // again meanwhile is checked once more.
    std::ofstream(answer) << 'x';
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Meaning(0) == "Plays" && Answered(); }, 20000));
    EXPECT_EQ(Meaning(1), "Plays");
    EXPECT_EQ(hungChecks(), 2);
}

// "Play" failed on a file that was not there yet; once it is, the box does
// not go on telling of that failure as if the file were of the other type.
TEST_F(Marks, APlayFailureIsForgottenOnceTheFileHasChangedSince)
{
    Start();
    SetSlot(0, Q(dir / "later.wav"), 0);
    Refresh();
    frm->ListaSuoni->SetListIndex(0);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
    QTest::mouseClick(frm->TestButton, Qt::LeftButton);
    sirena.Notify(platform::MultimediaControl::NotifyFailure);
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return FileReason() == "No such file" && Answered(); }, 20000))
        << FileReason().toStdString();
    fs::copy_file(dir / "bell.wav", dir / "later.wav");
    Refresh();
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Meaning(0) == "Plays" && Answered(); }, 20000));
    EXPECT_EQ(FileReason(), "");
    EXPECT_EQ(FileMark(), nullptr);
}

// A "Play" failed as one type; the type is then switched on the same path.
// The failure was news of the old type only: the box shows what the file is
// as the new type, whether that plays or not.
TEST_F(Marks, APlayFailureGoesWhenTheTypeIsSwitchedOnTheSamePath)
{
    struct Case {
        const char* name;
        QString path;
        bool device;
        int from, to;  // the type option played, then the one switched to
        QString failed, switched;
    };
    const Case cases[] = {
        {"file fails as wave, plays as MIDI", Q(dir / "tune.mid"), false, 0, 1, "Not a wave file", ""},
        {"device fails as wave, not a MIDI file", Q(dir / "bell.wav"), true, 0, 1,
         "The sound device cannot be opened", "Not a MIDI file"},
        {"device fails as MIDI, plays as wave", Q(dir / "bell.wav"), true, 1, 0,
         "The sound device cannot be opened", ""},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSlot(0, c.path, c.from);
        Refresh();
        frm->ListaSuoni->SetListIndex(-1);
        frm->ListaSuoni->SetListIndex(0);
        ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
        sirena.device = c.device;
        QTest::mouseClick(frm->TestButton, Qt::LeftButton);
        sirena.Notify(platform::MultimediaControl::NotifyFailure);
        ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return FileReason() == c.failed && Answered(); }, 20000))
            << FileReason().toStdString();
        frm->OptionTipo->SetValue(c.to, true);
        EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered() && FileReason() == c.switched; }, 20000))
            << FileReason().toStdString();
        const QAction* mark = FileMark();
        EXPECT_EQ(mark ? mark->toolTip() : QString(), c.switched);
    }
}

// A path on a mount that hangs, typed a key at a time: the texts on the way
// are not all left holding helpers, so the next file typed is still looked at.
TEST_F(Marks, TypingAPathOnAMountThatHangsLeavesHelpersForTheNextFile)
{
    const std::string hung = (dir / "hung").string() + "/";
    const fs::path answer = dir / "mount-answers";
    Start(FaultyHelper({"--hang", hung, "--until", answer.string()}), 300);
    frm->ListaSuoni->SetListIndex(0);
    frm->FileName->SetText(QString::fromStdString(hung));
    for (const char c : std::string("abcdefghijklmnopqrstuvwx.wav")) {
        QTest::keyClick(frm->FileName, c);
        testsupport::ProcessEventsFor(50);  // as fast as a quick typist
    }
    frm->FileName->SetText(Q(dir / "tune.mid"));
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return FileReason() == "Not a wave file"; }, 5000))
        << FileReason().toStdString() << ", " << checks->Helpers() << " helpers";
    EXPECT_EQ(tab.FileSuoni[1], Q(dir / "tune.mid"));
    std::ofstream(answer) << 'x';  // the held helpers end
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Answered(); }, 20000));
}

}  // namespace
