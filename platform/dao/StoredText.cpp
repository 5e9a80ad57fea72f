#include "platform/dao/StoredText.h"

#include <QByteArray>
#include <QUtf8StringView>

namespace platform::dao {

namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves undefined map to
// the control characters of the same number, so every byte still has a
// character of its own.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

QString DecodeText(const char* p, int n)
{
    if (QUtf8StringView(p, n).isValidUtf8()) return QString::fromUtf8(p, n);
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        s[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b});
    }
    return s;
}

qsizetype CharCount(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate()) ++n;
    return n;
}

std::optional<qsizetype> DeclaredLength(const char* declared)
{
    if (!declared) return std::nullopt;
    const QByteArray type = QByteArray(declared).trimmed().toUpper();
    const qsizetype open = type.indexOf('(');
    if (open < 0 || !type.endsWith(')')) return std::nullopt;
    const QByteArray name = type.left(open);
    if (!name.contains("CHAR") && !name.contains("TEXT") && !name.contains("CLOB")) return std::nullopt;
    bool ok = false;
    const qlonglong n = type.mid(open + 1, type.size() - open - 2).trimmed().toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return static_cast<qsizetype>(n);
}

}  // namespace platform::dao
