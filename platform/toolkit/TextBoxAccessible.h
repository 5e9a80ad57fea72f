#pragma once

#include <QAccessibleWidget>
#include <QFont>
#include <QTextLayout>

#include <memory>

class QLineEdit;

namespace platform {

// A span of a text, [start, end), in UTF-16 units as Qt counts them; both -1
// for an offset outside the text.
struct TextSpan {
    int start = -1;
    int end = -1;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The piece of `text` around `offset` for a screen reader's boundary: a
// character (one grapheme), a word from one stop of the line edit's
// Ctrl+Right / Ctrl+Left to the next (a run of letters or of punctuation with
// the spaces after it: "Door bell" reads as "Door " and "bell", "/a.wav" as
// "/", "a", ".", "wav"; spaces before the first word are a piece of their
// own), a sentence, or the whole text for a line, a
// paragraph and no boundary. At offset text.size() a character is empty and
// the others are the last piece; -1 stands for text.size(). Every call ends
// after one pass over the text.
TextSpan TextSpanAt(const QString& text, int offset, QAccessible::TextBoundaryType boundary);
// The piece just before / just after the one at `offset`; empty at the text's
// start / end.
TextSpan TextSpanBefore(const QString& text, int offset, QAccessible::TextBoundaryType boundary);
TextSpan TextSpanAfter(const QString& text, int offset, QAccessible::TextBoundaryType boundary);

// The answers of a text interface over `text`: the part from startOffset to
// endOffset (-1: the end), and a span's piece with its offsets written out.
QString TextBetween(const QString& text, int startOffset, int endOffset);
QString TextPiece(const QString& text, const TextSpan& span, int* startOffset, int* endOffset);

// What a screen reader reads and edits in a one-line text box: the text it
// shows. Qt's own line-edit interface walks text boundaries in a way that
// never ends for some texts and offsets (a word at a text's end, a text that
// starts with "/"), freezing the program; this one answers from TextSpanAt.
class TextBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit TextBoxAccessible(QLineEdit* box);

    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;
    // The box's buttons that show (an action's mark); a hidden one is not
    // there for a screen reader either.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface: edits as the user's, through the
    // box's validator; a read-only box takes none.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    QLineEdit* box() const;
    QList<QWidget*> ShownChildren() const;
    // The shown text laid out as the box lays it out, and where it stands.
    struct Geometry {
        struct Key {
            const QChar* data;
            qsizetype size;
            int cursor;
            int width;
            QFont font;
            bool operator==(const Key&) const = default;
        } key;
        QString text;
        std::unique_ptr<QTextLayout> layout;
        QTextLine line;
        int shift = 0;  // box x = line x + shift
        int top = 0, height = 0;
        int firstShown = 0, lastShown = 0;  // caret positions at the box's edges
    };
    const Geometry& Shown() const;

    mutable std::unique_ptr<Geometry> geometry_;
};

}  // namespace platform
