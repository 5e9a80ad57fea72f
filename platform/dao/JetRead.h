#pragma once

// Reading the tables of a Jet or ACE file (the format of the older Windows
// tools) through libmdb. Internal to this folder: nothing here names a libmdb
// type, and only JetRead.cpp includes its header.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <vector>

#include "platform/dao/Database.h"

namespace platform::dao::jet {

struct Table {
    QString name;
    std::vector<QString> columns;          // in the table's own order
    std::vector<std::vector<Value>> rows;  // in stored order
};

struct Contents {
    std::vector<Table> tables;  // the user tables that could be read
    QString damage;             // why a table could not be read; empty when all could
};

// Whether the first bytes of a file are a Jet or ACE header. `header` holds
// at least the first 20 bytes (fewer: no).
bool HasSignature(const char* header, qsizetype size);
inline constexpr qsizetype kSignatureBytes = 20;

// Every user table of the file, read in a child process: libmdb may print
// to stderr, loop or crash on a damaged file, and keeps state of its own.
// A file that cannot be read at all throws with errnum::NotADatabase.
Contents Read(const QByteArray& path);

// The same read in this process, written to `fd` in the form Read decodes
// (the child's half; the fuzz target drives it too).
void ReadHere(const QByteArray& path, int fd);
// Decodes what ReadHere wrote; throws on a malformed or unfinished stream.
Contents Decode(const QByteArray& stream);

}  // namespace platform::dao::jet

struct sqlite3_stmt;
namespace platform::dao {
class Session;
}

namespace platform::dao::jet {

// A session on the Jet file `path` (stat'd as `st`): its tables read into
// an in-memory database that takes no writes, so that every cursor rule
// holds for it as for a table of our own.
// Binds `v` as parameter `i` of `s`, exactly as read.
void Bind(Session& session, sqlite3_stmt* s, int i, const Value& v);

std::shared_ptr<Session> OpenSession(const QByteArray& path, dev_t device, ino_t inode);

}  // namespace platform::dao::jet
