#include "platform/dao/StoredText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/base/Windows1252.h"

namespace platform::dao {

namespace {

// From this length on a text is decoded in one pass that checks as it goes,
// into memory asked for in one go: for megabytes, touching fresh memory page
// by page costs more than the decoding itself.
constexpr int kLongText = 1 << 20;

void Prefault(void* p, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    // Only a hint: an older kernel refuses it, and the pages come as touched.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace

QString DecodeText(const char* p, int n)
{
    if (n >= kLongText) {
        QString s(n, Qt::Uninitialized);  // UTF-8 never needs more UTF-16 units than bytes
        Prefault(s.data(), static_cast<std::size_t>(n) * sizeof(QChar));
        // Stateless: a sequence cut at the end is an error, as in the check
        // below; a leading byte order mark goes, as QString::fromUtf8 drops it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QChar* end = utf8.appendToBuffer(s.data(), QByteArrayView(p, n));
        if (!utf8.hasError()) {
            s.truncate(end - s.constData());
            return s;
        }
        for (int i = 0; i < n; ++i) s[i] = QChar(windows1252::ToChar(static_cast<unsigned char>(p[i])));
        return s;
    }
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
    if (!declared || !std::strchr(declared, '(')) return std::nullopt;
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
