// The file selection dialog, driven the way the settings window drives it.
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <array>

#include "filedialog/FrmOpen.h"
#include "filedialog/SelectFile.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/DirList.h"
#include "platform/toolkit/DriveList.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Volumes.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ListRows.h"
#include "tests/support/NamedFiles.h"
#include "tests/support/TempDir.h"
#include "platform/paths/DiskNames.h"

namespace fs = std::filesystem;

using filedialog::FrmOpen;

namespace {

using testsupport::Q;
using testsupport::Touch;

// Stands for the settings window: a FileName box whose change handler stores
// the text in the slot of the selected row, and the two type options.
struct Host {
    // The members are built in declaration order, so `window` exists before the boxes that take it
    // as parent, and both option buttons exist before `OptionTipo` takes references to them. Keep
    // that order when adding members.
    Host()
        : FileName(new platform::TextBox(&window)),
          wave(new platform::OptionButton("Wave", &window)),
          sequencer(new platform::OptionButton("Sequencer", &window)),
          OptionTipo(*wave, *sequencer, &window)
    {
        // A write to FileName lands in slot `row + 1`, whoever makes it. The tests rely on this to
        // see what the dialog stored: with row 3 selected, new text appears in `slotPaths[4]`.
        QObject::connect(FileName, &platform::TextBox::Change,
                         [this] { slotPaths[static_cast<size_t>(row + 1)] = FileName->Text(); });
        window.show();
    }
    filedialog::SettingsView View() { return {window, *FileName, OptionTipo}; }

    // Shows slot `r + 1` with type code `type` as the settings window would.
    void Select(int r, const QString& path, int type)
    {
        // The row changes before the text. In the other order the Change handler would still use
        // the previous row and overwrite that slot with the new path.
        row = r;
        FileName->SetText(path);
        slotPaths[static_cast<size_t>(r + 1)] = path;  // the window shows what the slot holds
        if (type == 0 || type == 1) {
            OptionTipo.SetValue(type, true);
        } else {  // a code from the database that neither option shows
            // Both options are switched off one by one, so a type such as 2 reaches the dialog as
            // "neither option set" and not as whatever the previous case had selected.
            OptionTipo.SetValue(0, false);
            OptionTipo.SetValue(1, false);
        }
    }

    QWidget window;
    platform::TextBox* FileName;
    platform::OptionButton* wave;
    platform::OptionButton* sequencer;
    platform::OptionArray OptionTipo;
    // Indexed by `row + 1`: rows 0 to 19 use slots 1 to 20, and the initial row -1 uses slot 0. A
    // row outside -1 to 19 would index past the array.
    std::array<QString, 21> slotPaths{};
    int row = -1;
    testsupport::FakeShell shell;
};

// A volume list that a test can edit while a dialog is open. `List` returns a copy of the vector
// as it stands at that call, so an entry erased later is missing from the next answer.
class FakeVolumes : public platform::VolumeSource {
public:
    std::vector<platform::Volume> List() const override { return volumes; }
    std::vector<platform::Volume> volumes;
};

// The one open dialog, as "Select File" left it.
FrmOpen* OpenDialog(Host& host)
{
    filedialog::FileButton_Click(host.View(), host.shell);
    FrmOpen* found = nullptr;
    // The visibility check skips a dialog that has been closed but still waits for its deferred
    // delete. The result is null when no dialog is showing, so callers assert on it before use.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<FrmOpen*>(w); d && d->isVisible()) found = d;
    return found;
}

// Counts the activations that a window receives.
struct ActivationCounter : QObject {
    // Counting starts at construction, so activations from before that are not included. Qt drops
    // the filter by itself when this object is destroyed.
    explicit ActivationCounter(QWidget& w) { w.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate) ++count;
        // Returning false lets the event go on to the window, so counting does not alter the
        // behaviour under test.
        return false;
    }
    int count = 0;
};

// `deleteLater` only posts an event, and a test body does not return to the event loop to have it
// handled. Calling this after a click that closes the dialog carries out the deletion, after which
// a QPointer to the dialog reads null.
void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QString SelectedRow(const FrmOpen& d)
{
    // With no row selected the index is negative and a null string comes back. QString compares
    // null and empty as equal, so tables can write "" for "nothing selected".
    const int i = d.File1().ListIndex();
    return i < 0 ? QString() : d.File1().List(i);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two sibling directories: `work` becomes the working directory, `snd` holds the files
        // that stored paths point to. Both contain a ding.wav, so a fall-back from a lost
        // directory to `work` can still find the same name.
        fs::create_directories(t / "work");
        fs::create_directories(t / "snd" / "sub");
        // For the `*.wav` pattern this gives two matches, one of them in capitals, and two files
        // that must be filtered out. Several tests count on exactly two rows, so another wave file
        // here would break them.
        for (const char* n : {"ding.wav", "other.WAV", "tune.mid", "readme.txt"}) Touch(t / "snd" / n);
        Touch(t / "work" / "ding.wav");
        Touch(t / "work" / "beep.mid");
        t.ChdirHere();
        // This must come last, since the fall-back cases expect `work` to be the current directory
        // when the dialog opens.
        fs::current_path(t / "work");
        work = Q(t / "work");
        snd = Q(t / "snd");
    }
    void TearDown() override
    {
        // Deleting a dialog also deletes top-levels of its own (the drive
        // list's popup), so look them up before deleting any.
        std::vector<QPointer<FrmOpen>> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<FrmOpen*>(w)) open.emplace_back(d);
        // A dialog that went away with an earlier one has left its QPointer null, and deleting
        // null does nothing. This runs before the fixture's members are destroyed, so the dialogs
        // go while `host` and its shell still exist.
        for (const QPointer<FrmOpen>& d : open) delete d.data();
    }

    testsupport::TempDir t;
    QString work;
    QString snd;
    Host host;
};

}  // namespace

TEST(CercaPath, SplitsAtTheLastSeparatorAfterTrimmingSpaces)
{
    testsupport::TempDir t;
    Host host;
    // Built directly, without going through the button, because only the string splitting is of
    // interest here.
    FrmOpen dialog(host.View(), host.shell, platform::SystemVolumes());
    struct Case {
        QString s, dir, name;
    };
    // In "//x.wav" the last separator is at index 1, so the directory is the one character before
    // it. In "/ding.wav" it is at index 0, where the text before it would be empty, and "/" is
    // expected instead. Without a separator both parts are empty, even though the text looks like
    // a file name.
    for (const Case& c : std::vector<Case>{
             {"/snd/ding.wav", "/snd", "ding.wav"},
             {"   /snd/ding.wav  ", "/snd", "ding.wav"},
             {"\t/snd/ding.wav\t", "\t/snd", "ding.wav\t"},  // only spaces are trimmed
             {"a b/c d.wav ", "a b", "c d.wav"},
             {"ding.wav", "", ""},
             {"/ding.wav", "/", "ding.wav"},  // the root, as a bare drive was
             {"//x.wav", "/", "x.wav"},
             {"/snd/sub/", "/snd/sub", ""},
             {" ", "", ""},
             {"", "", ""},
         }) {
        // A leftover value shows that the name is overwritten even when the result is empty, as
        // for "ding.wav" or a single space.
        QString n = "stale";
        const QString s = c.s;
        EXPECT_EQ(dialog.CercaPath(s, n), c.dir) << '"' << c.s.toStdString() << '"';
        EXPECT_EQ(n, c.name) << '"' << c.s.toStdString() << '"';
        EXPECT_EQ(s, c.s);
    }
}

TEST_F(DialogTest, OpensAtTheStoredDirectoryWithTheFileSelected)
{
    host.Select(3, snd + "/ding.wav", 0);
    FrmOpen* d = OpenDialog(host);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(host.window.isEnabled());
    EXPECT_TRUE(d->isEnabled());
    EXPECT_EQ(d->Dir1().Path(), snd);
    EXPECT_EQ(d->File1().Path(), snd);
    EXPECT_EQ(d->File1().Pattern(), "*.wav");
    // The pattern ignores case, so other.WAV is listed; tune.mid and readme.txt are not.
    EXPECT_EQ(d->File1().ListCount(), 2);  // ding.wav and other.WAV
    EXPECT_EQ(SelectedRow(*d), "ding.wav");
    EXPECT_EQ(d->NomeFile().Text(), snd + "/ding.wav");
    EXPECT_EQ(d->focusWidget(), &d->File1());
    EXPECT_TRUE(host.shell.messages.isEmpty());
    // Row 3 is slot 4. Filling the dialog's own name box must not reach FileName, whose handler
    // would write to this slot.
    EXPECT_EQ(host.slotPaths[4], snd + "/ding.wav");  // opening wrote nothing back
}

TEST_F(DialogTest, OpeningCasesThatSelectNothingOrFallBack)
{
    struct Case {
        const char* what;
        QString stored;
        int type;
        QString dir, pattern, selected, nameBox;
    };
    // The pattern ignores case but preselection does not: DING.wav finds no row, and its text
    // stays in the name box. The bare "ding.wav" selects nothing although `work` holds such a
    // file, because CercaPath returns an empty name for text without a separator. Where a row is
    // selected, the name box shows the directory actually opened plus that row.
    const std::vector<Case> cases{
        {"stored directory gone: working directory, same name selected", Q(t / "gone") + "/ding.wav", 0,
         work, "*.wav", "ding.wav", work + "/ding.wav"},
        {"name differs in case: nothing selected, stored text kept", snd + "/DING.wav", 0, snd,
         "*.wav", "", snd + "/DING.wav"},
        {"type code 2 filters *.mid", snd + "/tune.mid", 2, snd, "*.mid", "tune.mid",
         snd + "/tune.mid"},
        {"sequencer", snd + "/tune.mid", 1, snd, "*.mid", "tune.mid", snd + "/tune.mid"},
        {"file in the root: the root volume's current directory", "/beep.mid", 1, work, "*.mid",
         "beep.mid", work + "/beep.mid"},
        {"bare name", "ding.wav", 0, work, "*.wav", "", "ding.wav"},
        {"the single space of an empty slot", " ", 0, work, "*.wav", "", " "},
        {"spaces around the path", "  " + snd + "/ding.wav ", 0, snd, "*.wav", "ding.wav",
         snd + "/ding.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Select(0, c.stored, c.type);
        FrmOpen* d = OpenDialog(host);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Dir1().Path(), c.dir);
        EXPECT_EQ(d->File1().Path(), c.dir);
        EXPECT_EQ(d->File1().Pattern(), c.pattern);
        EXPECT_EQ(SelectedRow(*d), c.selected);
        EXPECT_EQ(d->NomeFile().Text(), c.nameBox);
        EXPECT_TRUE(host.shell.messages.isEmpty());
        // Cancelling and then running the deferred delete leaves no dialog behind, so the next
        // round's OpenDialog can only find its own.
        QTest::mouseClick(&d->AnnullaSelectFile(), Qt::LeftButton);
        RunDeferredDeletes();
    }
}

TEST_F(DialogTest, NamesThatAreNotUtf8AreShownChosenStoredAndPreselected)
{
    struct Case {
        const char* what;
        std::string dir, file;  // bytes on disk, below the test's directory
        QString shownDir, shownFile;
    };
    // The bytes on disk and the text shown are listed separately because the same letter can be
    // stored in two ways: "caf\xe9" and "caf\xc3\xa9" both appear as café. The last case guards
    // against decoding twice: its bytes are valid UTF-8 for "Ã©" and must not be reduced further
    // to "é".
    const std::vector<Case> cases{
        {"8-bit name", "snd", "caf\xe9.wav", "snd", QStringLiteral("café.wav")},
        {"the five bytes 8-bit text leaves undefined", "snd", "u\x81\x8d\x8f\x90\x9d.wav", "snd",
         QStringLiteral("u\u0081\u008D\u008F\u0090\u009D.wav")},
        {"8-bit directory, UTF-8 name", "d\xe9", "caf\xc3\xa9.wav", QStringLiteral("dé"), QStringLiteral("café.wav")},
        {"UTF-8 directory, 8-bit name", "d\xc3\xa9t\xc3\xa9", "\x80\x92\x9f.wav", QStringLiteral("dété"), QStringLiteral("€’Ÿ.wav")},
        {"valid UTF-8 that reads as 8-bit text too", "utf8", "\xc3\x83\xc2\xa9.wav", "utf8", QStringLiteral("Ã©.wav")},
    };
    // The files for all cases are created before the first dialog opens. The first two share `snd`
    // with the fixture's files, which is why rows are looked up by name below and not by position.
    for (const Case& c : cases) {
        fs::create_directories(t / c.dir);
        testsupport::WriteNamed(t.path(), c.dir + "/" + c.file);
    }
    const QString root = Q(t.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = root + "/" + c.shownDir;
        const QString full = dir + "/" + c.shownFile;

        // Chosen: the user opens the directory and clicks the row.
        host.Select(0, " ", 0);
        // The stored text is a single space, so the dialog opens at the working directory with
        // nothing selected. The path checked later can therefore only come from the row chosen
        // here.
        QPointer<FrmOpen> d = OpenDialog(host);
        ASSERT_TRUE(d);
        d->Dir1().SetPath(dir);
        EXPECT_EQ(d->File1().Path(), dir);
        QStringList rows;
        for (int i = 0; i < d->File1().ListCount(); ++i) rows.append(d->File1().List(i));
        // `indexOf` gives -1 when the name was decoded differently; the assertion then prints the
        // rows that were listed.
        const int row = static_cast<int>(rows.indexOf(c.shownFile));
        ASSERT_GE(row, 0) << rows.join('|').toStdString();
        d->File1().SetListIndex(row);
        EXPECT_EQ(d->NomeFile().Text(), full);
        QTest::mouseClick(&d->ImpImageButton(), Qt::LeftButton);
        RunDeferredDeletes();
        EXPECT_FALSE(d);
        // Stored: the text, which leads back to the very file.
        EXPECT_EQ(host.slotPaths[1], full);
        // The content expected from the file is its own relative name in raw bytes, so reading it
        // proves that the stored text leads to this file and not to another one shown alike.
        EXPECT_EQ(testsupport::ReadBytes(platform::paths::DiskPath(host.slotPaths[1])), c.dir + "/" + c.file);

        // Preselected: the next opening finds the directory and the row.
        host.Select(0, host.slotPaths[1], 0);
        d = OpenDialog(host);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Dir1().Path(), dir);
        EXPECT_EQ(SelectedRow(*d), c.shownFile);
        EXPECT_EQ(d->NomeFile().Text(), full);
        QTest::mouseClick(&d->AnnullaSelectFile(), Qt::LeftButton);
        RunDeferredDeletes();
    }
}

TEST_F(DialogTest, SelectAcceptsOnlyTheTypesExtension)
{
    struct Case {
        int type;
        QString text;
        bool accepted;
    };
    // The ending is compared without regard to case and needs no dot: "xwav" passes. Something
    // must precede it, so "wav" alone is refused. Nothing is trimmed at this point: "x.wav " ends
    // in a space and fails. Type 2 behaves like type 1 and wants "mid".
    const std::vector<Case> cases{
        {0, "x.wav", true},   {0, "x.WAV", true},    {0, "x.Wav", true},  {0, "xwav", true},
        {0, "x.mid", false},  {0, "x.wave", false},  {0, "x.wav ", false}, {0, "", false},
        {0, "a", false},      {0, "wav", false},     {1, "x.mid", true},  {1, "x.MID", true},
        {1, "x.midi", false}, {1, "x.wav", false},   {2, "x.mid", true},  {2, "x.wav", false},
        {0, "  /no/such/dir/typed.wav", true},  // kept exactly as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("type %1, \"%2\"").arg(c.type).arg(c.text).toStdString());
        const QString stored = snd + "/ding.wav";
        // Filled before Select, which then rewrites slot 3 alone. Any other slot that loses
        // "untouched" was written by mistake.
        host.slotPaths.fill("untouched");
        host.Select(2, stored, c.type);  // slot 3
        host.shell.beeps = 0;
        QPointer<FrmOpen> d = OpenDialog(host);
        ASSERT_TRUE(d);
        d->NomeFile().SetText(c.text);
        QTest::mouseClick(&d->ImpImageButton(), Qt::LeftButton);
        RunDeferredDeletes();
        if (c.accepted) {
            EXPECT_EQ(host.slotPaths[3], c.text);
            EXPECT_EQ(host.FileName->Text(), c.text);
            EXPECT_TRUE(host.window.isEnabled());
            EXPECT_FALSE(d);
            EXPECT_EQ(host.shell.beeps, 0);
        } else {
            // A refusal is one beep and no message. The dialog stays open, the settings window
            // stays disabled, and the slot keeps its old path.
            EXPECT_EQ(host.shell.beeps, 1);
            ASSERT_TRUE(d);
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(host.window.isEnabled());
            EXPECT_EQ(host.slotPaths[3], stored);
            EXPECT_EQ(host.FileName->Text(), stored);
            // A refused dialog is still open and would carry over into the next case, so it is
            // cancelled here; an accepted one has already closed itself.
            QTest::mouseClick(&d->AnnullaSelectFile(), Qt::LeftButton);
            RunDeferredDeletes();
        }
        // Samples both neighbours of slot 3, to catch an index that is off by one, and both ends
        // of the array.
        for (size_t s : {0u, 1u, 2u, 4u, 20u}) EXPECT_EQ(host.slotPaths[s], "untouched") << "slot " << s;
        EXPECT_TRUE(host.shell.messages.isEmpty());
    }
}

TEST_F(DialogTest, KeyboardPicksAFileAndAltSStoresIt)
{
    host.Select(5, snd + "/ding.wav", 0);
    QPointer<FrmOpen> d = OpenDialog(host);
    ASSERT_TRUE(d);
    // Key events are sent to the focus widget, and the application has one only while a window of
    // its own is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, testsupport::GuardMs(5000)));
    // File1 has the focus: Down moves to other.WAV, which rewrites the name box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(d->NomeFile().Text(), snd + "/other.WAV");
    // Picking a file, then another directory: the name box keeps the file.
    d->Dir1().SetPath(work);
    EXPECT_EQ(d->File1().Path(), work);
    EXPECT_EQ(d->NomeFile().Text(), snd + "/other.WAV");
    QTest::keyClick(d, Qt::Key_S, Qt::AltModifier);  // an access key clicks after a short flash
    // The click comes after the flash, so the test has to wait. The dialog's deletion, seen
    // through the QPointer, is the sign that the choice was carried through.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, testsupport::GuardMs(5000)));
    EXPECT_EQ(host.slotPaths[6], snd + "/other.WAV");
    EXPECT_TRUE(host.window.isEnabled());
}

TEST_F(DialogTest, AnActivationOfTheDisabledSettingsWindowPassesToTheDialog)
{
    host.Select(5, snd + "/ding.wav", 0);
    QPointer<FrmOpen> d = OpenDialog(host);
    ASSERT_TRUE(d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, testsupport::GuardMs(5000)));
    // As a click on the window or Alt+Tab does under a window manager: the
    // keys would then reach neither window.
    ActivationCounter settingsActivations(host.window);
    host.window.activateWindow();
    // Wait for the settings window to receive the activation first. The dialog was active already,
    // so without this step the next check could pass before anything had happened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settingsActivations.count > 0; }, testsupport::GuardMs(5000)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == d; }, testsupport::GuardMs(5000)))
        << "active: " << (QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->objectName()) : "none");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, testsupport::GuardMs(5000)));
    // Closed, the dialog no longer takes the settings window's activations.
    host.window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&host.window, testsupport::GuardMs(5000)));
}

TEST_F(DialogTest, EnterPressesOnlyTheFocusedButton)
{
    host.Select(5, snd + "/ding.wav", 0);
    QPointer<FrmOpen> d = OpenDialog(host);
    ASSERT_TRUE(d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, testsupport::GuardMs(5000)));
    // Neither button is a default button: Enter in the lists or the name box
    // accepts nothing, though the name fits.
    QTest::keyClick(&d->File1(), Qt::Key_Return);
    d->NomeFile().setFocus();
    QTest::keyClick(&d->NomeFile(), Qt::Key_Return);
    QTest::keyClick(&d->NomeFile(), Qt::Key_Enter, Qt::KeypadModifier);
    // Had Enter pressed a button and closed the dialog, this would delete it and the assertion
    // below would fail. Without the call, the pending deletion would go unnoticed.
    RunDeferredDeletes();
    ASSERT_TRUE(d);
    EXPECT_FALSE(host.window.isEnabled());
    EXPECT_EQ(host.shell.beeps, 0);

    d->ImpImageButton().setFocus();
    QTest::keyClick(&d->ImpImageButton(), Qt::Key_Enter, Qt::KeypadModifier);
    RunDeferredDeletes();
    EXPECT_FALSE(d) << "keypad Enter on \"&Select\"";
    EXPECT_EQ(host.slotPaths[6], snd + "/ding.wav");
    EXPECT_TRUE(host.window.isEnabled());

    d = OpenDialog(host);
    ASSERT_TRUE(d);
    // A name that "&Select" would accept, so the unchanged slot below shows that Return really
    // cancelled.
    d->NomeFile().SetText(snd + "/other.WAV");
    d->AnnullaSelectFile().setFocus();
    QTest::keyClick(&d->AnnullaSelectFile(), Qt::Key_Return);
    RunDeferredDeletes();
    EXPECT_FALSE(d) << "Return on \"&Cancel\"";
    EXPECT_EQ(host.slotPaths[6], snd + "/ding.wav");
    EXPECT_TRUE(host.window.isEnabled());
}

TEST_F(DialogTest, TypedNamesStopAtAHundredCharactersButLongStoredPathsStayWhole)
{
    // Well over a hundred characters, so it would be cut if the limit also applied to text set by
    // the program. The limit is expected for typing and pasting only.
    const QString longPath = snd + "/" + QString(150, 'a') + ".wav";
    host.Select(0, longPath, 0);
    FrmOpen* d = OpenDialog(host);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->NomeFile().Text(), longPath);
    d->NomeFile().clear();
    QTest::keyClicks(&d->NomeFile(), QString(120, 'b'));
    EXPECT_EQ(d->NomeFile().Text(), QString(100, 'b'));
    // A paste is cut where typing stops.
    d->NomeFile().clear();
    QApplication::clipboard()->setText(QString(150, 'c'));
    QTest::keyClick(&d->NomeFile(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(d->NomeFile().Text(), QString(100, 'c'));
}

TEST_F(DialogTest, CancelAfterTypingChangesNothingAndTheNextOpeningStartsAfresh)
{
    const QString stored = snd + "/ding.wav";
    host.Select(1, stored, 0);
    QPointer<FrmOpen> d = OpenDialog(host);
    ASSERT_TRUE(d);
    d->NomeFile().clear();
    QTest::keyClicks(&d->NomeFile(), "/elsewhere/typed.wav");
    d->Dir1().SetPath(work);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, testsupport::GuardMs(5000)));
    QTest::keyClick(d, Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, testsupport::GuardMs(5000)));
    EXPECT_TRUE(host.window.isEnabled());
    EXPECT_EQ(host.FileName->Text(), stored);
    EXPECT_EQ(host.slotPaths[2], stored);

    // The new dialog takes its start from FileName, which cancelling left alone. Neither the typed
    // text nor the move to `work` may show up again.
    d = OpenDialog(host);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->NomeFile().Text(), stored);
    EXPECT_EQ(d->Dir1().Path(), snd);
    EXPECT_EQ(SelectedRow(*d), "ding.wav");

    // The window manager's close (Alt+F4) acts as "&Cancel".
    d->NomeFile().SetText("/typed/again.wav");
    d->close();
    RunDeferredDeletes();
    EXPECT_FALSE(d);
    EXPECT_TRUE(host.window.isEnabled());
    EXPECT_EQ(host.slotPaths[2], stored);
}

TEST_F(DialogTest, DriveChangesFollowTheVolumeAndFailuresShowTheirMessage)
{
    fs::create_directories(t / "stick" / "songs");
    Touch(t / "stick" / "root.wav");
    Touch(t / "plainfile");
    FakeVolumes volumes;
    const QString stick = Q(t / "stick");
    const QString gone = Q(t / "unplugged");
    // The order matters: index 0 is used below to return to "/", and index 2 is the entry erased
    // later. "unplugged" is a directory that is not created, and "plainfile" is a file where a
    // directory is expected.
    volumes.volumes = {{"/", {}}, {stick, {}}, {gone, {}}, {"", {}}, {Q(t / "plainfile"), {}}};
    host.Select(0, snd + "/ding.wav", 0);
    QPointer<FrmOpen> d = filedialog::FileButton_Click(host.View(), host.shell, volumes);
    ASSERT_TRUE(d);
    platform::DriveList& drives = d->Drive1();
    EXPECT_EQ(drives.Drive(), "/");  // the working directory's volume, not the stored one's

    drives.setCurrentIndex(drives.findData(stick));  // as the user's choice
    EXPECT_EQ(d->Dir1().Path(), stick);
    EXPECT_EQ(d->File1().Path(), stick);
    EXPECT_EQ(d->File1().ListCount(), 1);
    EXPECT_EQ(d->NomeFile().Text(), snd + "/ding.wav");  // kept until another row is picked
    // The dialog remembers a directory for each volume, so choosing "/" again leads to `snd` and
    // not to the root.
    drives.setCurrentIndex(0);  // back to where it was on "/"
    EXPECT_EQ(d->Dir1().Path(), snd);
    EXPECT_TRUE(host.shell.messages.isEmpty());
    EXPECT_EQ(host.shell.beeps, 0);

    // Only the source loses the entry. The drive list still has its row, which is how the loop
    // below can still choose it.
    volumes.volumes.erase(volumes.volumes.begin() + 2);  // unplugged after the dialog opened
    struct Case {
        QString drive, message;
    };
    for (const Case& c : std::vector<Case>{{gone, "Device unavailable error."},
                                           {"", "Illegal function call."},
                                           {Q(t / "plainfile"), ""}}) {  // 76: a box without text
        SCOPED_TRACE(c.drive.toStdString());
        host.shell.messages.clear();
        host.shell.beeps = 0;
        // The failed drive of the previous case is still selected, so go back to "/" first. That
        // step must succeed silently, because the single beep expected below belongs to the
        // failing choice alone.
        drives.setCurrentIndex(0);
        drives.setCurrentIndex(drives.findData(c.drive));
        EXPECT_EQ(host.shell.beeps, 1);
        EXPECT_EQ(host.shell.messages, QStringList{c.message});
        EXPECT_EQ(drives.Drive(), c.drive);  // the drive list is not moved back
        EXPECT_EQ(d->Dir1().Path(), snd);
        EXPECT_EQ(d->File1().Path(), snd);
        EXPECT_EQ(d->File1().ListCount(), 2);
    }
    QTest::mouseClick(&d->AnnullaSelectFile(), Qt::LeftButton);
    RunDeferredDeletes();
    EXPECT_FALSE(d);
}

TEST_F(DialogTest, AVolumeWhoseLastDirectoryWasDeletedOpensItsWorkingDirectoryOrRoot)
{
    fs::create_directories(t / "stick" / "songs");
    FakeVolumes volumes;
    const QString stick = Q(t / "stick");
    volumes.volumes = {{"/", {}}, {stick, {}}};
    // The file x.wav does not exist, but its directory does, and that is enough for the dialog to
    // open there.
    host.Select(0, snd + "/sub/x.wav", 0);  // "/" was last at snd/sub
    QPointer<FrmOpen> d = filedialog::FileButton_Click(host.View(), host.shell, volumes);
    ASSERT_TRUE(d);
    platform::DriveList& drives = d->Drive1();
    drives.setCurrentIndex(drives.findData(stick));
    d->Dir1().SetPath(stick + "/songs");  // the stick was last at songs
    // Leaves the stick again, so that choosing it in the first case below is a real change of
    // drive.
    drives.setCurrentIndex(drives.findData("/"));
    ASSERT_EQ(d->Dir1().Path(), snd + "/sub");

    struct Case {
        const char* what;
        QString volume;
        fs::path deleted;
        QString opens;
    };
    // The cases depend on their order: the first ends on the stick, which makes choosing "/" in
    // the second a change. `work` lies on "/", so that volume can fall back to it, while the stick
    // has only its root.
    for (const Case& c : std::vector<Case>{
             {"a volume away from the working directory: its root", stick, t / "stick" / "songs", stick},
             {"the working directory's volume: the working directory", "/", t / "snd" / "sub", work},
         }) {
        SCOPED_TRACE(c.what);
        // The directory is deleted while the other volume is selected, so the dialog first meets
        // the loss when it returns.
        fs::remove_all(c.deleted);
        drives.setCurrentIndex(drives.findData(c.volume));
        EXPECT_EQ(d->Dir1().Path(), c.opens);
        EXPECT_EQ(d->File1().Path(), c.opens);
        EXPECT_TRUE(host.shell.messages.isEmpty()) << host.shell.messages.join('|').toStdString();
        EXPECT_EQ(host.shell.beeps, 0);
    }
}

TEST_F(DialogTest, AFileChosenInTheRootHasOneSeparator)
{
    host.Select(0, snd + "/ding.wav", 0);
    FrmOpen* d = OpenDialog(host);
    ASSERT_NE(d, nullptr);
    d->File1().SetPath("/");  // the directory list would take "/" as the drive
    // A row as the root would list it: the test must not write into "/".
    d->File1().AddItem("x.wav");
    // Selecting the row only builds text from the path and the name, so x.wav need not exist.
    // Joining "/" and "x.wav" must not give "//x.wav".
    d->File1().SetListIndex(d->File1().ListCount() - 1);
    EXPECT_EQ(d->NomeFile().Text(), "/x.wav");
}

TEST_F(DialogTest, LayoutFollowsTheDesign)
{
    host.Select(0, " ", 0);
    FrmOpen* d = OpenDialog(host);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    // A dialog-type window transient for the settings window, yet modeless
    // and without a Qt parent (which would disable it with that window).
    EXPECT_EQ(d->windowType(), Qt::Dialog);
    ASSERT_NE(d->windowHandle(), nullptr);
    EXPECT_EQ(d->windowHandle()->transientParent(), host.window.windowHandle());
    EXPECT_EQ(d->windowModality(), Qt::NonModal);
    EXPECT_EQ(d->parentWidget(), nullptr);
    EXPECT_EQ(d->size(), QSize(456, 289));  // 6840 x 4335 twips at 15 twips a pixel
    EXPECT_EQ(d->File1().geometry(), QRect(32, 80, 161, 132));
    EXPECT_EQ(d->Drive1().geometry(), QRect(208, 232, 161, 21));
    EXPECT_EQ(d->ImpImageButton().text(), "&Select");
    EXPECT_EQ(d->AnnullaSelectFile().text(), "&Cancel");
    EXPECT_EQ(d->frmSelectFile().title(), "Select File");
    EXPECT_EQ(d->Panel3D1().palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_TRUE(d->NomeFile().font().bold());
    EXPECT_DOUBLE_EQ(d->NomeFile().font().pointSizeF(), 8.25);
    EXPECT_DOUBLE_EQ(d->frmSelectFile().font().pointSizeF(), 12);

    // Tab goes File1, "&Select", "&Cancel", NomeFile, Drive1, Dir1, and round again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, testsupport::GuardMs(5000)));
    EXPECT_EQ(QApplication::focusWidget(), &d->File1());
    // Each Tab goes to the widget that the previous step reached, so one wrong stop fails the
    // later ones too. File1 comes last to show that the order closes into a ring.
    for (QWidget* next : std::vector<QWidget*>{&d->ImpImageButton(), &d->AnnullaSelectFile(),
                                               &d->NomeFile(), &d->Drive1(), &d->Dir1(), &d->File1()}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(d->File1().ListIndex(), -1);  // focus alone picks no file
}

// The darkest and the lightest grey level among a widget's rendered pixels
// inside `r`.
std::pair<int, int> GreyRange(const QImage& img, const QRect& r)
{
    // The limits start reversed so that the first pixel sets both; an empty rectangle would return
    // {255, 0}.
    int lo = 255, hi = 0;
    // `bottom()` and `right()` are the last row and column inside a QRect, hence `<=`. The
    // rectangle must lie within the image, because `pixel` is not valid outside it.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int g = qGray(img.pixel(x, y));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    return {lo, hi};
}

TEST_F(DialogTest, ADarkThemeKeepsTheListsReadableAndOnlyTheCaptionBlack)
{
    const QPalette before = QApplication::palette();
    // A failed ASSERT leaves the test early. Restoring in a destructor keeps the dark palette from
    // leaking into later tests on that path as well.
    struct Restore {
        QPalette p;
        ~Restore() { QApplication::setPalette(p); }
    } restore{before};
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    QApplication::setPalette(dark);

    // No row may be selected here, since a highlight colour would disturb the grey levels measured
    // below.
    host.Select(0, snd + "/none.wav", 0);  // the directory's files, none selected
    FrmOpen* d = OpenDialog(host);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->File1().ListCount(), 2);
    ASSERT_EQ(d->File1().ListIndex(), -1);
    for (QWidget* w : std::vector<QWidget*>{&d->File1(), &d->Dir1(), &d->Drive1(), &d->NomeFile()}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->palette().color(QPalette::Text), dark.color(QPalette::Text));
    }

    // As drawn: light rows on the dark list background, and a black caption
    // on the grey panel.
    const QImage list = d->File1().grab().toImage();
    // Two pixels are cut off at each side to keep the list's frame out of the measurement. The
    // background is set to grey 30 and the text to 235, so limits of 60 and 180 leave room for
    // smoothed glyph edges.
    const auto [listLo, listHi] = GreyRange(list, list.rect().adjusted(2, 2, -2, -2));
    EXPECT_LE(listLo, 60);   // the background
    EXPECT_GE(listHi, 180);  // the text of the rows
    QStyleOptionGroupBox opt;
    opt.initFrom(&d->frmSelectFile());
    opt.text = d->frmSelectFile().title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    // The style decides where the caption goes, so it is asked for the rectangle instead of fixing
    // one here.
    const QRect caption = d->frmSelectFile().style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                                      QStyle::SC_GroupBoxLabel,
                                                                      &d->frmSelectFile());
    const QImage frame = d->frmSelectFile().grab().toImage();
    ASSERT_FALSE(caption.isEmpty());
    // The intersection keeps GreyRange inside the image. The panel is grey 192 and the theme's own
    // window text 230, so a level of 40 or less can only come from a caption drawn dark.
    EXPECT_LE(GreyRange(frame, caption & frame.rect()).first, 40);
}
