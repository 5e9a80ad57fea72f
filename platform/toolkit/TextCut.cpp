#include "platform/toolkit/TextCut.h"

#include <QTextBoundaryFinder>

namespace platform {

qsizetype ShownCut(const QString& text, qsizetype max)
{
    if (text.size() <= max) return text.size();
    // A character boundary depends on the characters beside it only.
    constexpr qsizetype Context = 32;
    const QStringView around = QStringView(text).left(max + Context);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
    finder.setPosition(max);
    if (finder.isAtBoundary()) return max;
    const qsizetype before = finder.toPreviousBoundary();
    if (before > 0) return before;
    // One character longer than the cut (a letter with hundreds of marks):
    // cut inside it, but never inside a surrogate pair.
    return text[max - 1].isHighSurrogate() ? max - 1 : max;
}

}  // namespace platform
