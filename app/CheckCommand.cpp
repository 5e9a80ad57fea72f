/*
 * Tells for each table slot whether its file will sound, as text, tab-separated lines or JSON, and
 * gives the exit status to match. RunCheck loads the table read only, asks PlayabilityChecks once
 * for each distinct pair of path and kind, and sits in the event loop until the outstanding
 * answers are in. Only then does it build one SlotVerdict a slot, hand them to FormatVerdicts,
 * write the bytes and return CheckStatus. FormatVerdicts and CheckStatus need nothing but the
 * verdicts.
 */
#include "app/CheckCommand.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "app/CommandLine.h"
#include "app/TableFile.h"
#include "platform/mci/PlayabilityChecks.h"
#include "table/TabellaSuoni.h"

namespace app {

using platform::AudioFileKind;
using platform::Playability;

namespace {

// A word for scripts that stays when the verdict's wording changes.
QString Status(Playability result)
{
    // A value added to Playability falls to the default and reads as "silent"; CheckStatus
    // likewise counts it as a failure until it is told otherwise.
    switch (result) {
    case Playability::Plays: return QStringLiteral("plays");
    case Playability::NoFile: return QStringLiteral("no-file");
    case Playability::Unknown:
    case Playability::Checking: return QStringLiteral("not-known");
    default: return QStringLiteral("silent");
    }
}

// The kind as scripts read it: its files' extension.
QString KindWord(AudioFileKind kind)
{
    return QLatin1String(platform::Kind(kind).extension);
}

// The type as the window's options show it, and a code of no kind as well.
QString TypeText(std::int16_t type)
{
    // KindOfCode gives null for a code of no kind; the number is then shown as well, since the
    // option's name alone would not tell such codes apart.
    if (const platform::SoundKind* k = platform::KindOfCode(type)) return QLatin1String(k->option);
    return QStringLiteral("%1 (type %2)").arg(QLatin1String(platform::Kind(platform::OtherCodesKind).option)).arg(type);
}

// Control characters as escapes, so that every slot stays one line.
QString Escaped(const QString& text, bool tsv)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\t': out += QStringLiteral("\\t"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        // Doubled in tsv so that a reader can undo the escapes: a typed backslash and t come out
        // as \\t, a real tab as \t. In text the backslash stays single, and the quote is escaped
        // instead because the path stands between quotes there.
        case '\\': out += tsv ? QStringLiteral("\\\\") : QStringLiteral("\\"); break;
        case '"': out += tsv ? QStringLiteral("\"") : QStringLiteral("\\\""); break;
        default:
            // Two hex digits, zero filled: 0x07 becomes \x07 and DEL becomes \x7f.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

}  // namespace

QByteArray FormatVerdicts(const std::vector<SlotVerdict>& verdicts, Format format)
{
    if (format == Format::Json) {
        QJsonArray all;
        for (const SlotVerdict& s : verdicts) {
            const AudioFileKind kind = platform::KindOfType(s.type);
            // Path and description go in raw, as QJsonDocument does the escaping. QJsonObject
            // sorts its keys, so "description" is printed first whatever the order here.
            all.append(QJsonObject{{QStringLiteral("slot"), s.slot},
                                   {QStringLiteral("verdict"), platform::PlayabilityVerdict(s.result, kind)},
                                   {QStringLiteral("status"), Status(s.result)},
                                   {QStringLiteral("type"), s.type},
                                   {QStringLiteral("kind"), KindWord(kind)},
                                   {QStringLiteral("path"), s.path},
                                   {QStringLiteral("description"), s.description}});
        }
        return QJsonDocument(all).toJson(QJsonDocument::Indented);
    }
    QString out;
    if (format == Format::Tsv) {
        for (const SlotVerdict& s : verdicts) {
            const AudioFileKind kind = platform::KindOfType(s.type);
            // Scripts read these columns by position and there is no header line, so a new column
            // belongs at the end. Only path and description come from the table as free text,
            // hence only they are escaped.
            out += QStringList{QString::number(s.slot),
                               platform::PlayabilityVerdict(s.result, kind),
                               Status(s.result),
                               QString::number(s.type),
                               KindWord(kind),
                               Escaped(s.path, true),
                               Escaped(s.description, true)}
                       .join(QLatin1Char('\t')) +
                   QLatin1Char('\n');
        }
        return out.toUtf8();
    }
    // Text: columns as wide as their widest entry; the path quoted, so that a
    // space at either end shows.
    qsizetype verdictWidth = 0, typeWidth = 0;
    // A first pass for the widths, which must measure the same strings the second pass prints.
    // With no verdicts both stay 0 and the output is empty.
    for (const SlotVerdict& s : verdicts) {
        verdictWidth =
            std::max(verdictWidth, platform::PlayabilityVerdict(s.result, platform::KindOfType(s.type)).size());
        typeWidth = std::max(typeWidth, TypeText(s.type).size());
    }
    for (const SlotVerdict& s : verdicts) {
        // A negative width pads on the right, a positive one on the left, so slot 5 prints as "
        // 5". Path and description share one arg() call: in separate calls a path holding "%5"
        // would have the description put into it.
        out += QStringLiteral("%1  %2  %3  \"%4\"  %5")
                   .arg(s.slot, 2)
                   .arg(platform::PlayabilityVerdict(s.result, platform::KindOfType(s.type)), -int(verdictWidth))
                   .arg(TypeText(s.type), -int(typeWidth))
                   .arg(Escaped(s.path, false), Escaped(s.description, false)) +
               QLatin1Char('\n');
    }
    return out.toUtf8();
}

int CheckStatus(const std::vector<SlotVerdict>& verdicts)
{
    // An empty slot is no failure, but an answer that did not come is. No verdicts at all give 0.
    for (const SlotVerdict& s : verdicts)
        if (s.result != Playability::Plays && s.result != Playability::NoFile) return 1;
    return 0;
}

int RunCheck(const Options& options)
{
    ReadTable read = ReadTableReadOnly(options);
    // The reason is already on standard error. The loader's own status is passed on, so that an
    // unreadable table (3) differs from a silent slot (1).
    if (!read.loaded) return read.status;
    const table::TabellaSuoni& t = *read.loaded;

    // The marks' own checks, in their helpers, with their patience: a file
    // that does not answer in time is not known, and the command goes on.
    using Key = std::pair<QString, AudioFileKind>;
    platform::PlayabilityChecks checks;
    // Slots with the same path and kind share one question and one answer; the same path under two
    // kinds is asked twice. A key moves from `waiting` to `answers` and is never in both.
    std::map<Key, Playability> answers;
    std::set<Key> waiting;
    QObject::connect(&checks, &platform::PlayabilityChecks::Answered,
                     [&](const QString& path, AudioFileKind kind, Playability result) {
                         if (waiting.erase({path, kind}) == 0) return;  // a late second answer
                         answers[{path, kind}] = result;
                         if (waiting.empty()) QCoreApplication::quit();
                     });
    // Slots count from 1 and index the table's arrays directly, so there is no shift by one here
    // or in the loop below.
    for (int k = 1; k <= table::TabellaSuoni::SlotCount; ++k) {
        const Key key{t.FileSuoni[static_cast<std::size_t>(k)],
                      platform::KindOfType(t.TipoSuoni[static_cast<std::size_t>(k)])};
        if (answers.count(key) || waiting.count(key)) continue;
        // The key enters `waiting` only after Ask has returned Checking. An Answered sent from
        // inside Ask would find no key there and be dropped, so answers must arrive later, from
        // the event loop.
        const Playability now = checks.Ask(key.first, key.second);
        if (now == Playability::Checking)
            waiting.insert(key);
        else
            answers[key] = now;
    }
    // Entered only with something outstanding: the handler's quit() on the last answer is what
    // ends the loop, and with nothing to wait for it would never come.
    if (!waiting.empty()) QCoreApplication::exec();

    std::vector<SlotVerdict> verdicts;
    for (int k = 1; k <= table::TabellaSuoni::SlotCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const Key key{t.FileSuoni[i], platform::KindOfType(t.TipoSuoni[i])};
        // at() throws on a missing key. Each slot's key has its answer by now, either straight
        // from Ask or stored by the handler before it quit the loop.
        verdicts.push_back({k, answers.at(key), t.TipoSuoni[i], t.FileSuoni[i], t.DescrSuoni[i]});
    }
    const QByteArray text = FormatVerdicts(verdicts, options.format);
    // stdout is buffered, so a full disk or a closed pipe may show only at the flush; both calls
    // are tested, or a cut-off list could end with status 0.
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) !=
            static_cast<std::size_t>(text.size()) ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "sounds-setting: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return CheckStatus(verdicts);
}

}  // namespace app
