// What the forms rely on from the toolkit adapters, pinned on real Qt widgets.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "platform/toolkit/CommandButton.h"
#include "platform/base/Error.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Twips.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HangGuard.h"
#include "tests/support/QStringPrinter.h"

namespace {

using platform::ListBox;
using platform::OptionArray;
using platform::OptionButton;
using platform::TextBox;

// A shown, active window with a list, two text boxes and a button.
struct Form {
    // The layout makes the window the parent of each widget, so the window owns them and the raw
    // pointers stay good as long as the Form lives. The wait for activation matters because focus
    // changes and typed keys in the tests depend on an active window. If activation fails, the
    // EXPECT reports it and the test still runs on.
    Form()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list = new ListBox);
        layout->addWidget(box = new TextBox);
        layout->addWidget(other = new TextBox);
        layout->addWidget(button = new platform::CommandButton("&Go"));
        // Rows 0 to 4 exist, so 4 is the last valid index and 5 the first invalid one; several
        // tests count on this.
        for (int i = 0; i < 5; ++i) list->AddItem(QStringLiteral("row %1").arg(i));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(testsupport::WaitForWindowActive(&window, 5000));
    }
    // The point is in viewport coordinates, so clicks at it must be sent to list->viewport(), not
    // to the list itself. The row r has to exist.
    QPoint RowCenter(int r) const { return list->visualItemRect(list->item(r)).center(); }

    QWidget window;
    ListBox* list;
    TextBox* box;
    TextBox* other;
    platform::CommandButton* button;
};

TEST(ListBox, ClearRaisesNothingAndLeavesNoSelection)
{
    Form f;
    f.list->SetListIndex(2);
    // The spy is attached after row 2 is set, so that the Click of that selection is not counted
    // and zero means Clear itself was silent.
    QSignalSpy clicks(f.list, &ListBox::Click);
    f.list->Clear();
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(f.list->ListIndex(), -1);
    f.list->AddItem("a");
    EXPECT_EQ(f.list->ListIndex(), -1) << "adding to an empty list selects nothing";
    EXPECT_EQ(clicks.count(), 0);
}

TEST(ListBox, SettingAnotherRowClicksBeforeTheSetterReturns)
{
    Form f;
    std::vector<int> seen;
    // The handler reads ListIndex while Click is being delivered. If Click came before the row was
    // stored, it would record -1 here instead of 3.
    QObject::connect(f.list, &ListBox::Click, [&] { seen.push_back(f.list->ListIndex()); });
    f.list->SetListIndex(3);
    EXPECT_EQ(seen, std::vector<int>{3}) << "Click ran inside the set, with the row already selected";
    f.list->SetListIndex(3);
    EXPECT_EQ(seen.size(), 1u) << "the same row again is no change";
    // Setting -1 takes the selection away without a Click, so the count stays at the one from row
    // 3.
    f.list->SetListIndex(-1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(f.list->ListIndex(), -1);
    EXPECT_THROW(f.list->SetListIndex(5), platform::Error);
}

TEST(ListBox, EveryChoiceOfTheUserClicksOnce)
{
    Form f;
    f.list->setFocus();
    QSignalSpy clicks(f.list, &ListBox::Click);
    EXPECT_EQ(f.list->ListIndex(), -1) << "focus alone selects nothing";
    EXPECT_EQ(clicks.count(), 0);

    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.RowCenter(1));
    EXPECT_EQ(f.list->ListIndex(), 1);
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.RowCenter(1));
    EXPECT_EQ(clicks.count(), 2) << "a click on the selected row is a choice too";
    // Down moves from row 1 to row 2 and is the third choice. The row is checked at once, while
    // the Click is given up to two seconds to arrive.
    QTest::keyClick(f.list, Qt::Key_Down);
    EXPECT_EQ(f.list->ListIndex(), 2);
    // An access key animates the press, then clicks.
    EXPECT_TRUE(testsupport::WaitFor([&] { return clicks.count() == 3; }, 2000));
}

TEST(ListBox, TheUserCannotDeselectTheChosenRow)
{
    Form f;
    f.list->setFocus();
    QSignalSpy clicks(f.list, &ListBox::Click);
    // Gives the selected row when exactly one is selected, otherwise -10 minus the number
    // selected: none gives -10, two give -12. Such a value can't be mistaken for a row or for the
    // -1 of ListIndex. ListIndex is checked separately, since the highlighted row and the reported
    // index could drift apart.
    const auto chosen = [&] {
        const QList<QListWidgetItem*> sel = f.list->selectedItems();
        return sel.size() == 1 ? f.list->row(sel[0]) : -static_cast<int>(sel.size()) - 10;
    };
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.RowCenter(2));
    ASSERT_EQ(chosen(), 2);

    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, Qt::ControlModifier, f.RowCenter(2));
    EXPECT_EQ(chosen(), 2) << "Ctrl+click keeps the row selected";
    EXPECT_EQ(f.list->ListIndex(), 2);
    QTest::keyClick(f.list, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(chosen(), 2) << "Ctrl+Space too";
    EXPECT_EQ(f.list->ListIndex(), 2);
    const QPoint belowRows(f.RowCenter(4).x(), f.RowCenter(4).y() + 40);
    // Guards the premise: were the point still on row 4, the click would choose that row and prove
    // nothing about the empty area.
    ASSERT_EQ(f.list->itemAt(belowRows), nullptr);
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, belowRows);
    EXPECT_EQ(chosen(), 2) << "a click below the rows";
    EXPECT_EQ(f.list->ListIndex(), 2);

    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, Qt::ControlModifier, f.RowCenter(3));
    EXPECT_EQ(chosen(), 3) << "Ctrl+click on another row still chooses it";
    EXPECT_EQ(f.list->ListIndex(), 3);
    // Five user actions give three Clicks: Ctrl+Space and the click below the rows leave the
    // choice alone and raise none.
    EXPECT_EQ(clicks.count(), 3) << "the plain click, the Ctrl+click on the chosen row, the other row";
}

TEST(ListBox, AHugeRowShowsItsStartButListReturnsItWhole)
{
    Form f;
    f.list->Clear();
    QString huge(3 * ListBox::ShownLength, QChar('d'));
    huge[ListBox::ShownLength - 1] = QChar(0xD83D);  // a surrogate pair across the cut
    huge[ListBox::ShownLength] = QChar(0xDE00);
    f.list->AddItem(huge);
    f.list->AddItem("short");
    EXPECT_EQ(f.list->List(0), huge);
    // The pair occupies the last shown place and the one after it. A plain cut at ShownLength
    // would keep only its first half, so the shown text ends one unit earlier, while List still
    // returns the stored row.
    EXPECT_EQ(f.list->item(0)->text(), huge.left(ListBox::ShownLength - 1));
    EXPECT_EQ(f.list->List(1), "short");
    EXPECT_EQ(f.list->item(1)->text(), "short");
}

TEST(TextBox, ChangeOnEveryDifferentTextOnly)
{
    Form f;
    QSignalSpy changes(f.box, &TextBox::Change);
    f.box->SetText("abc");
    EXPECT_EQ(changes.count(), 1);
    f.box->SetText("abc");
    EXPECT_EQ(changes.count(), 1) << "an equal text raises nothing";
    f.box->setFocus();
    // Puts the cursor behind "abc" with nothing selected, so the two keys append. One Change from
    // SetText and two from the keys make three.
    f.box->end(false);
    QTest::keyClicks(f.box, "de");
    EXPECT_EQ(changes.count(), 3) << "one Change per typed key";
    EXPECT_EQ(f.box->Text(), "abcde");
}

TEST(TextBox, KeyDownReportsCodeAndShiftWithoutConsumingTheKey)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int code, shift;
    };
    // Shift is expected as 1, Ctrl as 2 and Alt as 4. Return and the keypad's Enter share code 13,
    // and the keypad modifier adds nothing to the shift value.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, 13, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, 13, 0},
        {Qt::Key_Return, Qt::ShiftModifier, 13, 1},
        {Qt::Key_Return, Qt::ControlModifier, 13, 2},
        {Qt::Key_Return, Qt::AltModifier, 13, 4},
        {Qt::Key_A, Qt::NoModifier, 65, 0},
        {Qt::Key_Escape, Qt::NoModifier, 27, 0},
        {Qt::Key_Down, Qt::NoModifier, 40, 0},
    };
    Form f;
    f.box->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::pair<int, int>> seen;
        // QTest::keyClick with a modifier also presses the modifier key by itself. Those extra
        // reports are filtered out so that each case sees just its own key.
        auto conn = QObject::connect(f.box, &TextBox::KeyDown, [&](int code, int shift) {
            if (code != 16 && code != 17 && code != 18) seen.emplace_back(code, shift);
        });
        QSignalSpy returns(f.box, &QLineEdit::returnPressed);
        QTest::keyClick(f.box, c.key, c.mods);
        // The handler holds a reference to this round's vector. Left connected, it would write to
        // a destroyed one on the next key.
        QObject::disconnect(conn);
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{c.code, c.shift}}));
        // Alt+Return is left out: for it the test claims only the reported code and shift value,
        // not that returnPressed follows.
        if (c.code == 13 && c.mods != Qt::AltModifier) {
            EXPECT_EQ(returns.count(), 1) << "Enter still reaches the box";
        }
    }
    // The box is shared by all cases, so its text is the sum of them: only the plain A key adds a
    // character.
    EXPECT_EQ(f.box->Text(), "a") << "typed keys still reach the box";
}

TEST(TextBox, LostFocusWheneverFocusMovesToAnotherControl)
{
    Form f;
    QSignalSpy lost(f.box, &TextBox::LostFocus);
    f.box->setFocus();
    f.other->setFocus();
    EXPECT_EQ(lost.count(), 1) << "nothing typed, still reported";
    // Focus goes back to the box before each new way of leaving it. Gaining focus must not count
    // as a loss, so the total rises by one per departure: by code, by Tab, by mouse.
    f.box->setFocus();
    QTest::keyClick(f.box, Qt::Key_Tab);
    EXPECT_EQ(lost.count(), 2);
    EXPECT_TRUE(f.other->hasFocus());
    f.box->setFocus();
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, f.RowCenter(0));
    EXPECT_EQ(lost.count(), 3);
}

TEST(TextBox, TypedLengthIsLimitedButTextSetByCodeIsKeptWhole)
{
    Form f;
    f.box->SetTypedMaxLength(5);
    f.box->setFocus();
    QTest::keyClicks(f.box, "1234567");
    EXPECT_EQ(f.box->Text(), "12345");
    const QString longText(300, QChar('x'));
    // The limit of 5 still holds here, yet text set by code passes it. The 300 characters are
    // neither cut now nor when Backspace removes one, which leaves 299.
    f.box->SetText(longText);
    EXPECT_EQ(f.box->Text(), longText);
    f.box->end(false);
    QTest::keyClick(f.box, Qt::Key_Backspace);
    EXPECT_EQ(f.box->Text().size(), 299) << "a long text can still be shortened";
}

TEST(TextBox, APasteThatDoesNotFitKeepsWhatTypingWouldHaveLetIn)
{
    struct Case {
        QString before;
        int cursor, selected;  // cursor, then that many characters selected after it
        QString pasted, after;
        int cursorAfter;
    };
    // With a limit of 5, the room is 5 minus what remains after the selection is removed. "ab"
    // leaves room for 3, so "WXYZ" enters as "WXY" at position 1 and the cursor ends at 4. "abcde"
    // with two selected keeps 3 and takes "WX". After "abc" there is room for 2 units, "d" and
    // half of the emoji, so only "d" goes in.
    const Case cases[] = {
        {"", 0, 0, "1234567", "12345", 5},
        {"ab", 1, 0, "WXYZ", "aWXYb", 4},
        {"abcde", 1, 2, "WXYZ", "aWXde", 3},
        {"abc", 3, 0, QString::fromUtf16(u"d\U0001F600e"), "abcd", 4},  // not half an emoji
        {"abcde", 5, 0, "x", "abcde", 5},                                   // full: refused
        {"abcdefgh", 8, 0, "x", "abcdefgh", 8},  // longer by code: no more room
    };
    Form f;
    // Set once for all cases. SetText is not bound by it, which is how the last case can start
    // with eight characters.
    f.box->SetTypedMaxLength(5);
    f.box->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString() + " + " + c.pasted.toStdString());
        f.box->SetText(c.before);
        f.box->setCursorPosition(c.cursor);
        // Selects forward from the cursor, so the paste replaces the characters after that
        // position.
        if (c.selected) f.box->cursorForward(true, c.selected);
        QApplication::clipboard()->setText(c.pasted);
        // Created after SetText, so only the paste is counted. Replacing a selection must raise a
        // single Change, and a refused paste none.
        QSignalSpy changes(f.box, &TextBox::Change);
        QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f.box->Text(), c.after);
        EXPECT_EQ(f.box->cursorPosition(), c.cursorAfter);
        EXPECT_EQ(changes.count(), c.after == c.before ? 0 : 1);
    }
}

TEST(TextBox, APasteUpToTheEditableLengthKeepsTheTextEditable)
{
    // Seven short of the limit: pasting 7 characters lands exactly on EditableLength, which is
    // still editable, and pasting 8 is one too many. The paste goes in at position 10, between the
    // a's, so a wrong position or a lost tail would show in the text.
    const QString before(TextBox::EditableLength - 7, QChar('a'));
    const int at = 10;
    Form f;
    f.box->setFocus();
    for (const int pasted : {7, 8}) {
        SCOPED_TRACE(pasted);
        const QString paste(pasted, QChar('p'));
        const QString after = before.left(at) + paste + before.mid(at);
        const bool tooLong = after.size() > TextBox::EditableLength;
        f.box->SetText(before);
        f.box->setCursorPosition(at);
        QApplication::clipboard()->setText(paste);
        QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f.box->Text(), after);
        EXPECT_EQ(f.box->ShowsPart(), tooLong);
        EXPECT_EQ(f.box->isReadOnly(), tooLong);
        // The longer text is read-only and only partly shown, so the cursor and Backspace checks
        // below apply just to the text that fits.
        if (tooLong) continue;
        EXPECT_EQ(f.box->cursorPosition(), at + pasted) << "the cursor stays after the paste";
        QTest::keyClick(f.box, Qt::Key_Backspace);
        // Backspace takes the last pasted character: six of the seven p's remain and the text
        // around them is untouched.
        EXPECT_EQ(f.box->Text(), before.left(at) + paste.left(pasted - 1) + before.mid(at));
    }
}

TEST(TextBox, ATooLongTextIsShownInPartReadOnlyAndKeptWhole)
{
    Form f;
    // The end differs from the long run of p's, so a text that lost its tail could not compare
    // equal to this one.
    const QString path = QStringLiteral("/") + QString(2'500'000, QChar('p')) + QStringLiteral(" tail.wav");
    QStringList stored;
    QObject::connect(f.box, &TextBox::Change, [&] { stored << f.box->Text(); });
    f.box->SetText(path);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0], path) << "Change reports the whole text";
    EXPECT_EQ(f.box->text(), path.left(TextBox::ShownLength)) << "only the start is laid out";
    EXPECT_TRUE(f.box->ShowsPart());
    EXPECT_TRUE(f.box->isReadOnly());
    EXPECT_TRUE(f.box->accessibleDescription().contains("Too long to edit")) << "the box says why";
    f.box->SetText(path);
    EXPECT_EQ(stored.size(), 1) << "an equal text raises nothing";

    // Edits at the end of the shown part would land in the middle of the
    // text, or take its rest along: none is taken.
    const std::vector<std::pair<const char*, std::function<void()>>> partial = {
        {"End, type", [&] { f.box->end(false); QTest::keyClicks(f.box, "x"); }},
        {"End, Delete", [&] { f.box->end(false); QTest::keyClick(f.box, Qt::Key_Delete); }},
        {"End, Backspace", [&] { f.box->end(false); QTest::keyClick(f.box, Qt::Key_Backspace); }},
        {"End, Ctrl+Backspace", [&] { f.box->end(false); QTest::keyClick(f.box, Qt::Key_Backspace, Qt::ControlModifier); }},
        {"last character selected, type", [&] { f.box->end(false); f.box->cursorBackward(true); QTest::keyClicks(f.box, "y"); }},
        {"all but the first selected, Delete", [&] { f.box->setSelection(1, 5000); QTest::keyClick(f.box, Qt::Key_Delete); }},
        {"all but the first selected, Ctrl+X", [&] { f.box->setSelection(1, 5000); QTest::keyClick(f.box, Qt::Key_X, Qt::ControlModifier); }},
        {"Ctrl+V", [&] { QApplication::clipboard()->setText("pasted"); QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier); }},
        {"Ctrl+Z", [&] { QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier); }},
    };
    f.box->setFocus();
    // The edits run one after another on the same box, and each must leave both the whole text and
    // the shown part as they were. Cursor and selection carry over, so an entry sets its own where
    // it depends on them; the order is free as long as no entry selects everything.
    for (const auto& [what, edit] : partial) {
        SCOPED_TRACE(what);
        edit();
        EXPECT_EQ(f.box->Text(), path);
        EXPECT_EQ(f.box->text(), path.left(TextBox::ShownLength));
    }
    EXPECT_EQ(stored.size(), 1);

    // With everything selected an edit acts on the whole text.
    QTest::keyClick(f.box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), path) << "Copy copies it whole";
    // Emptied so that the text found after the menu's Copy can't be left over from Ctrl+C.
    QApplication::clipboard()->clear();
    // Queued before the event is sent because it has to run while the menu is open. The clipboard
    // is read right after sendEvent returns, so the test counts on the box running the menu's own
    // event loop inside that call, where this timer fires.
    QTimer::singleShot(0, [] {
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        // Matched by its beginning, since Qt can append the shortcut to an action's text.
        const auto copy = std::find_if(actions.begin(), actions.end(),
                                       [](QAction* a) { return a->text().startsWith("&Copy"); });
        ASSERT_NE(copy, actions.end());
        (*copy)->trigger();
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, f.box->rect().center(), f.box->mapToGlobal(f.box->rect().center()));
    QApplication::sendEvent(f.box, &menuEvent);
    EXPECT_EQ(QApplication::clipboard()->text(), path) << "so does the menu's Copy";
    // Everything is still selected from Ctrl+A, so "n" replaces the whole text and the other two
    // letters follow it. The box must then be an ordinary editable one again, with its description
    // gone.
    QTest::keyClicks(f.box, "new");
    EXPECT_EQ(f.box->Text(), "new");
    EXPECT_FALSE(f.box->ShowsPart());
    EXPECT_FALSE(f.box->isReadOnly());
    EXPECT_EQ(f.box->accessibleDescription(), "");
    // The three typed letters may be undone together or one by one, so undo is repeated up to
    // three times and stops as soon as the path is back. A further undo could step past it.
    for (int i = 0; i < 3 && f.box->Text() != path; ++i) QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), path) << "undo brings the whole text back";
    EXPECT_TRUE(f.box->ShowsPart());

    QTest::keyClick(f.box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.box, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), path) << "Cut takes it whole";
    f.box->SetText("ab");
    f.box->setCursorPosition(1);
    QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), "a" + path + "b") << "a paste that makes the text too long is kept whole";
    EXPECT_TRUE(f.box->ShowsPart());
    // Undo has to work although the paste has just made the box read-only; otherwise the user
    // could not get back to "ab".
    QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), "ab");
    QTest::keyClick(f.box, Qt::Key_End);
    QTest::keyClicks(f.box, "c");
    EXPECT_EQ(f.box->Text(), "abc");

    f.box->SetTypedMaxLength(5);
    f.box->SetText(path);
    // With the whole text selected nothing of it remains after the paste, so the full room of five
    // is free and "1234567" enters as "12345".
    f.box->selectAll();
    QApplication::clipboard()->setText("1234567");
    QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), "12345") << "a replacing paste keeps what typing would let in";
    f.box->SetTypedMaxLength(0);

    f.box->SetText(path);
    // Selects just the shown part, from its start to its end. That counts as selecting everything,
    // so Delete empties the whole text and not only what is visible.
    f.box->home(false);
    f.box->end(true);
    QTest::keyClick(f.box, Qt::Key_Delete);
    EXPECT_EQ(f.box->Text(), "") << "Home, Shift+End selects it all";
}

TEST(TextBox, AllOfAShownPartSelectedOffersTheWholeTextAsPrimarySelection)
{
    if (!QApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "no primary selection on this platform";
    Form f;
    // Three characters over the editable length, so the box shows only a part. The "end" lies
    // outside that part and appears in the primary selection only if the whole text is offered.
    const QString text = QString(TextBox::EditableLength, QChar('d')) + QStringLiteral("end");
    f.box->SetText(text);
    f.box->setFocus();
    QTest::keyClick(f.box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), text);
    // Drops the full selection first; Shift+Right then selects one character, and only that one
    // may be offered.
    f.box->home(false);
    QTest::keyClick(f.box, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), "d") << "a part of it is what it is";
}

TEST(TextBox, AShownPartNeverEndsInsideACharacter)
{
    const qsizetype n = TextBox::ShownLength;
    const QString pad(TextBox::EditableLength, QChar('a'));
    struct Case {
        const char* what;
        QString at;  // placed so that it starts at n - 1
        qsizetype shown;
    };
    // The piece starts at n - 1, the last place that can be shown. A pair, or a letter with its
    // accent, also fills place n, so it is left out whole and n - 1 units show. In "ee" with two
    // accents the first e stands alone and the accented one starts at n, so a cut at n splits
    // nothing. The Hebrew letters are one unit each.
    const Case cases[] = {
        {"a surrogate pair", QString::fromUtf16(u"\U0001F600"), n - 1},
        {"a letter and its combining accent", QString::fromUtf16(u"e\u0301"), n - 1},
        {"a letter and two accents", QString::fromUtf16(u"ee\u0301\u0323"), n},
        {"right-to-left letters", QString::fromUtf16(u"\u05D0\u05D1\u05D2"), n},
    };
    Form f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The padding behind the piece is as long as the editable limit, so each text is over it
        // and shown in part.
        const QString t = pad.left(n - 1) + c.at + pad;
        f.box->SetText(t);
        EXPECT_EQ(f.box->text(), t.left(c.shown));
        EXPECT_EQ(f.box->Text(), t);
        f.list->Clear();
        f.list->AddItem(t.left(ListBox::ShownLength - 1) + c.at + pad);
        // The list has its own shown length but follows the same rule. The expected size is
        // carried over from the text box: n - 1 becomes ListBox::ShownLength - 1, and n becomes
        // ListBox::ShownLength.
        EXPECT_EQ(f.list->item(0)->text().size(), c.shown - TextBox::ShownLength + ListBox::ShownLength);
    }
}

// The two type options of one frame, one above the other.
struct OptionFrame {
    // Without the move both buttons would lie at the frame's top left corner and cover each other.
    // Being lower also makes b the target of the Down key.
    OptionFrame() { b->move(0, 40); }
    // Declared first, because the buttons take it as parent and opts then refers to both buttons.
    // On destruction opts goes first, and the frame deletes the buttons last.
    QWidget frame;
    OptionButton* a = new OptionButton("Wave", &frame);
    OptionButton* b = new OptionButton("Sequencer", &frame);
    OptionArray opts{*a, *b};
};

TEST(OptionArray, BothCanBeOffAndOnlyTurningOnClicks)
{
    OptionFrame f;
    auto& [frame, a, b, opts] = f;
    std::vector<int> clicks;
    // The group is captured under a new name because opts is a structured binding, which C++17
    // does not let a lambda capture directly.
    QObject::connect(&opts, &OptionArray::Click, [&, &group = opts](int i) {
        clicks.push_back(i);
        EXPECT_TRUE(group.Value(i)) << "Click comes after the member is on";
        // 1 - i is the other of the two members: 0 gives 1 and 1 gives 0. It must already be off
        // when Click arrives.
        EXPECT_FALSE(group.Value(1 - i));
    });
    frame.show();
    ASSERT_TRUE(testsupport::WaitForWindowExposed(&frame, 5000));

    EXPECT_FALSE(opts.Value(0));
    EXPECT_FALSE(opts.Value(1));
    opts.SetValue(0, true);
    // Turning member 1 on also turns member 0 off, and that side effect raises no Click of its
    // own.
    opts.SetValue(1, true);
    EXPECT_EQ(clicks, (std::vector<int>{0, 1}));
    EXPECT_FALSE(opts.Value(0));
    opts.SetValue(1, true);
    EXPECT_EQ(clicks.size(), 2u) << "already on: no event";
    opts.SetValue(1, false);
    EXPECT_FALSE(opts.Value(0));
    EXPECT_FALSE(opts.Value(1)) << "both off";
    EXPECT_EQ(clicks.size(), 2u) << "turning off raises nothing";

    // Aims near the left edge, where a radio button draws its indicator.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(8, a->height() / 2));
    EXPECT_TRUE(opts.Value(0));
    EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0})) << "a user's click acts as setting True";
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(8, a->height() / 2));
    EXPECT_TRUE(opts.Value(0)) << "clicking the member that is on keeps it on";
    EXPECT_EQ(clicks.size(), 3u);
}

TEST(OptionArray, ReadAsRadioButtonsInEveryStateAndArrowsMoveTheCheck)
{
    OptionFrame f;
    auto& [frame, a, b, opts] = f;
    std::vector<int> clicks;
    QObject::connect(&opts, &OptionArray::Click, [&](int i) { clicks.push_back(i); });
    frame.show();
    ASSERT_TRUE(testsupport::WaitForWindowActive(&frame, 5000));

    // A screen reader must hear option buttons of one group, also when both
    // are off (Qt reports a non-exclusive radio button as a check box).
    auto roles = [&, &wave = a, &seq = b] {
        return std::vector<QAccessible::Role>{QAccessible::queryAccessibleInterface(wave)->role(),
                                              QAccessible::queryAccessibleInterface(seq)->role()};
    };
    const std::vector<QAccessible::Role> radios{QAccessible::RadioButton, QAccessible::RadioButton};
    EXPECT_EQ(roles(), radios) << "both off at the start";
    opts.SetValue(0, true);
    EXPECT_EQ(roles(), radios) << "one on";
    opts.SetValue(0, false);
    EXPECT_FALSE(opts.Value(0));
    EXPECT_FALSE(opts.Value(1));
    EXPECT_EQ(roles(), radios) << "turned off again";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(a)->state().checkable);

    // Arrow keys move the check within the frame, as a user's click does.
    opts.SetValue(0, true);
    // Setting member 0 has just recorded a Click; it is dropped so that the list holds only what
    // the arrow key causes.
    clicks.clear();
    a->setFocus();
    QTest::keyClick(a, Qt::Key_Down);
    EXPECT_TRUE(b->hasFocus());
    EXPECT_TRUE(opts.Value(1));
    EXPECT_FALSE(opts.Value(0));
    EXPECT_EQ(clicks, (std::vector<int>{1}));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(b)->state().checked);
    // Having had the focus, neither takes the other's tab stop away.
    EXPECT_TRUE(a->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
}

TEST(CommandButton, ClickByMouseKeyAndAccessKey)
{
    Form f;
    QSignalSpy clicks(f.button, &platform::CommandButton::Click);
    QTest::mouseClick(f.button, Qt::LeftButton);
    f.button->setFocus();
    QTest::keyClick(f.button, Qt::Key_Space);
    // The ampersand in "&Go" makes G the access key. Mouse, Space and Alt+G must add one Click
    // each, three in all.
    QTest::keyClick(f.window.windowHandle(), Qt::Key_G, Qt::AltModifier);  // through the shortcut map
    // An access key animates the press, then clicks.
    EXPECT_TRUE(testsupport::WaitFor([&] { return clicks.count() == 3; }, 2000));
}

TEST(CommandButton, EnterPressesOnlyTheFocusedButton)
{
    Form f;
    // Not in the layout, only a child of the window, which deletes it. A child added to a window
    // already on screen stays hidden until shown, and a hidden button could not take the focus.
    auto* second = new platform::CommandButton("Other", &f.window);
    second->show();
    int go = 0;
    int other = 0;
    QObject::connect(f.button, &platform::CommandButton::Click, [&] { ++go; });
    QObject::connect(second, &platform::CommandButton::Click, [&] { ++other; });

    // No default button: Enter in a text box presses none.
    f.box->setFocus();
    QTest::keyClick(f.box, Qt::Key_Return);
    QTest::keyClick(f.box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(go + other, 0);
    EXPECT_FALSE(f.button->isDefault() || f.button->autoDefault());

    f.button->setFocus();
    QTest::keyClick(f.button, Qt::Key_Return);
    EXPECT_EQ(go, 1) << "Return";
    QTest::keyClick(f.button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(go, 2) << "keypad Enter";
    // A held key repeats its press; the button is pressed once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    // Built by hand because the last argument, which marks the event as an auto-repeat, can't be
    // given through keyClick.
    QApplication::sendEvent(f.button, &repeat);
    EXPECT_EQ(go, 2) << "auto-repeat";
    QTest::keyClick(f.button, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(go, 2) << "Ctrl+Return is no press";
    EXPECT_EQ(other, 0);
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(go, 2);
}

// The message box as the real shell shows it, read while it is open.
struct ShownBox {
    QString title, text;
    QStringList buttons;
    // Starts as an icon the test does not expect, so a box that was never read can't pass the
    // NoIcon check.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QSize size;
    QFont font;
};

// What the box showed; a box that never came (or stays) is closed once a
// hang guard passes, so that MsgBox cannot hold the suite, and the test fails.
ShownBox ShowMsgBox(const QString& text)
{
    // MsgBox blocks until the box is closed, so the reading is done by a timer that fires inside
    // the box's own event loop. It must be running before the call. Each tick looks for a visible
    // message box and, until one is found or the deadline passes, simply waits for the next tick.
    ShownBox seen;
    QTimer poll;
    testsupport::Deadline deadline(15000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible()) {
            if (deadline.Passed()) {
                poll.stop();
                ADD_FAILURE() << "no message box showed";
                if (modal) modal->close();
            }
            return;
        }
        poll.stop();
        // Everything is copied out while the box is open, so that the result does not depend on
        // the box once MsgBox has returned.
        seen = {box->windowTitle(), box->text(), {}, box->icon(), box->size(), box->font()};
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        // Closes the box, which lets the MsgBox call below return.
        box->accept();
    });
    poll.start(10);
    platform::QtShell().MsgBox(text);
    return seen;
}

TEST(Shell, MessageBoxIsWideEnoughForItsTitleAndOtherwiseUnchanged)
{
    const ShownBox shortBox = ShowMsgBox(QStringLiteral("error LoadSuoni"));
    EXPECT_EQ(shortBox.title, "Sounds Setting");
    EXPECT_EQ(shortBox.text, "error LoadSuoni");
    EXPECT_EQ(shortBox.buttons, QStringList{"OK"});
    EXPECT_EQ(shortBox.icon, QMessageBox::NoIcon);
    // A title bar sets the title in bold between an icon and a few buttons.
    QFont bold = shortBox.font;
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The margin of five line heights grows with the font. For example, a title 120 px wide in a
    // font 16 px high needs a box of at least 200 px.
    EXPECT_GE(shortBox.size.width(), fm.horizontalAdvance(shortBox.title) + 5 * fm.height())
        << "title " << fm.horizontalAdvance(shortBox.title) << " px";

    // An empty text, as a drive error outside the table gives, gets the same
    // width; a long one still widens and wraps the box, up to the screen.
    const ShownBox empty = ShowMsgBox(QString());
    // Equal widths show that for short texts the title decides the width and not the message.
    EXPECT_EQ(empty.size.width(), shortBox.size.width());
    const ShownBox longBox = ShowMsgBox(QString(40, QChar('w')).repeated(3));
    EXPECT_GT(longBox.size.width(), shortBox.size.width());
    EXPECT_LE(longBox.size.width(), QGuiApplication::primaryScreen()->availableGeometry().width());
}

TEST(Twips, FifteenTwipsToALogicalPixel)
{
    // The second argument is dots per inch, and an inch has 1440 twips, so the result is twips *
    // dpi / 1440. At 96 dpi that is a division by 15: 8010 gives 534 and 255 gives 17. At 192 dpi
    // a pixel is 7.5 twips, so 1440 gives 192.
    EXPECT_EQ(platform::TwipsToPixels(1440, 96), 96);
    EXPECT_EQ(platform::TwipsToPixels(8010, 96), 534);
    EXPECT_EQ(platform::TwipsToPixels(255, 96), 17);
    EXPECT_EQ(platform::TwipsToPixels(1440, 192), 192);
}

}  // namespace
