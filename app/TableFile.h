#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "table/TabellaSuoni.h"

namespace app {

// The one name a table is opened under: the sound-playing program looks for
// exactly that name.
inline constexpr const char* kTableName = "suoni.MDB";

// Why FILE is refused, or empty: a file of another name (with a hint when
// only the letter case differs).
QString RefusedName(const QString& file);

// Moves into the directory of FILE (its own bytes) so that its table and the
// slots' relative paths are found there, as the window finds them. Returns
// what went wrong, if anything.
QString EnterDirectoryOf(const QByteArray& fileBytes);

// The per-user table: $XDG_DATA_HOME/sounds-setting/suoni.MDB, an absolute
// XDG_DATA_HOME only, else ~/.local/share/... Returns what went wrong (no home
// directory), if anything.
QString UserTablePath(QString& path);

// The per-user table of a start from the menu, made with its directory and
// the empty table on the first start. Returns what went wrong, if anything.
QString PrepareUserTable(QString& path);

QString Errno(int e);

// The table as --check and --play read it: from the table the arguments
// name, read only, by the window's own load. `status` is 0 when it could be
// read; otherwise one line on standard error has said why and `status` is
// the exit status (2: a refused name, 3: the table cannot be read).
struct ReadTable {
    std::unique_ptr<table::TabellaSuoni> loaded;
    int status = 0;
};
struct Options;
ReadTable ReadTableReadOnly(const Options& options);

}  // namespace app
