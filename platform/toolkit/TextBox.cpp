#include "platform/toolkit/TextBox.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>

#include <algorithm>
#include <limits>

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
        const qsizetype limit = std::max<qsizetype>(max_, box_->shownBefore_.size());
        const qsizetype excess = input.size() - limit;
        if (excess <= 0) return Acceptable;
        // The inserted text ends at the cursor.
        qsizetype from = std::max<qsizetype>(0, pos - excess);
        if (from > 0 && input[from - 1].isHighSurrogate()) --from;  // never half a character
        input.remove(from, pos - from);
        pos = static_cast<int>(from);
        if (input.size() > limit || input == box_->shownBefore_) return Invalid;  // nothing fits
        return Acceptable;
    }

private:
    TextBox* box_;
    int max_;
};

TextBox::TextBox(QWidget* parent) : QLineEdit(parent)
{
    // No length limit: Qt's default of 32767 would cut long texts set by code.
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textChanged, this, &TextBox::OnTextChanged);
    // Emitted before an edit clears the selection, so it still holds the
    // selection that the edit replaces when textChanged arrives.
    connect(this, &QLineEdit::selectionChanged, this, [this] {
        selStart_ = hasSelectedText() ? selectionStart() : 0;
        selEnd_ = hasSelectedText() ? selectionEnd() : 0;
    });
}

namespace {

// Where a text's shown part ends: never inside a surrogate pair.
qsizetype ShownEnd(const QString& t)
{
    if (t.size() <= TextBox::ShownLength) return t.size();
    qsizetype end = TextBox::ShownLength;
    if (t[end - 1].isHighSurrogate()) --end;
    return end;
}

}  // namespace

void TextBox::SetText(const QString& t)
{
    if (t == whole_) return;
    const qsizetype shown = ShownEnd(t);
    whole_ = t;
    base_ = shown < t.size() ? t : QString();
    restFrom_ = shown;
    droppedBase_.clear();
    {
        settingByCode_ = true;
        // The shown part shares t's characters; a cut one is copied, but
        // never more than ShownLength of them.
        setText(shown < t.size() ? t.left(shown) : t);
        settingByCode_ = false;
    }
    shownBefore_ = text();
    selStart_ = selEnd_ = 0;
    emit Change();
}

void TextBox::OnTextChanged()
{
    if (settingByCode_) return;  // SetText reports its own change
    const QString shown = text();
    const bool hadRest = !base_.isEmpty();
    const bool endRemoved = shown.isEmpty() || (selEnd_ > selStart_ && selEnd_ == shownBefore_.size());
    if (hadRest && endRemoved) {
        droppedBase_ = base_;
        droppedFrom_ = restFrom_;
        shownWithRest_ = shownBefore_;
        shownWithoutRest_ = shown;
        base_.clear();
    } else if (!droppedBase_.isEmpty() && !hadRest) {
        if (shown == shownWithRest_) {
            base_ = droppedBase_;  // undo
            restFrom_ = droppedFrom_;
        } else {
            shownWithoutRest_ = shown;  // typed on; undo takes all of it back at once
        }
    } else if (!droppedBase_.isEmpty() && hadRest && shown == shownWithoutRest_) {
        base_.clear();  // redo
    }
    if (base_.isEmpty()) {
        whole_ = shown;
    } else {
        const QStringView rest = QStringView(base_).mid(restFrom_);
        whole_.clear();  // not a copy of the old text when reserving
        whole_.reserve(shown.size() + rest.size());
        whole_.append(shown).append(rest);
    }
    shownBefore_ = shown;
    emit Change();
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
