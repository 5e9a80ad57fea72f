#pragma once

// The cursor's state, shared by its reading half (RecordsetRead.cpp) and its
// writing half (RecordsetWrite.cpp).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dao/Database.h"
#include "platform/dao/Session.h"

namespace platform::dao {

struct Recordset::Impl {
    struct Column {
        QString name;
        std::optional<qsizetype> maxLength;
        Stmt fetch;  // SELECT <column> ... WHERE <rowid> = ?, prepared when first needed
    };
    enum class Mode { None, Adding, Editing };

    std::shared_ptr<Session> session;
    QString table;  // quoted
    QByteArray tableName;  // as given, for the change hook
    QString rowid = QStringLiteral("rowid");  // a name for the rowid that no column shadows
    std::vector<Column> columns;  // the fields the cursor was opened on
    std::vector<std::int64_t> rowids;  // stored order
    // The values read so far, per record and column: every record's fields
    // as the records are read, or, for a record changed here or one after a
    // value that could not be read, each as first asked for. Columns the
    // cursor was not opened on never reach memory.
    std::vector<std::vector<std::optional<Value>>> rows;
    std::size_t pos = 0;
    unsigned generation = 0;
    QString broken;  // why the records after the last one read are missing
    // SELECT <rowid>, <columns> ... ORDER BY <rowid>: the records and their
    // fields in one pass, prepared once. The quick shape also reads the
    // rowid's two other names (fieldsFrom 3), to tell a column named like the
    // rowid from the rowid itself.
    Stmt read;
    int fieldsFrom = 1;
    QString openedAs;  // the table as named when opened, and the fields asked for
    QStringList fieldsAsked;
    Stmt scan;  // SELECT <rowid> ... ORDER BY <rowid>, prepared when first needed
    Mode mode = Mode::None;
    unsigned begunIn = 0;  // the session's epoch when the record was begun
    std::vector<std::optional<Value>> pending;

    // Reading (RecordsetRead.cpp).
    bool Eof() const { return pos >= rowids.size(); }
    // Finds the columns and prepares `read`: at once for fields of a plain
    // table, else through a look at the table's shape.
    void Open(const QString& name, const QStringList& fields);
    bool OpenFast(const QString& name, const QStringList& fields);
    void OpenByShape(const QString& name, const QStringList& fields);
    // The table's rowids in stored order, as far as they can be read; false
    // (with `why`) when damage ended the scan.
    bool ScanRowids(std::vector<std::int64_t>& ids, QString& why);
    void LoadRows();
    // After a rollback the records may differ from what this cursor read; a
    // record begun before a transaction boundary is dropped.
    void Sync();
    void RequireCurrent() const;
    // Column `column` of the record `id`, read from the file.
    Value Fetch(int column, std::int64_t id);
    const Value& Current(int column);
    static Value Read(sqlite3_stmt* s, int c);

    // Writing (RecordsetWrite.cpp).
    void Begin(Mode m);
    // Drops the record begun and not stored. It holds nothing in the file:
    // only Store writes, inside a savepoint of its own.
    void Cancel() noexcept
    {
        mode = Mode::None;
        pending.clear();
    }
    void Write(int column, Value v);
    // Runs the INSERT or UPDATE and checks that the record is there as
    // written, with every other record where it was. Returns the rowid.
    std::int64_t Execute();
    void Store();
};

}  // namespace platform::dao
