#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

#include "platform/base/ErrorNumbers.h"

namespace platform {

// The error number for a directory that cannot be opened or read: a volume
// that went away is 68, an unreadable medium 71, a missing path 76, an
// invalid request 5, no permission 70, anything else 75.
int ErrorNumberForErrno(int error);

// A name as a list shows it: its text (UTF-8, else Windows-1252; see
// platform/paths), with control characters below 0x20 (a newline, for
// instance) and DEL as U+FFFD, so every row stays one line.
QString DisplayName(const char* name, std::size_t length);

// The working directory as text, read the same way as names.
QString WorkingDir();

// The absolute, clean form of a directory text (no trailing "/" except for
// the root); a relative text is taken from the working directory. Throws
// error 5 for an empty text.
QString AbsoluteDir(const QString& text);

// Whether the text names a directory, found as the lists open it.
bool IsDirectory(const QString& path);

enum class EntryKind { RegularFile, Directory };

// Sees whether a name (bytes, not terminated) fits; called before any stat.
class NameFilter {
public:
    virtual ~NameFilter() = default;
    virtual bool Fits(const char* name, std::size_t length) const = 0;
};

// The names in `dir` of the given kind (symbolic links count as what they
// point to), hidden ones left out, unsorted. d_type decides without a stat
// wherever the file system fills it in. Throws platform::Error with the
// number ErrorNumberForErrno gives.
QStringList ReadEntries(const QString& dir, EntryKind kind, const NameFilter* filter = nullptr);

// Sorts as a person expects: by the user's locale, ignoring letter case, with
// digit runs compared as numbers (track2 before track10).
void SortForPeople(QStringList& names);

}  // namespace platform
