/*
 * Fills a list box with the names of the regular files in one directory that fit a wildcard
 * pattern. The constructor and both setters go through Refill, which turns the stored pattern into
 * a filter, lets ReadEntries apply it to the raw names on disk, then sorts the result and replaces
 * the rows. The read comes before the rows are touched, so a directory that cannot be read leaves
 * the old rows standing.
 */
#include "platform/toolkit/FileList.h"

#include <QFile>

#include <cstring>
#include <vector>

#include <fnmatch.h>

#include "platform/base/Error.h"
#include "platform/toolkit/FsNames.h"

namespace platform {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The pattern, split at ";". "*.ext" is by far the common case and is
// matched as a suffix, which is several times cheaper than fnmatch on a
// directory of many thousand names.
class PatternFilter final : public NameFilter {
public:
    explicit PatternFilter(const QString& pattern)
    {
        for (const QString& part : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QByteArray p = QFile::encodeName(part.trimmed());
            if (p.isEmpty()) continue;
            if (p == "*" || p == "*.*") {
                all_ = true;
                continue;
            }
            // "*.WAV" leaves ".WAV", which holds no further wildcard and is stored as the suffix
            // ".wav"; "*.t?t" goes to fnmatch instead. So does a suffix with bytes of 0x80 and up,
            // because AsciiLower folds only A to Z.
            const QByteArray rest = p.mid(1);
            const bool plainSuffix = p.startsWith('*') && !rest.isEmpty() &&
                                     std::strpbrk(rest.constData(), "*?[\\") == nullptr;
            bool ascii = true;
            for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (plainSuffix && ascii) {
                QByteArray lower = rest;
                for (char& c : lower) c = AsciiLower(c);
                suffixes_.push_back(lower);
            } else {
                globs_.push_back(p);
            }
        }
        if (suffixes_.empty() && globs_.empty()) all_ = true;  // an empty pattern shows every file
    }

    bool Fits(const char* name, std::size_t length) const override
    {
        if (all_) return true;
        for (const QByteArray& s : suffixes_) {
            const auto n = static_cast<std::size_t>(s.size());
            if (length < n) continue;
            // For "Song.WAV" and ".wav" the tail starts at 8 - 4 = 4. Only the name is folded
            // here, so stored suffixes must already be lower case.
            const char* tail = name + (length - n);
            bool same = true;
            for (std::size_t i = 0; same && i < n; ++i) same = AsciiLower(tail[i]) == s[static_cast<qsizetype>(i)];
            if (same) return true;
        }
        for (const QByteArray& g : globs_)
            if (fnmatch(g.constData(), name, FNM_CASEFOLD) == 0) return true;
        return false;
    }

private:
    bool all_ = false;
    std::vector<QByteArray> suffixes_;
    std::vector<QByteArray> globs_;
};

}  // namespace

FileList::FileList(QWidget* parent, const QString& pattern) : ListBox(parent), pattern_(pattern)
{
    setUniformItemSizes(true);
    path_ = WorkingDir();
    try {
        Refill(path_);
    } catch (const Error&) {
        // An unreadable working directory shows no files.
    }
}

void FileList::SetPath(const QString& text)
{
    const QString dir = AbsoluteDir(text);
    // Must come before path_ is assigned: if it throws, path_ keeps its old value, in step with
    // the rows.
    Refill(dir);
    path_ = dir;
}

void FileList::SetPattern(const QString& pattern)
{
    // Set first, since Refill builds its filter from this member.
    pattern_ = pattern;
    Refill(path_);
}

void FileList::Refill(const QString& dir)
{
    const PatternFilter filter(pattern_);
    QStringList names = ReadEntries(dir, EntryKind::RegularFile, &filter);  // throws before any change
    SortForPeople(names);
    setUpdatesEnabled(false);
    Clear();
    addItems(names);  // one insertion for all rows
    setUpdatesEnabled(true);
}

}  // namespace platform
