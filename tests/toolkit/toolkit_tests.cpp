// What the forms rely on from the toolkit adapters, pinned on real Qt widgets.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/toolkit/CommandButton.h"
#include "platform/base/Error.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Twips.h"

namespace {

using platform::ListBox;
using platform::OptionArray;
using platform::OptionButton;
using platform::TextBox;

// A shown, active window with a list, two text boxes and a button.
struct Form {
    Form()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list = new ListBox);
        layout->addWidget(box = new TextBox);
        layout->addWidget(other = new TextBox);
        layout->addWidget(button = new platform::CommandButton("&Go"));
        for (int i = 0; i < 5; ++i) list->AddItem(QStringLiteral("row %1").arg(i));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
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
    QObject::connect(f.list, &ListBox::Click, [&] { seen.push_back(f.list->ListIndex()); });
    f.list->SetListIndex(3);
    EXPECT_EQ(seen, std::vector<int>{3}) << "Click ran inside the set, with the row already selected";
    f.list->SetListIndex(3);
    EXPECT_EQ(seen.size(), 1u) << "the same row again is no change";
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
    QTest::keyClick(f.list, Qt::Key_Down);
    EXPECT_EQ(f.list->ListIndex(), 2);
    // An access key animates the press, then clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 3; }, 2000));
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
        SCOPED_TRACE(c.code);
        std::vector<std::pair<int, int>> seen;
        auto conn = QObject::connect(f.box, &TextBox::KeyDown, [&](int code, int shift) {
            if (code != 16 && code != 17 && code != 18) seen.emplace_back(code, shift);
        });
        QSignalSpy returns(f.box, &QLineEdit::returnPressed);
        QTest::keyClick(f.box, c.key, c.mods);
        QObject::disconnect(conn);
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{c.code, c.shift}}));
        if (c.code == 13 && c.mods != Qt::AltModifier) {
            EXPECT_EQ(returns.count(), 1) << "Enter still reaches the box";
        }
    }
    EXPECT_EQ(f.box->Text(), "a") << "typed keys still reach the box";
}

TEST(TextBox, LostFocusWheneverFocusMovesToAnotherControl)
{
    Form f;
    QSignalSpy lost(f.box, &TextBox::LostFocus);
    f.box->setFocus();
    f.other->setFocus();
    EXPECT_EQ(lost.count(), 1) << "nothing typed, still reported";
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
    f.box->SetText(longText);
    EXPECT_EQ(f.box->Text(), longText);
    f.box->end(false);
    QTest::keyClick(f.box, Qt::Key_Backspace);
    EXPECT_EQ(f.box->Text().size(), 299) << "a long text can still be shortened";
}

TEST(OptionArray, BothCanBeOffAndOnlyTurningOnClicks)
{
    QWidget frame;
    auto* a = new OptionButton("Wave", &frame);
    auto* b = new OptionButton("Sequencer", &frame);
    b->move(0, 40);
    OptionArray opts(*a, *b);
    std::vector<int> clicks;
    QObject::connect(&opts, &OptionArray::Click, [&](int i) {
        clicks.push_back(i);
        EXPECT_TRUE(opts.Value(i)) << "Click comes after the member is on";
        EXPECT_FALSE(opts.Value(1 - i));
    });
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    EXPECT_FALSE(opts.Value(0));
    EXPECT_FALSE(opts.Value(1));
    opts.SetValue(0, true);
    opts.SetValue(1, true);
    EXPECT_EQ(clicks, (std::vector<int>{0, 1}));
    EXPECT_FALSE(opts.Value(0));
    opts.SetValue(1, true);
    EXPECT_EQ(clicks.size(), 2u) << "already on: no event";
    opts.SetValue(1, false);
    EXPECT_FALSE(opts.Value(0));
    EXPECT_FALSE(opts.Value(1)) << "both off";
    EXPECT_EQ(clicks.size(), 2u) << "turning off raises nothing";

    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(8, a->height() / 2));
    EXPECT_TRUE(opts.Value(0));
    EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0})) << "a user's click acts as setting True";
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(8, a->height() / 2));
    EXPECT_TRUE(opts.Value(0)) << "clicking the member that is on keeps it on";
    EXPECT_EQ(clicks.size(), 3u);
}

TEST(OptionArray, ReadAsRadioButtonsInEveryStateAndArrowsMoveTheCheck)
{
    QWidget frame;
    auto* a = new OptionButton("Wave", &frame);
    auto* b = new OptionButton("Sequencer", &frame);
    b->move(0, 40);
    OptionArray opts(*a, *b);
    std::vector<int> clicks;
    QObject::connect(&opts, &OptionArray::Click, [&](int i) { clicks.push_back(i); });
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));

    // A screen reader must hear option buttons of one group, also when both
    // are off (Qt reports a non-exclusive radio button as a check box).
    auto roles = [&] {
        return std::vector<QAccessible::Role>{QAccessible::queryAccessibleInterface(a)->role(),
                                              QAccessible::queryAccessibleInterface(b)->role()};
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
    QTest::keyClick(f.window.windowHandle(), Qt::Key_G, Qt::AltModifier);  // through the shortcut map
    // An access key animates the press, then clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 3; }, 2000));
}

TEST(CommandButton, EnterPressesOnlyTheFocusedButton)
{
    Form f;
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
    QMessageBox::Icon icon = QMessageBox::Warning;
    QSize size;
    QFont font;
};

ShownBox ShowMsgBox(const QString& text)
{
    ShownBox seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        seen = {box->windowTitle(), box->text(), {}, box->icon(), box->size(), box->font()};
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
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
    EXPECT_GE(shortBox.size.width(), fm.horizontalAdvance(shortBox.title) + 5 * fm.height())
        << "title " << fm.horizontalAdvance(shortBox.title) << " px";

    // An empty text, as a drive error outside the table gives, gets the same
    // width; a long one still widens and wraps the box, up to the screen.
    const ShownBox empty = ShowMsgBox(QString());
    EXPECT_EQ(empty.size.width(), shortBox.size.width());
    const ShownBox longBox = ShowMsgBox(QString(40, QChar('w')).repeated(3));
    EXPECT_GT(longBox.size.width(), shortBox.size.width());
    EXPECT_LE(longBox.size.width(), QGuiApplication::primaryScreen()->availableGeometry().width());
}

TEST(Twips, FifteenTwipsToALogicalPixel)
{
    EXPECT_EQ(platform::TwipsToPixels(1440, 96), 96);
    EXPECT_EQ(platform::TwipsToPixels(8010, 96), 534);
    EXPECT_EQ(platform::TwipsToPixels(255, 96), 17);
    EXPECT_EQ(platform::TwipsToPixels(1440, 192), 192);
}

}  // namespace
