#include "platform/toolkit/TextBox.h"

#include <QAction>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <limits>

#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/AltKeys.h"
#include "platform/toolkit/TextCut.h"

namespace platform {

// QLineEdit::setMaxLength also cuts texts set by code; this limits typing only,
// and still lets the user shorten a longer text that code put there. An
// insertion that does not fit (a paste, a drop) keeps its first characters,
// as many as typing would have let in.
class TextBox::TypedLengthValidator : public QValidator {
public:
    TypedLengthValidator(TextBox* box, int max) : QValidator(box), box_(box), max_(max) {}
    State validate(QString& input, int& pos) const override
    {
        if (box_->settingByCode_) return Acceptable;
        // whole_ is still the text before the edit under way.
        const qsizetype limit = std::max<qsizetype>(max_, box_->whole_.size());
        const qsizetype excess = input.size() - limit;
        if (excess <= 0) return Acceptable;
        // The inserted text ends at the cursor.
        qsizetype from = std::max<qsizetype>(0, pos - excess);
        if (from > 0 && input[from - 1].isHighSurrogate()) --from;  // never half a character
        input.remove(from, pos - from);
        pos = static_cast<int>(from);
        if (input.size() > limit || input == box_->whole_) return Invalid;  // nothing fits
        return Acceptable;
    }
    QString Fit(const QString& t) const
    {
        qsizetype n = std::min<qsizetype>(t.size(), max_);
        if (n < t.size() && n > 0 && t[n - 1].isHighSurrogate()) --n;
        return t.left(n);
    }

private:
    TextBox* box_;
    int max_;
};

TextBox::TextBox(QWidget* parent) : QLineEdit(parent)
{
    InstallAccessibility();
    // No length limit: Qt's default of 32767 would cut long texts set by code.
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textChanged, this, &TextBox::OnTextChanged);
}

void TextBox::ShowPartMark(bool shown)
{
    // Made at the first text too long to edit: looking up the style's icon
    // costs milliseconds of every start-up otherwise.
    if (!partMark_) {
        if (!shown) return;
        partMark_ = addAction(style()->standardIcon(QStyle::SP_MessageBoxInformation), QLineEdit::TrailingPosition);
        connect(partMark_, &QAction::triggered, this,
                [this] { QToolTip::showText(mapToGlobal(rect().bottomLeft()), toolTip(), this); });
    }
    partMark_->setVisible(shown);
}

void TextBox::SetText(const QString& t)
{
    if (t == whole_) return;
    undoWhole_.reset();
    Show(t);
    emit Change();
}

void TextBox::Show(const QString& t)
{
    const bool wasPart = ShowsPart();
    whole_ = t;
    const bool part = ShowsPart();
    {
        settingByCode_ = true;
        // The shown part shares t's characters; a cut one is a copy of at
        // most ShownLength of them.
        setText(part ? t.left(ShownCut(t, ShownLength)) : t);
        settingByCode_ = false;
    }
    if (part) {
        const QString note = tr("Too long to edit here: the first %L1 of %L2 characters are shown. "
                                "Select all to replace the whole text or to copy it.")
                                 .arg(text().size())
                                 .arg(t.size());
        setToolTip(note);
        setAccessibleDescription(note);
    } else if (wasPart) {
        setToolTip({});
        setAccessibleDescription({});
    }
    setReadOnly(part);
    ShowPartMark(part);
}

void TextBox::ReplaceByUser(const QString& t)
{
    if (t == whole_) return;
    undoWhole_ = whole_;
    Show(t);
    emit Change();
}

void TextBox::OnTextChanged()
{
    if (settingByCode_) return;  // SetText reports its own change
    const QString shown = text();
    if (shown.size() > EditableLength) {
        // Grown past what can be edited (a paste, a drop): from now on it is
        // shown as a part, and Ctrl+Z gives back the text before.
        undoWhole_ = whole_;
        Show(shown);
    } else {
        whole_ = shown;
    }
    emit Change();
}

QString TextBox::Typed(const QString& t) const { return validator_ ? validator_->Fit(t) : t; }

bool TextBox::AllSelected() const { return hasSelectedText() && selectionLength() == text().size(); }

void TextBox::CopyWhole() const { QGuiApplication::clipboard()->setText(whole_); }

void TextBox::OfferWholeSelection() const
{
    // Qt has just offered the selected shown part as the X primary selection;
    // all of it stands for the whole text, as with Copy.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (ShowsPart() && AllSelected() && clipboard->supportsSelection()) clipboard->setText(whole_, QClipboard::Selection);
}

void TextBox::keyPressEvent(QKeyEvent* e)
{
    if (IsUnclaimedAltKey(*e)) {
        // An Alt key that no control took as its access key: QLineEdit would
        // type its letter.
        e->ignore();
        return;
    }
    if (e->matches(QKeySequence::Undo) && undoWhole_ && !isUndoAvailable()) {
        const QString back = *undoWhole_;
        undoWhole_.reset();
        if (back != whole_) {
            Show(back);
            emit Change();
        }
        return;
    }
    if (ShowsPart() && AllSelected()) {
        const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool typed = !e->text().isEmpty() && e->text().at(0).isPrint() && mods == Qt::NoModifier;
        if (e->matches(QKeySequence::Copy)) {
            CopyWhole();
            return;
        }
        if (e->matches(QKeySequence::Cut)) {
            CopyWhole();
            ReplaceByUser({});
            return;
        }
        if (e->matches(QKeySequence::Paste)) {
            ReplaceByUser(Typed(QGuiApplication::clipboard()->text()));
            return;
        }
        if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) {
            ReplaceByUser({});
            return;
        }
        if (typed) {
            ReplaceByUser(Typed(e->text()));
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
    OfferWholeSelection();
}

void TextBox::mouseReleaseEvent(QMouseEvent* e)
{
    QLineEdit::mouseReleaseEvent(e);
    OfferWholeSelection();
}

void TextBox::contextMenuEvent(QContextMenuEvent* e)
{
    if (!ShowsPart()) {
        QLineEdit::contextMenuEvent(e);
        return;
    }
    // Read-only: the menu of a read-only line edit, with a Copy that copies
    // the whole text when all of it is selected, as Ctrl+C does.
    QMenu menu;
    const auto withKey = [](const QString& label, QKeySequence::StandardKey key) {
        return label + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    };
    QAction* copyAction = menu.addAction(withKey(QLineEdit::tr("&Copy"), QKeySequence::Copy));
    copyAction->setEnabled(hasSelectedText());
    connect(copyAction, &QAction::triggered, this, [this] {
        if (AllSelected())
            CopyWhole();
        else
            copy();
    });
    menu.addSeparator();
    QAction* selectAllAction = menu.addAction(withKey(QLineEdit::tr("Select All"), QKeySequence::SelectAll));
    selectAllAction->setEnabled(!AllSelected());
    connect(selectAllAction, &QAction::triggered, this, [this] {
        selectAll();
        OfferWholeSelection();
    });
    menu.exec(e->globalPos());
}

void TextBox::SetTypedMaxLength(int n)
{
    delete validator_;
    validator_ = n > 0 ? new TypedLengthValidator(this, n) : nullptr;
    setValidator(validator_);
}

bool TextBox::event(QEvent* e)
{
    // Seen here, before QWidget turns Tab into a focus move, so every key is
    // reported; returning to the base class keeps the key unconsumed.
    if (e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const int code = KeyCodeOf(k->key());
        if (code != 0) emit KeyDown(code, ShiftStateOf(k->modifiers()));
    }
    return QLineEdit::event(e);
}

void TextBox::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // A popup (the context menu) or another window taking the focus does not
    // move it to another control of this form.
    if (e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason)
        emit LostFocus();
}

int KeyCodeOf(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 65 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 48 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KeyReturn;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return 190;
    case Qt::Key_Slash: return 191;
    case Qt::Key_QuoteLeft: return 192;
    case Qt::Key_BracketLeft: return 219;
    case Qt::Key_Backslash: return 220;
    case Qt::Key_BracketRight: return 221;
    case Qt::Key_Apostrophe: return 222;
    default: return 0;
    }
}

int ShiftStateOf(Qt::KeyboardModifiers m)
{
    int s = 0;
    if (m & Qt::ShiftModifier) s |= ShiftMask;
    if (m & Qt::ControlModifier) s |= CtrlMask;
    if (m & Qt::AltModifier) s |= AltMask;
    return s;
}

}  // namespace platform
