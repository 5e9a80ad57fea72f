// The settings window, headless: start-up, the editor, refreshes, "&Save",
// "&Quit" and the preview's commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "filedialog/FrmOpen.h"
#include "platform/mci/SoundKinds.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "settings/ListBoxSlots.h"
#include "settings/SirenaFrm.h"
#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"
#include "tests/support/HangGuard.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::Row;

// Each test gets its own directory, table, shell and recorder, and drives the window with real
// mouse and key events. Checks then read either the widgets or the shared table, which shows
// whether an edit reached its slot or only the screen.
class Window : public ::testing::Test {
protected:
    // The window is given no path to its database, so the suoni.MDB that Start writes is found
    // through the current directory.
    void SetUp() override { dir.ChdirHere(); }

    // Starts the window on a database holding `rows` (none: no file at all).
    void Start(const std::vector<Row>* rows)
    {
        // The database has to exist before the constructor runs, because a failed load is already
        // reported by the time the constructor returns.
        if (rows) testsupport::MakeSuoni(dir / "suoni.MDB", *rows);
        frm = std::make_unique<settings::SirenaFrm>(tab, shell, sirena);
        // Taken between construction and show(), so a test can tell a message from loading apart
        // from one raised later.
        messagesBeforeShow = shell.messages;
        frm->show();
        frm->activateWindow();
        // Focus checks and focus-driven refreshes need an active window. A fatal failure here
        // leaves only Start; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get(), testsupport::GuardMs(5000)));
    }
    void Start(const std::vector<Row>& rows) { Start(&rows); }

    // Rows count from 0 and table slots from 1, so row r shows slot r + 1: row 1 is DescrSuoni[2].
    // Slot 0 belongs to no row.
    QString Row(int r) const { return frm->ListaSuoni->List(r); }
    int Selected() const { return frm->ListaSuoni->ListIndex(); }
    void ClickRow(int r)
    {
        auto* list = frm->ListaSuoni;
        // The event goes to the viewport, since a Qt item view takes its mouse input there and
        // visualItemRect() gives viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(r)).center());
    }
    void ClickOption(int i)
    {
        auto& b = frm->OptionTipo->Member(i);
        // Aims near the left edge, where the indicator is, and not at the centre, so the click
        // does not depend on how far the label reaches.
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(8, b.height() / 2));
    }
    // Types `text` over all of the box's text, as a user who selects it first.
    static void TypeOver(platform::TextBox* box, const char* text)
    {
        // The first key replaces the selection and the rest append, so typing "Siren" takes the
        // box through "S", "Si" and so on, with a change at every step.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    // Members are destroyed in reverse order: the window goes first, while the table, recorder and
    // shell it works with still exist, and the directory goes last. Keep frm below them.
    testsupport::TempDir dir;
    testsupport::FakeShell shell;
    testsupport::RecordingControl sirena;
    table::TabellaSuoni tab{shell};
    std::unique_ptr<settings::SirenaFrm> frm;
    QStringList messagesBeforeShow;
};

// The fields are description, file and type code, written as SQL literals, hence the inner quotes.
// They load into slots 1 to 3. Codes 0 and 1 each have an option button; 2 has none, which several
// tests rely on.
const std::vector<Row> kThree = {
    {"'Door bell'", "'/snd/bell.wav'", "0"},
    {"'Alarm'", "'/snd/alarm.mid'", "1"},
    {"'Odd'", "'/snd/odd.mid'", "2"},
};

TEST_F(Window, StartsOnRowZeroShowingSlotOne)
{
    Start(kThree);
    EXPECT_EQ(frm->windowTitle(), "Sounds Setting");
    // The list has a fixed 20 rows even though only three records are stored.
    EXPECT_EQ(frm->ListaSuoni->ListCount(), 20);
    EXPECT_EQ(Row(0), "Door bell");
    // Row 3 is slot 4, which has no record, so it shows a default name numbered by the slot and
    // not by the row.
    EXPECT_EQ(Row(3), "Sounds 4");
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(frm->Descrizione->Text(), "Door bell");
    EXPECT_EQ(frm->FileName->Text(), "/snd/bell.wav");
    EXPECT_TRUE(frm->OptionTipo->Value(0));
    EXPECT_FALSE(frm->OptionTipo->Value(1));
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_TRUE(frm->TerminaButton->hasFocus()) << "focus starts on \"&Quit\"";
}

TEST_F(Window, AFailedLoadReportsBeforeTheWindowShowsAndShowsTheDefaults)
{
    Start(nullptr);
    EXPECT_EQ(messagesBeforeShow, QStringList{"error LoadSuoni"});
    // Still one message after the window is up, so showing it and selecting row 0 report nothing
    // more.
    EXPECT_EQ(shell.messages.size(), 1);
    EXPECT_EQ(Row(0), "Sounds 1");
    EXPECT_EQ(Row(19), "Sounds 20");
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(frm->Descrizione->Text(), "Sounds 1");
    // The default path is a single space, not an empty string.
    EXPECT_EQ(frm->FileName->Text(), " ");
    EXPECT_TRUE(frm->OptionTipo->Value(0));
}

TEST_F(Window, LayoutFocusOrderAndWindowButtons)
{
    Start(kThree);
    // Twips at 15 to a logical pixel.
    EXPECT_EQ(frm->size(), QSize(534, 275));
    EXPECT_EQ(frm->ListaSuoni->geometry(), QRect(24, 24, 217, 199));
    EXPECT_EQ(frm->Frame1->geometry(), QRect(280, 16, 233, 249));
    EXPECT_EQ(frm->TestButton->geometry(), QRect(136, 160, 81, 25));
    EXPECT_EQ(frm->RegistraButton->text(), "&Save");
    EXPECT_EQ(frm->TerminaButton->text(), "&Quit");
    EXPECT_EQ(frm->FileButton->text(), "Select File");
    EXPECT_EQ(frm->TipoFrm->title(), "Sound Type");
    EXPECT_EQ(frm->OptionTipo->Member(0).text(), "Wave");
    EXPECT_EQ(frm->OptionTipo->Member(1).text(), "Sequencer");
    EXPECT_EQ(frm->Label1->text(), "Description");
    EXPECT_EQ(frm->Label2->text(), "File");
    // With these hints off the frame offers no button for closing, minimising or maximising.
    const Qt::WindowFlags f = frm->windowFlags();
    EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(frm->windowIcon().isNull());
    // Both sample points lie at mid-height of a 64-pixel rendering, one in the background and one
    // in the figure. Asking for another size or moving the drawing shifts what they hit.
    const QImage icon = frm->windowIcon().pixmap(64).toImage();
    EXPECT_EQ(icon.pixelColor(8, 32), QColor(0x2f, 0x5d, 0x9e)) << "the background of the shipped drawing";
    EXPECT_EQ(icon.pixelColor(16, 32), QColor(Qt::white)) << "its loudspeaker";

    // This is the tab order, not the order on screen: the second option comes before the first,
    // and each option is a stop of its own.
    const QWidget* expected[] = {frm->TerminaButton, frm->RegistraButton, frm->Descrizione,
                                 frm->FileButton,    &frm->OptionTipo->Member(1), &frm->OptionTipo->Member(0),
                                 frm->FileName,      frm->ListaSuoni,    frm->TestButton,
                                 frm->StopButton};
    ASSERT_EQ(QApplication::focusWidget(), expected[0]);
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // The key goes to whatever has the focus now, not to expected[i - 1], so one misplaced
        // control can make the later stops fail as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected[i]) << "tab stop " << i;
    }
}

TEST_F(Window, TypingStoresEveryKeystrokeAndTheRowFollowsOnEnter)
{
    Start(kThree);
    ClickRow(1);
    TypeOver(frm->Descrizione, "Siren");
    // Row 1 is slot 2. The table already holds the text while the list still shows the old one.
    EXPECT_EQ(tab.DescrSuoni[2], "Siren");
    EXPECT_EQ(Row(1), "Alarm") << "the row changes only on a refresh";
    QTest::keyClick(frm->Descrizione, Qt::Key_Backspace);
    EXPECT_EQ(tab.DescrSuoni[2], "Sire");

    QTest::keyClick(frm->Descrizione, Qt::Key_Return);
    EXPECT_EQ(Row(1), "Sire");
    EXPECT_EQ(Selected(), 1) << "the same row stays selected";
    EXPECT_EQ(frm->Descrizione->Text(), "Sire");
    // The refresh selects the row again and shows its slot anew; the type code must come through
    // that unchanged.
    EXPECT_EQ(tab.TipoSuoni[2], 1);
}

TEST_F(Window, EveryEnterRefreshesOtherKeysDoNot)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool refresh;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::ShiftModifier, true}, {Qt::Key_Return, Qt::ControlModifier, true},
        {Qt::Key_Enter, Qt::KeypadModifier, true},  {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Escape, Qt::NoModifier, false},    {Qt::Key_Left, Qt::NoModifier, false},
        {Qt::Key_X, Qt::NoModifier, false},
    };
    Start(kThree);
    frm->ListaSuoni->SetListIndex(2);
    frm->Descrizione->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(QTest::toString(QKeySequence(c.key | c.mods)));
        frm->Descrizione->SetText("typed");
        // Puts the cursor at the end with nothing selected, so the X case appends a letter and
        // does not replace the text.
        frm->Descrizione->end(false);
        QTest::keyClick(frm->Descrizione, c.key, c.mods);
        // Read after the key, because the X case changes the slot itself. Comparing the row with
        // the current slot tests for a refresh whatever the text is.
        const QString stored = tab.DescrSuoni[3];
        EXPECT_EQ(Row(2) == stored, c.refresh) << "row text " << Row(2).toStdString();
        EXPECT_EQ(Selected(), 2);
        frm->ListaSuoni->Clear();  // undo any refresh for the next case
        settings::FillListaSuoni(tab, *frm->ListaSuoni);
        // Written straight to the slot and followed by a second fill, so row and slot both read
        // "Odd" again. Without this a refreshing case would leave "typed" in the row, and Escape
        // after it would look as if it had refreshed.
        tab.DescrSuoni[3] = "Odd";
        settings::FillListaSuoni(tab, *frm->ListaSuoni);
        frm->ListaSuoni->SetListIndex(2);
        frm->Descrizione->setFocus();
    }
}

TEST_F(Window, LeavingTheDescriptionRefreshesTheList)
{
    Start(kThree);
    frm->Descrizione->setFocus();
    frm->Descrizione->SetText("Renamed");
    EXPECT_EQ(Row(0), "Door bell");
    // Moving the focus away is what triggers the refresh; the SetText above changed only the slot.
    frm->FileName->setFocus();
    EXPECT_EQ(Row(0), "Renamed");
    EXPECT_EQ(Selected(), 0);

    // Clicking another row from the description: the refresh, then that row.
    frm->Descrizione->setFocus();
    frm->Descrizione->SetText("Bell 2");
    // One click does two things in order: the description loses the focus, which refreshes the
    // list and keeps row 0 selected, and then the click selects row 1. If the refresh restored its
    // row last, the click would be lost.
    ClickRow(1);
    EXPECT_EQ(Row(0), "Bell 2");
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(frm->Descrizione->Text(), "Alarm");
}

TEST_F(Window, EditsGoStraightIntoTheSelectedSlot)
{
    Start(kThree);
    ClickRow(1);
    TypeOver(frm->FileName, "/x.mid");
    EXPECT_EQ(tab.FileSuoni[2], "/x.mid");
    ClickOption(0);
    EXPECT_EQ(tab.TipoSuoni[2], 0);
    ClickOption(1);
    EXPECT_EQ(tab.TipoSuoni[2], 1);
    EXPECT_EQ(tab.FileSuoni[1], "/snd/bell.wav") << "other slots untouched";
}

TEST_F(Window, ACodeOtherThanZeroOrOneIsKeptUntilAnOptionIsClicked)
{
    Start(kThree);
    ClickRow(2);
    EXPECT_FALSE(frm->OptionTipo->Value(0));
    EXPECT_FALSE(frm->OptionTipo->Value(1));
    frm->Descrizione->setFocus();
    // Enter refreshes and shows the slot again with neither option on. Code 2 must survive that,
    // and also the row being clicked again, without turning into 0 or 1.
    QTest::keyClick(frm->Descrizione, Qt::Key_Return);
    ClickRow(2);
    EXPECT_EQ(tab.TipoSuoni[3], 2);
    // Tabbing and arrowing through the options only moves the focus: with
    // neither on, no arrow key turns one on.
    frm->FileButton->setFocus();
    // Each key goes to the control that has the focus at that moment. The first Tab leads from the
    // file button to Member(1), the first option in the tab order.
    for (Qt::Key k : {Qt::Key_Tab, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Down,
                      Qt::Key_Tab, Qt::Key_Backtab})
        QTest::keyClick(QApplication::focusWidget(), k);
    EXPECT_EQ(QApplication::focusWidget(), &frm->OptionTipo->Member(1));
    EXPECT_FALSE(frm->OptionTipo->Value(0) || frm->OptionTipo->Value(1));
    EXPECT_EQ(tab.TipoSuoni[3], 2);
    // With one on, an arrow key moves the check as a click does, and the
    // slot follows what the window shows.
    ClickOption(0);
    EXPECT_EQ(tab.TipoSuoni[3], 0);
    // Member(0) is on after the click, so this Down moves the check to Member(1) and the slot's
    // code goes from 0 to 1.
    QTest::keyClick(&frm->OptionTipo->Member(0), Qt::Key_Down);
    EXPECT_TRUE(frm->OptionTipo->Value(1));
    EXPECT_EQ(tab.TipoSuoni[3], 1);
}

TEST_F(Window, EnabledAgainTheWindowGivesTheFocusBackToTheControlThatHadIt)
{
    Start(kThree);
    frm->FileButton->setFocus();
    // The file dialog's part: disable the window, take the activation away,
    // enable it again as the dialog closes.
    frm->setEnabled(false);
    QWidget dialog;
    dialog.show();
    dialog.activateWindow();
    // The wait makes sure the window has really lost the activation; otherwise its focus might
    // never leave and the check below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, testsupport::GuardMs(5000)));
    frm->setEnabled(true);
    dialog.hide();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get(), testsupport::GuardMs(5000)));
    EXPECT_EQ(QApplication::focusWidget(), frm->FileButton);
    EXPECT_EQ(Selected(), 0);
}

TEST_F(Window, AWindowManagerCloseIsIgnoredWhileTheFileDialogIsOpen)
{
    Start(kThree);
    QTest::mouseClick(frm->FileButton, Qt::LeftButton);
    QPointer<QWidget> dialog;
    // The window does not hand out its dialog, so it is looked up by object name among the visible
    // top-level widgets. The QPointer turns null if the dialog is deleted, which the later check
    // uses.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmOpen" && w->isVisible()) dialog = w;
    ASSERT_TRUE(dialog);
    ASSERT_FALSE(frm->isEnabled());

    // FakeShell throws Ended where the program would end, so no exception means that the close
    // request was refused.
    EXPECT_NO_THROW(frm->close()) << "the program ended";
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(dialog && dialog->isVisible());

    dialog->close();  // as "&Cancel"
    // No event loop is running to carry out a deleteLater(), so pending deletions are forced here
    // before the window's state is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(frm->isEnabled());
    EXPECT_THROW(frm->close(), testsupport::FakeShell::Ended) << "enabled, a close acts as \"&Quit\"";
}

TEST_F(Window, WithNoRowSelectedEditsLandInTheScratchSlot)
{
    Start(kThree);
    // No selection is index -1, and -1 + 1 gives slot 0, the scratch slot.
    frm->ListaSuoni->SetListIndex(-1);
    frm->Descrizione->SetText("nowhere");
    frm->FileName->SetText("/nowhere.wav");
    EXPECT_EQ(tab.DescrSuoni[0], "nowhere");
    EXPECT_EQ(tab.FileSuoni[0], "/nowhere.wav");
    EXPECT_EQ(tab.DescrSuoni[1], "Door bell");
    // A refill copies slots 1 to 20 into rows 0 to 19, so text in slot 0 must not turn up in the
    // list.
    settings::FillListaSuoni(tab, *frm->ListaSuoni);
    for (int r = 0; r < 20; ++r) EXPECT_NE(Row(r), "nowhere");
}

TEST_F(Window, CtrlClickKeepsTheRowSelectedAndEditsInItsSlot)
{
    Start(kThree);
    ClickRow(1);
    auto* list = frm->ListaSuoni;
    // In a Qt list a Ctrl+click can switch a selected row off. Here the row must stay selected, or
    // the next edit would go to slot 0.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(1)).center());
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->row(list->selectedItems()[0]), 1);
    EXPECT_EQ(Selected(), 1);
    frm->Descrizione->SetText("Still the alarm");
    EXPECT_EQ(tab.DescrSuoni[2], "Still the alarm");
    EXPECT_EQ(tab.DescrSuoni[0], "") << "nothing went to the scratch slot";
}

TEST_F(Window, HugeTextsAreShownRefreshedAndSavedWhole)
{
    // A 2.5-million-character path and a 3-million-character description.
    const std::vector<testsupport::Row> rows = {
        {"'Big path'", "'/snd/' || replace(hex(zeroblob(1250000)), '0', 'p') || '.wav'", "0"},
        {"'Big ' || replace(hex(zeroblob(1500000)), '0', 'd')", "'/snd/x.mid'", "1"},
    };
    Start(rows);
    // zeroblob(1250000) becomes twice as many hex digits, and replace swaps each "0" for one "p".
    // With "/snd/" (5) and ".wav" (4) that makes 2,500,009 characters.
    const qsizetype pathLength = 5 + 2'500'000 + 4;
    // Worked out the same way: "Big " is 4 characters and 1,500,000 bytes give 3,000,000 digits,
    // so 3,000,004 in all.
    const qsizetype descrLength = 4 + 3'000'000;
    ASSERT_EQ(tab.FileSuoni[1].size(), pathLength);
    EXPECT_EQ(frm->FileName->Text(), tab.FileSuoni[1]);
    ClickRow(1);
    EXPECT_EQ(frm->Descrizione->Text(), tab.DescrSuoni[2]);
    frm->Descrizione->setFocus();
    // Editing at the end of the shown part would garble the slot.
    QTest::keyClick(frm->Descrizione, Qt::Key_End);
    // Deleting a word or adding the "x" would each alter the length, so an unchanged size below
    // shows that neither key reached the slot.
    QTest::keyClick(frm->Descrizione, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClicks(frm->Descrizione, "x");
    EXPECT_EQ(tab.DescrSuoni[2].size(), descrLength);
    QTest::keyClick(frm->Descrizione, Qt::Key_Return);
    EXPECT_EQ(Row(1).size(), descrLength) << "the refreshed row holds the whole text";
    EXPECT_EQ(tab.DescrSuoni[2].size(), descrLength);
    // Selecting a row puts its texts into the boxes, and a change in a box is stored. The length
    // shows that a shortened display text was not written back over the path.
    ClickRow(0);
    EXPECT_EQ(tab.FileSuoni[1].size(), pathLength) << "showing the slot again stored it whole";

    QTest::mouseClick(frm->RegistraButton, Qt::LeftButton);
    const auto saved = testsupport::DumpSuoni(dir / "suoni.MDB");
    // The dump gives SQL literals, so two quote characters are added to the length. Columns are in
    // the order of kThree: 0 is the description, 1 the file.
    EXPECT_EQ(saved.at(0).at(1).size(), static_cast<std::size_t>(pathLength + 2)) << "quoted";
    EXPECT_EQ(saved.at(1).at(0).size(), static_cast<std::size_t>(descrLength + 2));
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(Window, SaveWritesTheTableWithoutTouchingTheListAndQuitSavesNothing)
{
    Start(kThree);
    ClickRow(1);
    // SetText does not move the focus into the description, so the button clicks below do not
    // leave that box and cause a refresh. That is why the row can still read "Alarm" at the end.
    frm->Descrizione->SetText("Changed");
    const std::string before = testsupport::ReadBytes(dir / "suoni.MDB");
    // The exception passes out through mouseClick and the window lives on, so the same test can go
    // on to save.
    EXPECT_THROW(QTest::mouseClick(frm->TerminaButton, Qt::LeftButton), testsupport::FakeShell::Ended);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole database file.
    EXPECT_TRUE(testsupport::ReadBytes(dir / "suoni.MDB") == before) << "\"&Quit\" saved something";

    QTest::mouseClick(frm->RegistraButton, Qt::LeftButton);
    EXPECT_EQ(testsupport::DumpSuoni(dir / "suoni.MDB").at(1).at(0), "'Changed'");
    EXPECT_EQ(Row(1), "Alarm") << "a save does not refill the list";
    EXPECT_EQ(Selected(), 1);
    EXPECT_TRUE(shell.messages.isEmpty());
}

// ---------------------------------------------------------------- preview

const QStringList kRestart = {"Command=Close", "Command=Open", "Command=Play"};

// The expected log of one Play: the properties first, then Close, Open and Play. Tests compare
// whole lists, so the order counts as much as the content. An empty device leaves the DeviceType
// line out.
QStringList PlayLog(const QString& device, const QString& path)
{
    QStringList log = {"Notify=True", "Wait=True", "Shareable=False"};
    if (!device.isEmpty()) log << "DeviceType=" + device;
    return log << "FileName=" + path << kRestart;
}

TEST_F(Window, PlayConfiguresTheControlFromTheWindow)
{
    struct Case {
        int row;
        QString path, device;
    };
    const Case cases[] = {
        {0, "/snd/bell.wav", "WaveAudio"},
        {1, "/snd/alarm.mid", "Sequencer"},
        {2, "/snd/odd.mid", "Sequencer"},  // neither option on: MIDI
        {3, "", "WaveAudio"},              // an empty path is passed on as it is
    };
    Start(kThree);
    EXPECT_TRUE(sirena.log.isEmpty()) << "nothing is issued before the first Play";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ClickRow(c.row);
        // Row 3 has no record, so the empty path is set by hand; its slot is slot 4.
        if (c.path.isEmpty()) frm->FileName->SetText("");
        // Cleared after the row is chosen, so that the comparison covers the Play click alone.
        sirena.log.clear();
        QTest::mouseClick(frm->TestButton, Qt::LeftButton);
        EXPECT_EQ(sirena.log, PlayLog(c.device, c.path));
    }
}

// The options, the preview's device type and the dialog's filter and
// extension all come from one row of the table of sound kinds: the row of
// the slot's code, or for a code of none the row that such codes play as.
TEST_F(Window, EachSlotsKindGivesItsOptionDeviceTypeFilterAndExtension)
{
    Start(kThree);  // codes 0, 1 and 2 in rows 0, 1 and 2
    for (int row = 0; row < 3; ++row) {
        const int code = tab.TipoSuoni[static_cast<std::size_t>(row + 1)];
        SCOPED_TRACE(code);
        // For a code with no kind of its own this points to none of the table's entries, so the
        // loop below expects both options off. The kind on the next line is still a real entry,
        // the one such a code plays as.
        const platform::SoundKind* own = platform::KindOfCode(code);
        const platform::SoundKind& kind = platform::Kind(platform::KindOfType(code));
        ClickRow(row);
        for (const platform::SoundKind& k : platform::SoundKinds) {
            // A kind's code doubles as the index of its option button.
            EXPECT_EQ(frm->OptionTipo->Member(k.code).text(), k.option);
            EXPECT_EQ(frm->OptionTipo->Value(k.code), own == &k) << k.option;
        }

        sirena.log.clear();
        QTest::mouseClick(frm->TestButton, Qt::LeftButton);
        EXPECT_TRUE(sirena.log.contains(QStringLiteral("DeviceType=%1").arg(kind.deviceType))) << sirena.log.join(' ').toStdString();

        QTest::mouseClick(frm->FileButton, Qt::LeftButton);
        QPointer<filedialog::FrmOpen> dialog;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<filedialog::FrmOpen*>(w); d && d->isVisible()) dialog = d;
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->File1().Pattern(), kind.filter);
        // The extension is put in upper case to show that the dialog accepts it whatever its case;
        // the slot must then hold the path exactly as typed.
        const QString chosen = QStringLiteral("/snd/picked.%1").arg(QString::fromLatin1(kind.extension).toUpper());
        dialog->NomeFile().SetText(chosen);
        QTest::mouseClick(&dialog->ImpImageButton(), Qt::LeftButton);
        // Forces the closed dialog's deletion, which makes the QPointer null for the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog) << "the kind's extension is accepted";
        EXPECT_EQ(tab.FileSuoni[static_cast<std::size_t>(row + 1)], chosen);
        EXPECT_EQ(shell.beeps, 0);
        // A dialog left open would keep the window disabled, and the clicks for the next row would
        // do nothing.
        if (dialog) dialog->close();
    }
}

TEST_F(Window, EnterPressesTheFocusedButtonAndNoOther)
{
    Start(kThree);
    // Enter in the description refreshes the list and presses no button.
    frm->Descrizione->setFocus();
    QTest::keyClick(frm->Descrizione, Qt::Key_Return);
    EXPECT_TRUE(sirena.log.isEmpty());
    EXPECT_TRUE(frm->Descrizione->hasFocus());

    frm->TestButton->setFocus();
    QTest::keyClick(frm->TestButton, Qt::Key_Return);
    EXPECT_EQ(sirena.log, PlayLog("WaveAudio", "/snd/bell.wav"));
    sirena.log.clear();
    // Also moves the focus on by the normal tab order, in which Stop follows Test.
    QTest::keyClick(frm->TestButton, Qt::Key_Tab);
    ASSERT_TRUE(frm->StopButton->hasFocus());
    // Keypad Enter is a different key code from Return, so the two buttons between them cover
    // both.
    QTest::keyClick(frm->StopButton, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sirena.log, (QStringList{"Command=Stop", "Command=Close"}));

    // The focus starts on "&Quit": Enter there ends the program.
    frm->TerminaButton->setFocus();
    // Last in the test, because this key press ends the program.
    EXPECT_THROW(QTest::keyClick(frm->TerminaButton, Qt::Key_Return), testsupport::FakeShell::Ended);
}

TEST_F(Window, SetSirenaKeepsTheDeviceTypeForOtherCodes)
{
    Start(kThree);
    frm->SetSirena("/a.wav", 0);
    // The first call set the type for code 0. Clearing the log leaves just what the second call
    // assigns.
    sirena.log.clear();
    frm->SetSirena("/b.xyz", 2);
    // Code 2 leaves DeviceType out, so the control keeps the one it had. No command appears
    // either: SetSirena only assigns properties, and the Play click adds the commands. That click
    // never leaves the type out, since with neither option on it uses Sequencer.
    EXPECT_EQ(sirena.log, (QStringList{"Notify=True", "Wait=True", "Shareable=False", "FileName=/b.xyz"}));
}

TEST_F(Window, CompletionRestartsOnlyOnCodeOneAndStopAlwaysIssues)
{
    Start(kThree);
    QTest::mouseClick(frm->StopButton, Qt::LeftButton);
    EXPECT_EQ(sirena.log, (QStringList{"Command=Stop", "Command=Close"})) << "Stop before any Play";

    QTest::mouseClick(frm->TestButton, Qt::LeftButton);
    // This changes slot 1 but not the control, which still holds /snd/bell.wav from the Play
    // before it.
    frm->FileName->SetText("/changed.wav");
    sirena.log.clear();
    // Code 1 gives Close, Open and Play again with no FileName line, so the sound repeats from the
    // old path until the next Play click.
    sirena.Notify(1);
    EXPECT_EQ(sirena.log, kRestart) << "the repeat reopens the control's file; no property is assigned";
    for (int code : {0, 2, -1, 8}) {
        sirena.log.clear();
        sirena.Notify(static_cast<std::int16_t>(code));
        EXPECT_TRUE(sirena.log.isEmpty()) << "code " << code;
    }
    QTest::mouseClick(frm->TestButton, Qt::LeftButton);
    EXPECT_TRUE(sirena.log.contains("FileName=/changed.wav")) << "the new path from the next Play";
}

}  // namespace
