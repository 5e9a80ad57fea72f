/*
 * Gives assistive technology a line edit's text, caret, selection, on-screen geometry, child
 * widgets and edits. The free functions work on plain strings: they split a text into pieces and
 * answer with half-open spans, where a negative start marks an offset outside the text. The text
 * queries of the class read the box's current text on each call and pass it to those functions.
 * Geometry questions share one measured copy of the line, kept until the box changes. Edits first
 * select or place the caret and then use the box's own insert or delete, so its validator still
 * has its say.
 */
#include "platform/toolkit/TextBoxAccessible.h"

#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// A one-line box has no smaller unit for lines, paragraphs or no boundary at all, so each of these
// means the whole text.
bool IsWholeText(QAccessible::TextBoundaryType b)
{
    return b != QAccessible::CharBoundary && b != QAccessible::WordBoundary && b != QAccessible::SentenceBoundary;
}

// Where the word pieces of a non-empty `text` begin: where the line edit's
// Ctrl+Right puts the caret, from 0 on. A reader's word moves then say
// exactly what the caret passed over, also in a path, where a word
// boundary finder splits at places the caret never stops.
std::vector<int> WordStarts(QStringView text)
{
    // For "one two" the result is 0 and 4: the next stop, 7, is the text's end and begins no
    // piece.
    std::vector<int> starts{0};
    QTextLayout layout(text.toString());
    const int n = static_cast<int>(text.size());
    // nextCursorPosition always moves forward while short of the end.
    for (int p = layout.nextCursorPosition(0, QTextLayout::SkipWords); p > starts.back() && p < n;
         p = layout.nextCursorPosition(p, QTextLayout::SkipWords))
        starts.push_back(p);
    return starts;
}

// Where the pieces of a non-empty `text` begin, ascending, 0 first.
std::vector<int> PieceStarts(QStringView text, QAccessible::TextBoundaryType boundary)
{
    if (boundary == QAccessible::WordBoundary) return WordStarts(text);
    std::vector<int> starts{0};
    // Only sentence and character boundaries get this far, as words left above and TextSpanAt
    // answers whole-text kinds itself. Graphemes keep a letter and its combining accent in one
    // piece.
    const QTextBoundaryFinder::BoundaryType kind =
        boundary == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence : QTextBoundaryFinder::Grapheme;
    QTextBoundaryFinder finder(kind, text);
    const qsizetype n = text.size();
    // toNextBoundary moves forward on every call and gives -1 past the end,
    // so this walks the text once.
    for (qsizetype p = finder.toNextBoundary(); p > starts.back() && p < n; p = finder.toNextBoundary())
        starts.push_back(static_cast<int>(p));
    return starts;
}

// The piece of a non-empty text around 0 <= offset < text.size().
TextSpan PieceAt(QStringView text, int offset, QAccessible::TextBoundaryType boundary)
{
    const std::vector<int> starts = PieceStarts(text, boundary);
    // The first start beyond offset ends the piece, and the one before it begins it. That one
    // exists because starts holds 0 and offset is not negative. With starts 0 and 4 in 7
    // characters, offset 3 gives {0, 4} and offset 5 gives {4, 7}.
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    return {*(next - 1), next == starts.end() ? static_cast<int>(text.size()) : *next};
}

}  // namespace

TextSpan TextSpanAt(const QString& text, int offset, QAccessible::TextBoundaryType boundary)
{
    const int n = static_cast<int>(text.size());
    // -1 stands for the end of the text.
    if (offset == -1) offset = n;
    if (offset < 0 || offset > n) return {};
    if (n == 0) return {0, 0};
    if (IsWholeText(boundary)) return {0, n};
    if (boundary != QAccessible::CharBoundary) return PieceAt(text, std::min(offset, n - 1), boundary);  // at the end, the last piece
    // No character begins at the end. The empty span lets TextSpanBefore step back to the last
    // character and characterRect report nothing.
    if (offset == n) return {n, n};
    // A character depends on the characters beside it only: reading a long
    // text character by character must not analyse all of it at each step.
    constexpr int Context = 64;
    // At offset 1000 of a long text the window is 936 to 1064 and the offset inside it 64; a local
    // piece {64, 65} becomes {1000, 1001} once from is added back.
    const int from = std::max(0, offset - Context);
    const TextSpan local = PieceAt(QStringView(text).mid(from, std::min(n, offset + Context) - from), offset - from, boundary);
    return {local.start + from, local.end + from};
}

// Steps back from the piece around offset: in "one two", offset 5 lies in the word {4, 7}, so
// position 3 is looked up and gives {0, 4}. In the first piece the answer is the empty span at 0.
TextSpan TextSpanBefore(const QString& text, int offset, QAccessible::TextBoundaryType boundary)
{
    const TextSpan at = TextSpanAt(text, offset, boundary);
    if (at.start <= 0) return at.start < 0 ? at : TextSpan{0, 0};
    return TextSpanAt(text, at.start - 1, boundary);
}

TextSpan TextSpanAfter(const QString& text, int offset, QAccessible::TextBoundaryType boundary)
{
    const TextSpan at = TextSpanAt(text, offset, boundary);
    const int n = static_cast<int>(text.size());
    if (at.start < 0) return at;
    // Without this check a word or sentence query in the last piece would get that same piece
    // again, because TextSpanAt maps the end to it.
    if (at.end >= n) return {n, n};
    return TextSpanAt(text, at.end, boundary);
}

// An end of -1 means the text's end, and a negative start counts as 0. An empty or reversed range
// gives an empty string, and mid() cuts off an end beyond the text.
QString TextBetween(const QString& text, int startOffset, int endOffset)
{
    if (endOffset == -1) endOffset = static_cast<int>(text.size());
    startOffset = std::max(startOffset, 0);
    if (startOffset >= endOffset) return {};
    return text.mid(startOffset, endOffset - startOffset);
}

QString TextPiece(const QString& text, const TextSpan& span, int* startOffset, int* endOffset)
{
    *startOffset = span.start;
    *endOffset = span.end;
    return span.start < 0 ? QString() : text.mid(span.start, span.end - span.start);
}

// The role stays EditableText for a read-only box too; state() tells the two apart.
TextBoxAccessible::TextBoxAccessible(QLineEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

QLineEdit* TextBoxAccessible::box() const { return static_cast<QLineEdit*>(widget()); }

QString TextBoxAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value && !box()->text().isEmpty()) return box()->text();
    return QAccessibleWidget::text(t);
}

void TextBoxAccessible::setText(QAccessible::Text t, const QString& text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    // A line edit takes insert() from code even when read-only, so the refusal must be made here.
    // A TextBox showing only the start of a long text is read-only, and an insert would make that
    // shown part its whole text.
    if (box()->isReadOnly()) return;
    // Unlike QLineEdit::setText, replacing a selection is validated and keeps the undo history.
    box()->selectAll();
    box()->insert(text);
}

QAccessible::State TextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    if (box()->isReadOnly())
        s.readOnly = true;
    else
        s.editable = true;
    s.selectableText = true;
    return s;
}

void* TextBoxAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The caller gets a bare void pointer, so each cast must pick the right base: the interfaces
    // lie at different addresses within the object.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// childCount, child and indexOfChild all use this list, so their indexes agree as long as no child
// is shown or hidden in between. isVisibleTo(box) ignores whether the box itself is on screen.
QList<QWidget*> TextBoxAccessible::ShownChildren() const
{
    QList<QWidget*> shown;
    for (QObject* o : box()->children())
        if (o->isWidgetType() && !static_cast<QWidget*>(o)->isWindow() && static_cast<QWidget*>(o)->isVisibleTo(box()))
            shown.append(static_cast<QWidget*>(o));
    return shown;
}

int TextBoxAccessible::childCount() const { return static_cast<int>(ShownChildren().size()); }

QAccessibleInterface* TextBoxAccessible::child(int index) const
{
    const QList<QWidget*> shown = ShownChildren();
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
}

int TextBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(ShownChildren().indexOf(static_cast<QWidget*>(child->object())));
}

void TextBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !box()->hasSelectedText()) return;
    *startOffset = box()->selectionStart();
    *endOffset = box()->selectionEnd();
}

int TextBoxAccessible::selectionCount() const { return box()->hasSelectedText() ? 1 : 0; }

// A line edit has a single selection, so adding one replaces it.
void TextBoxAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void TextBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0) box()->deselect();
}

void TextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0) return;
    const int n = characterCount();
    startOffset = std::clamp(startOffset, 0, n);
    endOffset = std::clamp(endOffset, 0, n);
    // A reversed range gives a negative length, which selects backwards: 5 to 2 becomes start 5,
    // length -3, with the caret at 2.
    box()->setSelection(startOffset, endOffset - startOffset);
}

int TextBoxAccessible::cursorPosition() const { return box()->cursorPosition(); }

void TextBoxAccessible::setCursorPosition(int position) { box()->setCursorPosition(position); }

QString TextBoxAccessible::text(int startOffset, int endOffset) const
{
    return TextBetween(box()->text(), startOffset, endOffset);
}

QString TextBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    const QString t = box()->text();
    return TextPiece(t, TextSpanBefore(t, offset, boundaryType), startOffset, endOffset);
}

QString TextBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    const QString t = box()->text();
    return TextPiece(t, TextSpanAfter(t, offset, boundaryType), startOffset, endOffset);
}

QString TextBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const
{
    const QString t = box()->text();
    return TextPiece(t, TextSpanAt(t, offset, boundaryType), startOffset, endOffset);
}

int TextBoxAccessible::characterCount() const { return static_cast<int>(box()->text().size()); }

const TextBoxAccessible::Geometry& TextBoxAccessible::Shown() const
{
    // Measured once per text, font, caret and width. A reader asks a text's
    // extents one character at a time, and each measure walks the whole line:
    // a 32,767-character text took seconds per question.
    QLineEdit* b = box();
    const QString t = b->text();
    // The key holds the text's address and length, not its characters. The caret belongs to it
    // because the box scrolls to follow the caret.
    const Geometry::Key key{t.constData(), t.size(), b->cursorPosition(), b->width(), b->font()};
    if (!geometry_ || !(geometry_->key == key)) {
        auto g = std::make_unique<Geometry>();
        g->key = key;
        g->text = t;  // keeps constData() valid while the key holds it
        g->layout = std::make_unique<QTextLayout>(t, b->font());
        g->layout->beginLayout();
        g->line = g->layout->createLine();
        // Wide enough to keep the text on one line, as in the box, so that positions differ from
        // the box's by shift alone.
        g->line.setLineWidth(1e7);
        g->layout->endLayout();
        // The caret's rectangle is centred on it and gives the box's scroll.
        const QRect caret = b->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        g->top = caret.top();
        g->height = caret.height();
        // With the caret drawn at 14 in the box and at 214 in the layout, shift is -200, and a
        // character at 250 appears at 50.
        g->shift = caret.left() + caret.width() / 2 - qRound(g->line.cursorToX(b->cursorPosition()));
        // What shows: the caret positions from the box's left edge to its right.
        const QRect inside = b->contentsRect();
        const int left = b->cursorPositionAt(QPoint(inside.left(), inside.center().y()));
        const int right = b->cursorPositionAt(QPoint(inside.right(), inside.center().y()));
        // In right-to-left text the left edge has the higher position.
        g->firstShown = std::min(left, right);
        g->lastShown = std::max(left, right);
        geometry_ = std::move(g);
    }
    return *geometry_;
}

QRect TextBoxAccessible::characterRect(int offset) const
{
    const TextSpan ch = TextSpanAt(box()->text(), offset, QAccessible::CharBoundary);
    if (ch.start < 0 || ch.start == ch.end) return {};
    const Geometry& g = Shown();
    // A character scrolled out of the box has no place on the screen.
    if (ch.end < g.firstShown || ch.start > g.lastShown) return {};
    const int x0 = g.shift + qRound(g.line.cursorToX(ch.start));
    const int x1 = g.shift + qRound(g.line.cursorToX(ch.end));
    // A right-to-left character ends left of its start: 50 and 42 give left 42, width 8. A
    // character without width still gets one pixel.
    const QRect r(std::min(x0, x1), g.top, std::max(1, std::abs(x1 - x0)), g.height);
    return QRect(box()->mapToGlobal(r.topLeft()), r.size());
}

int TextBoxAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = box()->mapFromGlobal(point);
    if (!box()->rect().contains(local) || box()->text().isEmpty()) return -1;
    const Geometry& g = Shown();
    const int at = g.line.xToCursor(local.x() - g.shift, QTextLine::CursorOnCharacter);
    // A point right of the text counts as its last character. The upper limit is at least 0, since
    // an empty text returned above.
    return std::clamp(at, 0, characterCount() - 1);
}

void TextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Moving the caret is what scrolls a line edit. The start comes last, so it is the place kept
    // in view; the caret stays there and any selection is lost.
    box()->setCursorPosition(endIndex);
    box()->setCursorPosition(startIndex);
}

QString TextBoxAccessible::attributes(int /*offset*/, int* startOffset, int* endOffset) const
{
    // One run without attributes: the box has one font and one colour.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TextBoxAccessible::deleteText(int startOffset, int endOffset)
{
    if (box()->isReadOnly()) return;
    setSelection(0, startOffset, endOffset);
    // Without a selection del() would remove the character after the caret, so an empty range must
    // not reach it.
    if (box()->hasSelectedText()) box()->del();
}

void TextBoxAccessible::insertText(int offset, const QString& text)
{
    if (box()->isReadOnly()) return;
    // Placing the caret also drops the selection, which insert() would otherwise replace.
    box()->setCursorPosition(std::clamp(offset, 0, characterCount()));
    box()->insert(text);
}

void TextBoxAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    if (box()->isReadOnly()) return;
    setSelection(0, startOffset, endOffset);
    // An empty range makes this a plain insertion, and an empty text a deletion.
    box()->insert(text);
}

}  // namespace platform
