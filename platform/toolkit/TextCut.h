#pragma once

#include <QString>

namespace platform {

// Where a text shown cut at most `max` characters long may end: never inside
// a character (a surrogate pair, a letter and its combining marks). Only the
// characters around the cut are looked at, so megabyte texts cost nothing.
qsizetype ShownCut(const QString& text, qsizetype max);

}  // namespace platform
