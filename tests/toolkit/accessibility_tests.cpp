// What screen readers and keyboard users meet in the toolkit's controls.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/DirList.h"
#include "platform/toolkit/DriveList.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/TextBoxAccessible.h"
#include "platform/toolkit/Volumes.h"
#include "tests/support/EventLoop.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TempDir.h"

namespace platform {
inline void PrintTo(const TextSpan& s, std::ostream* os) { *os << "[" << s.start << ", " << s.end << ")"; }
}  // namespace platform

namespace {

using platform::TextBox;
using platform::TextSpan;
using B = QAccessible::TextBoundaryType;

// Runs `f` on a worker thread; a hang fails the suite instead of stalling it.
template <class F>
auto WithinHangGuard(F f)
{
    auto answer = std::async(std::launch::async, f);
    testsupport::Deadline deadline(20000);
    while (answer.wait_for(deadline.Left()) != std::future_status::ready && !deadline.Passed()) {
    }
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer: the boundary walk does not end";
        std::fflush(nullptr);
        std::_Exit(1);  // the worker cannot be stopped
    }
    return answer.get();
}

const QString kEmoji = QStringLiteral("a\U0001F44D\U0001F3FDb");  // a, thumbs up + skin tone (4 units), b
const QString kHebrew = QStringLiteral("\u05E4\u05E2\u05DE\u05D5\u05DF \u05D3\u05DC\u05EA");  // two words

TEST(TextSpan, PiecesScreenReadersExpect)
{
    enum Which { At, Before, After };
    struct Case {
        QString text;
        B boundary;
        Which which;
        int offset;
        TextSpan want;
    };
    const Case cases[] = {
        // A word runs to the next word's start; at the end, the last word.
        {"Door bell", QAccessible::WordBoundary, At, 0, {0, 5}},
        {"Door bell", QAccessible::WordBoundary, At, 4, {0, 5}},
        {"Door bell", QAccessible::WordBoundary, At, 5, {5, 9}},
        {"Door bell", QAccessible::WordBoundary, At, 9, {5, 9}},
        {"Door bell", QAccessible::WordBoundary, At, -1, {5, 9}},
        // What comes before the first word is a piece of its own.
        {"/a b.wav", QAccessible::WordBoundary, At, 0, {0, 1}},
        {"/a b.wav", QAccessible::WordBoundary, At, 1, {1, 3}},
        {"/a b.wav", QAccessible::WordBoundary, At, 3, {3, 4}},
        {"/a b.wav", QAccessible::WordBoundary, At, 4, {4, 5}},
        {"/a b.wav", QAccessible::WordBoundary, At, 8, {5, 8}},
        {"//", QAccessible::WordBoundary, At, 2, {0, 2}},
        {kHebrew, QAccessible::WordBoundary, At, 0, {0, 6}},
        {kHebrew, QAccessible::WordBoundary, At, 9, {6, 9}},
        {"One. Two.", QAccessible::SentenceBoundary, At, 0, {0, 5}},
        {"One. Two.", QAccessible::SentenceBoundary, At, 9, {5, 9}},
        // A character is a whole grapheme, also from inside a surrogate pair.
        {"Door bell", QAccessible::CharBoundary, At, 8, {8, 9}},
        {"Door bell", QAccessible::CharBoundary, At, 9, {9, 9}},
        {kEmoji, QAccessible::CharBoundary, At, 1, {1, 5}},
        {kEmoji, QAccessible::CharBoundary, At, 2, {1, 5}},
        {kEmoji, QAccessible::CharBoundary, At, 5, {5, 6}},
        // One line, one paragraph.
        {"Door bell", QAccessible::LineBoundary, At, 9, {0, 9}},
        {"Door bell", QAccessible::ParagraphBoundary, At, 3, {0, 9}},
        {"", QAccessible::WordBoundary, At, 0, {0, 0}},
        {"", QAccessible::CharBoundary, At, 0, {0, 0}},
        // Outside the text.
        {"Door bell", QAccessible::WordBoundary, At, 10, {-1, -1}},
        {"", QAccessible::LineBoundary, At, 1, {-1, -1}},
        {"Door bell", QAccessible::WordBoundary, Before, 5, {0, 5}},
        {"Door bell", QAccessible::WordBoundary, Before, 3, {0, 0}},
        {"Door bell", QAccessible::CharBoundary, Before, 9, {8, 9}},
        {"Door bell", QAccessible::WordBoundary, After, 0, {5, 9}},
        {"Door bell", QAccessible::WordBoundary, After, 5, {9, 9}},
        {"Door bell", QAccessible::CharBoundary, After, 9, {9, 9}},
        {"Door bell", QAccessible::LineBoundary, Before, 4, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.toStdString() << " boundary " << c.boundary << " kind "
                                        << c.which << " offset " << c.offset);
        const TextSpan got = WithinHangGuard([&] {
            switch (c.which) {
            case Before: return platform::TextSpanBefore(c.text, c.offset, c.boundary);
            case After: return platform::TextSpanAfter(c.text, c.offset, c.boundary);
            default: return platform::TextSpanAt(c.text, c.offset, c.boundary);
            }
        });
        EXPECT_EQ(got, c.want);
    }
}

TEST(TextSpan, EveryOffsetOfAMixedTextLiesInOnePieceAndPiecesTileTheText)
{
    // Words, runs of punctuation, paths, emoji, right-to-left script, and
    // sentence ends, repeated.
    const QString unit = QStringLiteral("/a b.wav  --  Door bell! ") + kEmoji + QStringLiteral(" ") + kHebrew +
                         QStringLiteral(". ...x");
    const auto repeated = [&](qsizetype size) {
        QString t;
        while (t.size() < size) t += unit;
        t.truncate(size);
        return t;
    };
    const QString text = repeated(4000);
    const QString longest = repeated(TextBox::EditableLength);
    const int n = static_cast<int>(text.size());
    for (B b : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                QAccessible::LineBoundary}) {
        SCOPED_TRACE(b);
        // Walk the pieces from the start, as a reader moving right does.
        int at = 0;
        int pieces = 0;
        const bool ok = WithinHangGuard([&] {
            while (at < n) {
                const TextSpan s = platform::TextSpanAt(text, at, b);
                if (s.start != at || s.end <= at) return false;
                if (platform::TextSpanAfter(text, at, b).start != s.end) return false;
                at = s.end;
                ++pieces;
            }
            return true;
        });
        EXPECT_TRUE(ok) << "the pieces do not follow each other at offset " << at;
        EXPECT_EQ(at, n);
        if (b == QAccessible::WordBoundary) {
            EXPECT_GT(pieces, 500);
        }
        // In the longest editable text, an offset inside a piece answers
        // that piece, and the end the last one.
        const int m = static_cast<int>(longest.size());
        for (int o : {1, 2, 3, m / 2, m - 2, m - 1}) {
            const TextSpan s = WithinHangGuard([&] { return platform::TextSpanAt(longest, o, b); });
            EXPECT_TRUE(s.start <= o && o < s.end) << "offset " << o << " answers [" << s.start << ", " << s.end << ")";
        }
        const TextSpan end = platform::TextSpanAt(longest, m, b);
        EXPECT_EQ(end.end, m);
        EXPECT_EQ(end.start == m, b == QAccessible::CharBoundary) << "only a character is empty at the end";
    }
}

QAccessibleInterface* Iface(QObject* o)
{
    platform::InstallAccessibility();
    return QAccessible::queryAccessibleInterface(o);
}

struct BoxForm {
    BoxForm()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box = new TextBox);
        layout->addWidget(other = new TextBox);
        layout->addWidget(button = new platform::CommandButton("&Go"));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(testsupport::WaitForWindowActive(&window, 5000));
        box->setFocus();
    }
    QWidget window;
    TextBox* box;
    TextBox* other;
    platform::CommandButton* button;
};

TEST(TextBoxAccessible, ReadsAndEditsWhatTheBoxShows)
{
    BoxForm f;
    f.box->SetTypedMaxLength(10);
    f.box->SetText("Door bell");
    QAccessibleInterface* a = Iface(f.box);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->characterCount(), 9);
    int s = 0, e = 0;
    EXPECT_EQ(t->textAtOffset(9, QAccessible::WordBoundary, &s, &e), "bell");
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(5, 9));
    f.box->selectAll();
    t->selection(0, &s, &e);
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, 9)) << "all of it selected, to its last character";
    EXPECT_EQ(t->text(s, e), "Door bell");
    EXPECT_TRUE(a->state().editable);
    // One run of attributes holds the whole text: screen readers read a text
    // by its runs, and empty ones lost the last character ("Door bel").
    t->attributes(8, &s, &e);
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, 9));

    // An edit through the interface is the user's: Change, and the typed limit.
    QSignalSpy changes(f.box, &TextBox::Change);
    a->editableTextInterface()->replaceText(5, 9, "chime and more");
    EXPECT_EQ(f.box->Text(), "Door chime") << "typing would have let in no more";
    EXPECT_EQ(changes.count(), 1);
    a->setText(QAccessible::Value, "Bell");
    EXPECT_EQ(f.box->Text(), "Bell");
    EXPECT_EQ(changes.count(), 2);

    // Each character's place maps back to it.
    f.box->SetText("Door bell");
    for (int i = 0; i < 9; ++i) {
        const QRect r = t->characterRect(i);
        EXPECT_TRUE(QRect(f.box->mapToGlobal(QPoint(0, 0)), f.box->size()).contains(r.center())) << i;
        EXPECT_EQ(t->offsetAtPoint(r.center()), i);
    }
}

// A reader speaks the word piece the caret moved over: each piece must end
// where a word forward (Ctrl+Right) stops and begin where a word back
// (Ctrl+Left) stops, from every offset.
TEST(TextBoxAccessible, WordPiecesBeginAndEndWhereTheBoxsWordMovesStop)
{
    BoxForm f;
    QAccessibleTextInterface* t = Iface(f.box)->textInterface();
    ASSERT_NE(t, nullptr);
    const QString texts[] = {
        "Door bell", "/srv/sounds/data/ding.wav", "  lead  and trail  ", "a--b..c", "C:\\snd\\x y.wav",
        "it's 3.5 dB", "x\ty", kHebrew, kEmoji + " ok", "//",
    };
    const auto caretAfter = [&](int from, Qt::Key key) {
        f.box->setCursorPosition(from);
        QTest::keyClick(f.box, key, Qt::ControlModifier);
        return f.box->cursorPosition();
    };
    for (const QString& text : texts) {
        f.box->SetText(text);
        const int n = static_cast<int>(text.size());
        // In a right-to-left text Ctrl+Right moves back, as the words run.
        const Qt::Key forward = text.isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
        const Qt::Key back = text.isRightToLeft() ? Qt::Key_Right : Qt::Key_Left;
        for (int o = 0; o <= n; ++o) {
            SCOPED_TRACE(testing::Message() << '"' << text.toStdString() << "\" at " << o);
            int s = -1, e = -1;
            t->textAtOffset(o, QAccessible::WordBoundary, &s, &e);
            if (o < n) {
                EXPECT_EQ(e, caretAfter(o, forward)) << "the piece at the caret ends where a word forward stops";
                EXPECT_TRUE(s <= o && o < e);
            }
            if (o > 0) {
                t->textAtOffset(o - 1, QAccessible::WordBoundary, &s, &e);
                EXPECT_EQ(s, caretAfter(o, back)) << "the piece before the caret begins where a word back stops";
            }
        }
    }
}

// A mark beside the text is a button of the box's; hidden, a screen reader
// found a nameless "push button" there.
TEST(TextBoxAccessible, AHiddenMarkIsNoChildOfTheBox)
{
    BoxForm f;
    QAccessibleInterface* a = Iface(f.box);
    EXPECT_EQ(a->childCount(), 0);
    QAction* mark = f.box->addAction(QIcon(), QLineEdit::TrailingPosition);
    mark->setToolTip("No such file");
    QApplication::processEvents();
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->indexOfChild(a->child(0)), 0);
    EXPECT_EQ(a->child(0)->parent()->object(), static_cast<QObject*>(f.box));
    mark->setVisible(false);
    QApplication::processEvents();
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(a->child(0), nullptr);
    mark->setVisible(true);
    QApplication::processEvents();
    EXPECT_EQ(a->childCount(), 1);
}

TEST(TextBoxAccessible, ATooLongTextReadsAsItsShownPartAndTakesNoEdit)
{
    BoxForm f;
    QString huge;
    while (huge.size() < 40000) huge += QStringLiteral("word ");
    f.box->SetText(huge);
    ASSERT_TRUE(f.box->ShowsPart());
    QAccessibleInterface* a = Iface(f.box);
    QAccessibleTextInterface* t = a->textInterface();
    EXPECT_EQ(t->characterCount(), f.box->text().size());
    EXPECT_EQ(t->text(0, -1), huge.left(TextBox::ShownLength));
    int s = 0, e = 0;
    EXPECT_EQ(t->textAtOffset(t->characterCount(), QAccessible::WordBoundary, &s, &e), "word ");
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_FALSE(a->state().editable);
    QSignalSpy changes(f.box, &TextBox::Change);
    a->editableTextInterface()->insertText(0, "x");
    a->editableTextInterface()->deleteText(0, 5);
    a->setText(QAccessible::Value, "short");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.box->Text(), huge);
}

TEST(Accessibility, EachFormIsOneWindowAndAPlainFrameInItAPanel)
{
    QWidget form(nullptr, Qt::Window);
    QWidget dialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    auto* panel = new QFrame(&dialog);
    auto* group = new QGroupBox("Select File", panel);
    auto* plain = new QWidget(group);
    QMessageBox box(QMessageBox::NoIcon, "t", "text", QMessageBox::Ok);
    EXPECT_EQ(Iface(&form)->role(), QAccessible::Window);
    EXPECT_EQ(Iface(&dialog)->role(), QAccessible::Dialog);
    EXPECT_EQ(Iface(panel)->role(), QAccessible::Pane) << "not a window inside the window";
    EXPECT_EQ(Iface(group)->role(), QAccessible::Grouping);
    EXPECT_NE(Iface(plain)->role(), QAccessible::Window);
    EXPECT_EQ(Iface(&box)->role(), QAccessible::AlertMessage);
}

// A screen reader says a group's title as it enters the group; were the
// title also the label of each option in it, it said it twice.
TEST(Accessibility, AGroupIsNamedByItsTitleAndLabelsNoneOfItsControls)
{
    platform::InstallAccessibility();  // before the widgets: Qt keeps the first interface asked
    QWidget form;
    auto* group = new QGroupBox("Sound &Type", &form);
    auto* layout = new QVBoxLayout(group);
    auto* wave = new platform::OptionButton("&Wave");
    auto* sequencer = new platform::OptionButton("Sequencer");
    layout->addWidget(wave);
    layout->addWidget(sequencer);
    platform::OptionArray options(*wave, *sequencer);
    QAccessibleInterface* g = Iface(group);
    EXPECT_EQ(g->role(), QAccessible::Grouping);
    EXPECT_EQ(g->text(QAccessible::Name), "Sound Type");
    EXPECT_TRUE(g->relations(QAccessible::Labelled).isEmpty());
    EXPECT_TRUE(Iface(wave)->relations(QAccessible::Label).isEmpty()) << "the option is labelled by the group";
    EXPECT_EQ(Iface(wave)->text(QAccessible::Name), "Wave");
    EXPECT_EQ(Iface(wave)->role(), QAccessible::RadioButton);
    EXPECT_FALSE(Iface(wave)->state().checked);
    Iface(wave)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(wave->isChecked());
    EXPECT_TRUE(Iface(wave)->state().checked && Iface(wave)->state().checkable);
}

class OneVolume : public platform::VolumeSource {
public:
    std::vector<platform::Volume> List() const override { return {{"/", ""}}; }
};

TEST(Accessibility, TheDriveListHasANameOfItsOwnBesideItsValue)
{
    OneVolume volumes;
    platform::DriveList drives(volumes);
    drives.setAccessibleName("Drive");
    QAccessibleInterface* a = Iface(&drives);
    EXPECT_EQ(a->role(), QAccessible::ComboBox);
    EXPECT_EQ(a->text(QAccessible::Name), "Drive");
    EXPECT_EQ(a->text(QAccessible::Value), "/");
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->child(0)->object(), static_cast<QObject*>(drives.view())) << "the drop-down list";
    EXPECT_EQ(a->indexOfChild(a->child(0)), 0);
    // Screen readers read the chosen drive from the combo box's text.
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text(0, -1), "/");
    int s = 0, e = 0;
    EXPECT_EQ(t->textAtOffset(1, QAccessible::WordBoundary, &s, &e), "/");
}

TEST(TextBox, AnAltKeyNoAccessKeyClaimsTypesNothing)
{
    BoxForm f;
    f.box->SetText("Door bell");
    QSignalSpy changes(f.box, &TextBox::Change);
    QSignalSpy goes(f.button, &platform::CommandButton::Click);
    for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) {
        if (k == Qt::Key_G) continue;  // "&Go"
        for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(Qt::AltModifier), Qt::AltModifier | Qt::ShiftModifier}) {
            f.box->selectAll();
            QTest::keyClick(f.window.windowHandle(), static_cast<Qt::Key>(k), m);
        }
    }
    for (Qt::Key k : {Qt::Key_1, Qt::Key_Space, Qt::Key_Period}) {
        f.box->selectAll();
        QTest::keyClick(f.window.windowHandle(), k, Qt::AltModifier);
    }
    EXPECT_EQ(f.box->Text(), "Door bell");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(goes.count(), 0);

    // The access key still presses its button, and typing still types.
    QTest::keyClick(f.window.windowHandle(), Qt::Key_G, Qt::AltModifier);
    EXPECT_TRUE(testsupport::WaitFor([&] { return goes.count() == 1; }, 2000));
    EXPECT_EQ(f.box->Text(), "Door bell");
    f.box->setFocus();
    f.box->end(false);
    QTest::keyClicks(f.box, "s");
    QTest::keyClick(f.box, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);  // some layouts type with it
    EXPECT_EQ(f.box->Text(), "Door bellsx");
}

}  // namespace

namespace {

class TwoVolumes : public platform::VolumeSource {
public:
    std::vector<platform::Volume> List() const override { return {{"/", ""}, {"/zz", ""}}; }
};

TEST(DriveList, AnAltKeyNoAccessKeyClaimsPicksNoDrive)
{
    TwoVolumes volumes;
    QWidget window;
    auto* drives = new platform::DriveList(volumes, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testsupport::WaitForWindowActive(&window, 5000));
    drives->SetDrive("/zz");
    drives->setFocus();
    QSignalSpy changes(drives, &platform::DriveList::Change);
    QTest::keyClick(window.windowHandle(), Qt::Key_Slash, Qt::AltModifier);
    EXPECT_EQ(drives->Drive(), "/zz");
    EXPECT_EQ(changes.count(), 0);
    QTest::keyClick(window.windowHandle(), Qt::Key_Slash);  // the same key without Alt picks "/"
    EXPECT_EQ(drives->Drive(), "/");
    EXPECT_EQ(changes.count(), 1);
}

// The events the toolkit's widgets give a screen reader, as Qt would hand
// them to its bridge. Qt builds them only while a bridge is on: offscreen
// these cases skip, under X (e2e_toolkit_focus_events) they run.
class FocusEvents : public ::testing::Test {
protected:
    struct Event {
        QAccessible::Event type;
        QObject* object;
        bool objectHasFocus;
    };
    void SetUp() override
    {
        platform::InstallAccessibility();
        if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
            !testsupport::ProcessEventsUntil([] { return QAccessible::isActive(); }, 10000))
            GTEST_SKIP() << "no screen-reader bridge on this platform";
        recording = this;
        previous = QAccessible::installUpdateHandler(&Record);
    }
    void TearDown() override
    {
        if (recording == this) QAccessible::installUpdateHandler(previous);
        recording = nullptr;
    }
    static void Record(QAccessibleEvent* e)
    {
        QObject* o = e->object();
        const bool focus = o && o->isWidgetType() && static_cast<QWidget*>(o)->hasFocus();
        recording->events.push_back({e->type(), o, focus});
    }
    // Focus events of widgets that do not have the keyboard focus.
    std::vector<Event> FalseFocus() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.type == QAccessible::Focus && !e.objectHasFocus) out.push_back(e);
        return out;
    }
    int SelectionsOf(QObject* o) const
    {
        int n = 0;
        for (const Event& e : events)
            if (e.object == o && (e.type == QAccessible::SelectionAdd || e.type == QAccessible::Selection ||
                                  e.type == QAccessible::SelectionWithin))
                ++n;
        return n;
    }

    std::vector<Event> events;
    static inline FocusEvents* recording = nullptr;
    static inline QAccessible::UpdateHandler previous = nullptr;
};

// Enter in a text box refills the list beside it and sets its row: the
// focus stays in the box, and only the box may say it has it.
TEST_F(FocusEvents, AListRefilledAndSetFromCodeLeavesTheFocusWhereItIs)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new TextBox;
    auto* list = new platform::ListBox;
    layout->addWidget(box);
    layout->addWidget(list);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testsupport::WaitForWindowActive(&window, 5000));
    box->setFocus();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return box->hasFocus(); }, 10000));
    for (const char* row : {"Door bell", "Alarm", "Tune"}) list->AddItem(row);
    list->SetListIndex(1);
    events.clear();

    list->Clear();
    for (const char* row : {"Door bell", "Alarm", "Tune"}) list->AddItem(row);
    list->SetListIndex(2);
    list->SetListIndex(0);
    testsupport::ProcessEventsFor(50);  // what the widgets queue
    EXPECT_TRUE(FalseFocus().empty()) << FalseFocus().size() << " focus events of a widget without the focus";
    EXPECT_GT(SelectionsOf(list), 0) << "the new row is told as a selection";
    EXPECT_TRUE(box->hasFocus());
    QAccessibleInterface* row = Iface(list)->tableInterface()->cellAt(0, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->state().selected);

    // With the focus, the list tells its new row as the focus, as before.
    list->setFocus();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return list->hasFocus(); }, 10000));
    events.clear();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->ListIndex(), 1);
    const bool told = std::any_of(events.begin(), events.end(),
                                  [&](const Event& e) { return e.type == QAccessible::Focus && e.object == list; });
    EXPECT_TRUE(told);
}

// Down in the drive list opens the new drive in the directory tree: the
// tree's new row is a selection, and the focus stays on the drive list.
TEST_F(FocusEvents, ADriveChangeLeavesTheFocusOnTheDriveList)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "one" / "sub");
    std::filesystem::create_directories(dir / "two" / "sub");
    class TwoDirs : public platform::VolumeSource {
    public:
        explicit TwoDirs(const testsupport::TempDir& d)
            : one(QString::fromStdString((d / "one").string())), two(QString::fromStdString((d / "two").string()))
        {
        }
        std::vector<platform::Volume> List() const override { return {{one, ""}, {two, ""}}; }
        QString one, two;
    } volumes(dir);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* drives = new platform::DriveList(volumes);
    auto* dirs = new platform::DirList(volumes);
    layout->addWidget(drives);
    layout->addWidget(dirs);
    QObject::connect(drives, &platform::DriveList::Change, dirs, [&] { dirs->SetPath(drives->Drive()); });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testsupport::WaitForWindowActive(&window, 5000));
    drives->SetDrive(volumes.one);
    drives->setFocus();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return drives->hasFocus(); }, 10000));
    testsupport::ProcessEventsFor(50);
    events.clear();

    QTest::keyClick(drives, Qt::Key_Down);
    testsupport::ProcessEventsFor(50);
    ASSERT_EQ(drives->Drive(), volumes.two);
    EXPECT_EQ(dirs->currentItem()->text(0), "two");
    EXPECT_TRUE(FalseFocus().empty()) << FalseFocus().size() << " focus events of a widget without the focus";
    EXPECT_GT(SelectionsOf(dirs), 0) << "the open directory is told as a selection";
    EXPECT_TRUE(drives->hasFocus());
}

}  // namespace
