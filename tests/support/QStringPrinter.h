#pragma once

#include <QString>

#include <ostream>

// Readable failures for Qt strings: whole when short, else the length and
// the start, so a multi-megabyte text does not flood the log.
inline void PrintTo(const QString& s, std::ostream* os)
{
    constexpr qsizetype kWhole = 200;
    if (s.size() <= kWhole) {
        *os << '"' << s.toStdString() << '"';
        return;
    }
    *os << s.size() << " chars \"" << s.left(40).toStdString() << "...\"";
}
