// suoni-init [PATH]: creates an empty sound table file (default suoni.MDB in
// the working directory). With --import JETFILE it holds the records of a
// table of the older tools instead, its paths rewritten by --map. It never
// touches an existing file.
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dao/Database.h"
#include "platform/paths/DiskNames.h"
#include "table/SuoniSchema.h"

namespace {

// Creates a new table file, either empty or filled from a Jet table, and refuses a PATH that is
// already taken. The arguments are read in full first, so a usage error ends the run before any
// file is made. Without --import the schema alone is written straight to PATH. An import passes
// each field through a callback that rewrites the file paths and notes the missing files, while
// the copy grows under a hidden name; it gets its real name as the last step. The missing slots
// are printed only once that has succeeded.
constexpr const char* kUsage =
    "usage: suoni-init [--import JETFILE [--map FROM=TO]...] [PATH]\n"
    "       suoni-init --help | --version\n"
    "Creates PATH (default: suoni.MDB in the working directory) holding the table\n"
    "suoni (DescrSuono text, FileSuono text, TipoSuono 16-bit integer): empty, or\n"
    "with every record of JETFILE's table suoni (a Jet or ACE file of the older\n"
    "tools). An existing PATH is never touched.\n"
    "  --import JETFILE  copy the records of JETFILE's table suoni\n"
    "  --map FROM=TO     in FileSuono, replace the prefix FROM (any letter case,\n"
    "                    \\ or / alike) by TO and turn the backslashes after it\n"
    "                    into slashes; repeatable, the longest FROM that fits wins\n"
    "  --help            show this help\n"
    "  --version         show the version\n"
    "Exit status: 0 done, 1 JETFILE is not a readable Jet table or PATH cannot be\n"
    "created, 2 usage error.\n";

// One --map option. `from` is never empty, since the parser refuses that; `to` may be.
struct Mapping {
    QString from, to;
};

// Returns the exit status 2, so that a caller can report and leave in one statement.
int Usage(const char* problem)
{
    std::fprintf(stderr, "suoni-init: %s\n%s", problem, kUsage);
    return 2;
}

bool IsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// Whether `from` begins `path`, letters in any case and \ and / alike, and
// ends there at a separator or the end.
bool PrefixFits(const QString& path, const QString& from)
{
    // Also keeps path.at(i) below within range.
    if (from.size() > path.size()) return false;
    for (qsizetype i = 0; i < from.size(); ++i) {
        const QChar a = path.at(i), b = from.at(i);
        if (IsSeparator(a) && IsSeparator(b)) continue;
        if (QString(a).compare(QString(b), Qt::CaseInsensitive) != 0) return false;
    }
    // The size test comes first because path.at(from.size()) exists only when `path` is longer.
    // With C:\Suo against C:\Suoni\a.wav the character at index 6 is "n", so the prefix does not
    // fit.
    return from.size() == path.size() || IsSeparator(from.back()) || IsSeparator(path.at(from.size()));
}

// Gives the path with its longest fitting prefix replaced, or the path untouched, backslashes
// included, when none fits. With c:/SUONI=/snd, C:\Suoni\midi\a.mid loses 8 characters, the rest
// becomes /midi/a.mid and the result is /snd/midi/a.mid.
QString Mapped(const QString& path, const std::vector<Mapping>& maps)
{
    const Mapping* best = nullptr;
    // The comparison is strict, so of two fitting prefixes of equal length the one given first
    // wins.
    for (const Mapping& m : maps)
        if (PrefixFits(path, m.from) && (!best || m.from.size() > best->from.size())) best = &m;
    if (!best) return path;
    QString rest = path.mid(best->from.size());
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString to = best->to;
    // These two steps leave one slash at the joint: /snd/ with /a.wav drops one, /snd with a.wav
    // (FROM ended in a separator) gains one. An empty TO gains none, so the rest stands as it is.
    if (to.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/'))) to.chop(1);
    if (!to.isEmpty() && !to.endsWith(QLatin1Char('/')) && !rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        to += QLatin1Char('/');
    return to + rest;
}

bool FileExists(const QString& text)
{
    struct stat st {};
    const QByteArray disk = platform::paths::DiskPath(text, platform::paths::Wanted::File);
    // stat follows links, so a link to a regular file counts as present; a folder does not.
    return ::stat(disk.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv)
{
    QString jetFile;
    bool importing = false;
    std::vector<Mapping> maps;
    std::vector<QString> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // A lone "-" is a path, and so is everything after "--", which lets a PATH begin with a
        // dash.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            paths.push_back(QString::fromLocal8Bit(argv[i]));
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // The flush brings out a failed write, which would otherwise still exit 0.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == "--version") {
            std::fputs("suoni-init " SOUNDS_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == "--import" || a.starts_with("--import=") || a == "--map" || a.starts_with("--map=")) {
            const bool isImport = a.starts_with("--import");
            // The first "=" ends the option's name, so --map=C:\x=/y yields the value C:\x=/y,
            // which is split again below.
            const std::size_t eq = a.find('=');
            QString value;
            if (eq != std::string_view::npos) {
                value = QString::fromLocal8Bit(argv[i] + eq + 1);
            } else {
                if (i + 1 >= argc) return Usage(isImport ? "--import needs a JETFILE" : "--map needs FROM=TO");
                value = QString::fromLocal8Bit(argv[++i]);
            }
            if (isImport) {
                if (importing) return Usage("--import is given once");
                if (value.isEmpty()) return Usage("--import needs a JETFILE");
                importing = true;
                jetFile = value;
            } else {
                const qsizetype at = value.indexOf(QLatin1Char('='));
                // Refuses both a missing "=" (-1) and an empty FROM (0). The split is at the first
                // "=", so TO may contain others.
                if (at <= 0) return Usage("--map takes FROM=TO, FROM not empty");
                maps.push_back({value.left(at), value.mid(at + 1)});
            }
        } else {
            return Usage(("unknown option " + std::string(a)).c_str());
        }
    }
    if (paths.size() > 1) return Usage("too many arguments");
    // Checked after the loop, so --map may come before --import.
    if (!maps.empty() && !importing) return Usage("--map goes with --import");
    const QString path = paths.empty() ? QStringLiteral("suoni.MDB") : paths.front();
    const QString schema = QString::fromLatin1(table::kSuoniSchema);

    if (!importing) {
        try {
            platform::dao::CreateDatabase(path, schema);
        } catch (const platform::Error& e) {
            std::fprintf(stderr, "suoni-init: %s; nothing was changed\n", e.what());
            return 1;
        }
        std::printf("created %s with an empty table suoni\n", path.toLocal8Bit().constData());
        return 0;
    }

    namespace dao = platform::dao;
    long record = 0;  // the record being copied, from 1
    QString firstField;
    // Indexed by slot number from 1; element 0 stays unused.
    std::vector<QString> missing(21);
    const QString kFile = QStringLiteral("FileSuono");
    // Written under a hidden name beside PATH and put there only whole: an
    // import cut short must not leave a table that loads as a complete one.
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as taken. This only spares a useless
    // copy; the link call below decides, should PATH appear meanwhile.
    if (::lstat(path.toUtf8().constData(), &st) == 0 || errno != ENOENT) {
        std::fprintf(stderr, "suoni-init: %s already exists; nothing was changed\n", path.toLocal8Bit().constData());
        return 1;
    }
    const QFileInfo info(path);
    // The same folder as PATH, because neither a hard link nor a rename can cross file systems.
    const QString temp = QStringLiteral("%1/.%2.importing-%3")
                             .arg(info.path(), info.fileName())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    try {
        dao::CopyJetTable(jetFile, QStringLiteral("suoni"), schema, temp,
                          [&](const QString& field, const dao::Value& v) {
                              if (firstField.isEmpty()) firstField = field;
                              // The first field's name coming round again marks the next record,
                              // so the count relies on each record handing over that field once.
                              if (field == firstField) ++record;
                              if (field.compare(kFile, Qt::CaseInsensitive) != 0) return v;
                              const auto* text = std::get_if<QString>(&v.raw());
                              // A value without text, such as a Null, is copied unchanged.
                              if (!text) return v;
                              const QString mapped = Mapped(*text, maps);
                              // Slots 1..20 are what the program loads; a slot with no file
                              // (blank, as the defaults) is not looked for.
                              if (record >= 1 && record <= 20 && !mapped.trimmed().isEmpty() && !FileExists(mapped))
                                  missing[static_cast<std::size_t>(record)] = mapped;
                              return dao::Value(mapped);
                          });
    } catch (const platform::Error& e) {
        // The user never chose the hidden name, so messages show PATH instead.
        const QString why = QString::fromUtf8(e.what()).replace(temp, path);
        std::fprintf(stderr, "suoni-init: %s; nothing was changed\n", why.toLocal8Bit().constData());
        return 1;
    }
    // A second name that never replaces a file; where links cannot be, a
    // rename that does not replace either.
    const QByteArray from = temp.toUtf8(), to = path.toUtf8();
    int rc = ::link(from.constData(), to.constData());
    if (rc != 0 && errno != EEXIST)
        rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // Saved before unlink, which may change errno. After a successful link, unlink removes only
    // the hidden name; after a failure it discards the copy.
    const int e = rc == 0 ? 0 : errno;
    ::unlink(from.constData());
    if (e != 0) {
        if (e == EEXIST)
            std::fprintf(stderr, "suoni-init: %s already exists; nothing was changed\n", to.constData());
        else
            std::fprintf(stderr, "suoni-init: cannot create %s: %s; nothing was changed\n", to.constData(),
                         std::strerror(e));
        return 1;
    }
    // Missing files are only reported: the table is kept and the exit status stays 0.
    for (std::size_t k = 1; k < missing.size(); ++k)
        if (!missing[k].isEmpty())
            std::printf("slot %zu: %s does not exist\n", k, missing[k].toLocal8Bit().constData());
    std::printf("created %s with the %ld records of %s\n", path.toLocal8Bit().constData(), record,
                jetFile.toLocal8Bit().constData());
    return 0;
}
