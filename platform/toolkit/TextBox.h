#pragma once

#include <QLineEdit>

#include <optional>

class QAction;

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
// paint: a 10 MB text costs seconds per paint, and the cursor blinks. A text
// longer than EditableLength is kept whole but shown read-only, cut to its
// first ShownLength characters, with a mark at the box's end that says so.
// Only edits of the whole text are taken there: with all of it selected,
// typing, pasting, Delete, Backspace and Cut replace the whole text, and Copy
// (and the X primary selection) copies it whole. Ctrl+Z just after such a replacement brings the text back.
// Editing the shown part alone could not be told apart from editing the
// text's start, so it is not offered. An edit that makes a text longer than
// EditableLength (a paste, a drop) switches the box to this state.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString Text() const { return whole_; }
    void SetText(const QString& t);
    static constexpr qsizetype EditableLength = 32767;
    static constexpr qsizetype ShownLength = 1000;
    // True while the text is too long to edit and only its start is shown.
    bool ShowsPart() const { return whole_.size() > EditableLength; }
    // Limits what the user types; text set by code is kept whole.
    // 0 means no limit.
    void SetTypedMaxLength(int n);

signals:
    void Change();
    void KeyDown(int keyCode, int shift);
    void LostFocus();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    class TypedLengthValidator;
    TypedLengthValidator* validator_ = nullptr;
    void OnTextChanged();
    void Show(const QString& t);
    void ShowPartMark(bool shown);
    void ReplaceByUser(const QString& t);
    bool AllSelected() const;
    void CopyWhole() const;
    void OfferWholeSelection() const;
    QString Typed(const QString& t) const;

    bool settingByCode_ = false;
    QString whole_;                     // all of the text; the shown one while it is editable
    std::optional<QString> undoWhole_;  // the text before the user replaced it whole
    QAction* partMark_ = nullptr;
};

// Maps a Qt key to the toolkit's key code (Enter 13, A-Z 65-90, ...);
// 0 when the key has no code.
int KeyCodeOf(int qtKey);
int ShiftStateOf(Qt::KeyboardModifiers m);

}  // namespace platform
