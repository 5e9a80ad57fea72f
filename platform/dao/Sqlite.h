#pragma once

// What the files of this folder share about the SQLite C library. Never
// included above platform/dao: nothing outside sees an SQLite type.
#include <sqlite3.h>

#include <QString>

#include <memory>

#include "platform/base/Error.h"
#include "platform/dao/Database.h"

namespace platform::dao {

[[noreturn]] inline void Fail(int number, const QString& what) { throw Error(what.toStdString(), number); }

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// An identifier as SQL text, quoted so that any name is taken literally.
inline QString Quoted(const QString& identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

}  // namespace platform::dao
