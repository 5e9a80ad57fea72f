/*
 * Converts a stored value to text or to a 16-bit integer through a visitor over the types the
 * value can hold. Null and binary data throw instead of giving a default. Numbers that do not fit
 * 16 bits throw an overflow rather than wrap, and a fraction is refused, not rounded.
 */
#include <cmath>
#include <cstdint>

#include "platform/dao/Database.h"
#include "platform/dao/Sqlite.h"

namespace platform::dao {

namespace {

std::int16_t Fit16(std::int64_t i)
{
    if (i < -32768 || i > 32767) Fail(errnum::Overflow, QStringLiteral("overflow"));
    return static_cast<std::int16_t>(i);
}

// A whole number written as text, as a column without numeric affinity keeps
// it: an optional sign and decimal digits, spaces around them allowed.
std::int16_t WholeNumber16(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
    bool negative = false;
    if (b < e && (text.at(b) == QLatin1Char('-') || text.at(b) == QLatin1Char('+'))) {
        negative = text.at(b) == QLatin1Char('-');
        ++b;
    }
    // Empty text, spaces alone and a lone sign all end here.
    if (b == e) Fail(errnum::TypeMismatch, QStringLiteral("text is not a number"));
    std::int64_t n = 0;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') Fail(errnum::TypeMismatch, QStringLiteral("text is not a number"));
        n = n * 10 + (c - u'0');
        // Tested after each digit, so n stays at or below 327689 however long the text is. 32768
        // must pass here because "-32768" is valid; without the minus, Fit16 refuses it.
        if (n > 32768) Fail(errnum::Overflow, QStringLiteral("overflow"));
    }
    return Fit16(negative ? -n : n);
}

}  // namespace

QString Value::ToText() const
{
    struct V {
        QString operator()(const Null&) const { Fail(errnum::InvalidUseOfNull, QStringLiteral("invalid use of Null")); }
        QString operator()(std::int64_t i) const { return QString::number(i); }
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0.3".
        QString operator()(double d) const { return QString::number(d, 'g', 15); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const Bytes&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("binary data is not text"));
        }
    };
    return std::visit(V{}, v_);
}

std::int16_t Value::ToInt16() const
{
    struct V {
        std::int16_t operator()(const Null&) const { Fail(errnum::InvalidUseOfNull, QStringLiteral("invalid use of Null")); }
        std::int16_t operator()(std::int64_t i) const { return Fit16(i); }
        std::int16_t operator()(double d) const
        {
            // NaN differs from itself and so fails here as a type mismatch, while infinity equals
            // its own truncation and fails the range test below. The cast is undefined outside the
            // range, so both tests come before it.
            if (std::trunc(d) != d) Fail(errnum::TypeMismatch, QStringLiteral("not a whole number"));
            if (!(d >= -32768.0 && d <= 32767.0)) Fail(errnum::Overflow, QStringLiteral("overflow"));
            return static_cast<std::int16_t>(d);
        }
        std::int16_t operator()(const QString& s) const { return WholeNumber16(s); }
        std::int16_t operator()(const Bytes&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("binary data is not a number"));
        }
    };
    return std::visit(V{}, v_);
}

}  // namespace platform::dao
