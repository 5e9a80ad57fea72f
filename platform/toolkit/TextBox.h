#pragma once

#include <QLineEdit>

namespace platform {

// Shift-state bits of KeyDown.
inline constexpr int ShiftMask = 1;
inline constexpr int CtrlMask = 2;
inline constexpr int AltMask = 4;
inline constexpr int KeyReturn = 13;

// A one-line text box without a length limit. Change: the text became
// different, by typing or by SetText. KeyDown(keyCode, shift): a key was
// pressed (Enter is 13); the key is not consumed. LostFocus: the focus moved
// to another control.
//
// Qt lays out and shapes the whole text of a line edit on every set and
// paint, which takes seconds for megabytes. So the box shows at most the
// first ShownLength characters and keeps the rest of a longer text after
// them: typing and deleting work on the shown part, Text() is the shown part
// followed by the rest. An edit that removes a selection reaching the end of
// the shown part (Shift+End Delete, select all and type) or that empties the
// box removes the rest too, as it would in the whole text; undoing it brings
// the rest back.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString Text() const { return whole_; }
    void SetText(const QString& t);
    static constexpr qsizetype ShownLength = 4000;
    // Limits what the user types; text set by code is kept whole.
    // 0 means no limit.
    void SetTypedMaxLength(int n);

signals:
    void Change();
    void KeyDown(int keyCode, int shift);
    void LostFocus();

protected:
    bool event(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    class TypedLengthValidator;
    TypedLengthValidator* validator_ = nullptr;
    void OnTextChanged();

    bool settingByCode_ = false;
    QString whole_;           // the text: the shown part, then the rest of base_
    QString base_;            // the last text set by code, when longer than what is shown
    qsizetype restFrom_ = 0;  // where the rest begins in base_; none when base_ is empty
    QString shownBefore_;     // the shown text before the edit under way
    qsizetype selStart_ = 0;  // the selection before the edit under way
    qsizetype selEnd_ = 0;
    // The rest that an edit removed, and the shown texts just before and
    // after that edit, so that undo and redo restore and remove it again.
    QString droppedBase_;
    qsizetype droppedFrom_ = 0;
    QString shownWithRest_;
    QString shownWithoutRest_;
};

// Maps a Qt key to the toolkit's key code (Enter 13, A-Z 65-90, ...);
// 0 when the key has no code.
int KeyCodeOf(int qtKey);
int ShiftStateOf(Qt::KeyboardModifiers m);

}  // namespace platform
