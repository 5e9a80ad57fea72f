#pragma once

#include <QLineEdit>

namespace platform {

// Shift-state bits of KeyDown.
inline constexpr int ShiftMask = 1;
inline constexpr int CtrlMask = 2;
inline constexpr int AltMask = 4;
inline constexpr int KeyReturn = 13;

// A one-line text box. Change: the text became different, by typing or by
// SetText. KeyDown(keyCode, shift): a key was pressed (Enter is 13); the key
// is not consumed. LostFocus: the focus moved to another control.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString Text() const { return text(); }
    void SetText(const QString& t);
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
    bool settingByCode_ = false;
    QString acceptedText_;  // the text as it stood before the edit being validated
};

// Maps a Qt key to the toolkit's key code (Enter 13, A-Z 65-90, ...);
// 0 when the key has no code.
int KeyCodeOf(int qtKey);
int ShiftStateOf(Qt::KeyboardModifiers m);

}  // namespace platform
