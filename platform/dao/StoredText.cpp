#include "platform/dao/StoredText.h"

#include <QByteArray>
#include <QUtf8StringView>

#include "platform/base/Windows1252.h"

namespace platform::dao {

QString DecodeText(const char* p, int n)
{
    if (QUtf8StringView(p, n).isValidUtf8()) return QString::fromUtf8(p, n);
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        s[i] = QChar(windows1252::ToChar(static_cast<unsigned char>(p[i])));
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
