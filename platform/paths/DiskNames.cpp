#include "platform/paths/DiskNames.h"

#include "platform/base/Windows1252.h"

#include <QList>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>
#include <climits>
#include <vector>

#include <sys/stat.h>

namespace platform::paths {

namespace {

QString Utf8Text(QByteArrayView bytes)
{
    // fromUtf8 drops a leading byte order mark; in a name it is a character.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return utf8(bytes);
}

bool Exists(const QByteArray& path, Wanted wanted)
{
    struct stat st {};
    if (stat(path.constData(), &st) != 0) return false;
    switch (wanted) {
    case Wanted::Directory: return S_ISDIR(st.st_mode);
    case Wanted::File: return !S_ISDIR(st.st_mode);
    case Wanted::Any: break;
    }
    return true;
}

struct Forms {
    QByteArray utf8;
    std::optional<QByteArray> cp1252;
};

// Depth first, UTF-8 before Windows-1252 at each component. Only components
// with two forms branch; `budget` bounds the stats on a tree built to make
// many prefixes exist in both forms.
bool Search(const std::vector<Forms>& parts, std::size_t i, const QByteArray& prefix, bool checked,
            Wanted wanted, int& budget, QByteArray& out)
{
    if (i == parts.size()) {
        if (!checked && (--budget < 0 || !Exists(prefix, wanted))) return false;
        out = prefix;
        return true;
    }
    const QByteArray sep = i == 0 ? QByteArray() : QByteArrayLiteral("/");
    const Forms& f = parts[i];
    if (!f.cp1252) return Search(parts, i + 1, prefix + sep + f.utf8, false, wanted, budget, out);
    // Only the last component is opened; the others are passed through.
    const Wanted here = i + 1 == parts.size() ? wanted : Wanted::Directory;
    for (const QByteArray* form : {&f.utf8, &*f.cp1252}) {
        if (budget <= 0) return false;
        const QByteArray candidate = prefix + sep + *form;
        --budget;
        if (Exists(candidate, here) && Search(parts, i + 1, candidate, true, wanted, budget, out)) return true;
    }
    return false;
}

}  // namespace

QString ShownName(QByteArrayView bytes)
{
    if (QUtf8StringView(bytes).isValidUtf8()) return Utf8Text(bytes);
    QString s(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        s[i] = QChar(windows1252::ToChar(static_cast<unsigned char>(bytes[i])));
    }
    return s;
}

QString ShownPath(QByteArrayView bytes)
{
    // "/" never occurs inside a UTF-8 sequence, so a path that is valid as a
    // whole is valid in every component.
    if (QUtf8StringView(bytes).isValidUtf8()) return Utf8Text(bytes);
    QString s;
    s.reserve(bytes.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = bytes.indexOf('/', start);
        const qsizetype end = slash < 0 ? bytes.size() : slash;
        s += ShownName(bytes.sliced(start, end - start));
        if (slash < 0) break;
        s += QLatin1Char('/');
        start = slash + 1;
    }
    return s;
}

std::optional<QByteArray> Cp1252Bytes(QStringView name)
{
    QByteArray out(name.size(), Qt::Uninitialized);
    bool differs = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const std::optional<unsigned char> b = windows1252::ToByte(name[i].unicode());
        if (!b) return std::nullopt;
        differs = differs || *b >= 0x80;
        out[i] = static_cast<char>(*b);
    }
    if (!differs) return std::nullopt;
    return out;
}

QByteArray DiskPath(const QString& text, Wanted wanted)
{
    QByteArray utf8 = text.toUtf8();
    const bool ascii = std::all_of(utf8.cbegin(), utf8.cend(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || Exists(utf8, wanted)) return utf8;
    // Every spelling has at least a byte per character: a text this long
    // names nothing, and a hostile one must not make the search run deep.
    if (text.size() >= PATH_MAX) return utf8;

    std::vector<Forms> parts;
    for (QStringView part : QStringView(text).split(u'/'))
        parts.push_back(Forms{part.toUtf8(), Cp1252Bytes(part)});
    const auto twoForms = std::count_if(parts.begin(), parts.end(), [](const Forms& f) { return f.cp1252.has_value(); });
    if (twoForms == 0) return utf8;
    // Two stats for each such component find a path that exists in one
    // spelling however deep it lies; the rest bounds the backtracking.
    int budget = 256 + 2 * static_cast<int>(twoForms);
    QByteArray found;
    if (Search(parts, 0, QByteArray(), false, wanted, budget, found)) return found;
    return utf8;
}

}  // namespace platform::paths
