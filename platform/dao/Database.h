#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/base/ErrorNumbers.h"

// Data access objects over an SQLite 3 file: an engine, its default workspace,
// a database session and an updatable cursor on one table, in stored (rowid)
// order. Every failure throws platform::Error with a number of
// platform/base/ErrorNumbers.h.
namespace platform::dao {

// A field value as stored: Null, a whole number, a real, a text or bytes.
class Value {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Bytes = std::vector<unsigned char>;

    Value() = default;
    explicit Value(std::int64_t i) : v_(i) {}
    explicit Value(double d) : v_(d) {}
    explicit Value(QString s) : v_(std::move(s)) {}
    explicit Value(Bytes b) : v_(std::move(b)) {}

    bool IsNull() const { return std::holds_alternative<Null>(v_); }
    // Conversions as a slot needs them; each throws on a value it cannot take.
    // ToInt16 takes a whole number, also one held as text (spaces around it
    // allowed).
    QString ToText() const;
    std::int16_t ToInt16() const;

    const auto& raw() const { return v_; }
    // The same storage class holding the same value.
    bool operator==(const Value&) const = default;

private:
    std::variant<Null, std::int64_t, double, QString, Bytes> v_;
};

class Session;  // one open file, shared by the database and its cursors
class Recordset;

// One field of the cursor's current record (or of the record being added or
// edited, once written).
class Field {
public:
    // The value stays valid until the cursor moves or changes the record.
    const Value& GetValue() const;
    bool IsNull() const { return GetValue().IsNull(); }
    // A value too long for the field fails and cancels the record begun, so
    // that no later Update can store it half written.
    void SetValue(const QString& text);
    void SetValue(std::int16_t number);

private:
    friend class Recordset;
    Field(Recordset& rs, int column) : rs_(&rs), column_(column) {}
    Recordset* rs_;
    int column_;
};

class Recordset {
public:
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // EOF and BOF (EOF is a macro of the C library).
    bool Eof() const;
    bool Bof() const;
    void MoveFirst();
    void MoveNext();
    long RecordCount() const;
    // A field of the table by name (case-insensitive, as SQLite's names are).
    Field Fields(const QString& name);

    void AddNew();
    void Edit();
    // Stores the record begun by AddNew or Edit. It fails, rolled back alone
    // with the cursor where it was, when the database refuses or ignores the
    // record, when a field would not give back exactly what was written, or
    // when other records would be added, deleted or moved.
    void Update();

private:
    friend class Database;
    friend class Field;
    struct Impl;
    Recordset(std::shared_ptr<Session> session, const QString& table, const QStringList& fields);
    std::unique_ptr<Impl> d_;
};

// A database session: one transaction from opening to Close.
class Database {
public:
    ~Database();  // without Close, everything since opening is rolled back
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A cursor on `table`, on the fields named (those the table has; the
    // others are not found), or on every field when none is named. The
    // records and their fields are read in one pass when it opens, and again
    // whenever they may have changed (a rollback, the write lock taken).
    std::unique_ptr<Recordset> OpenRecordset(const QString& table, const QStringList& fields = {});
    // A nested transaction inside the session. After Rollback the cursors see
    // the table as it was at BeginTrans. Each of the three drops a record
    // begun and not stored.
    void BeginTrans();
    // Takes the write lock now, waiting for it as an open waits: from here
    // to Close no other program writes the file, so what the cursors read
    // (again, as the lock is taken) is what a write here changes.
    void LockForWriting();
    void CommitTrans();
    void Rollback();
    // Drops a record begun and not stored and any transaction not committed,
    // commits and ends the session. A failed commit, or a session whose
    // changes the database itself rolled back, leaves the file as it was and
    // throws.
    void Close();

private:
    friend class Workspace;
    explicit Database(std::shared_ptr<Session> session);
    std::shared_ptr<Session> session_;
};

class Workspace {
public:
    // Opens an existing file for shared reading and writing, or with
    // `readOnly` for reading alone (every write then fails); never creates
    // one. A missing, unreadable or non-database file is an error.
    std::unique_ptr<Database> OpenDatabase(const QString& name, bool readOnly = false);
};

class DBEngine {
public:
    Workspace& Workspaces(int index);

private:
    Workspace workspace_;
};

}  // namespace platform::dao

namespace platform::dao {

// Makes a new database file holding what `schemaSql` creates. An existing file
// of that name is never touched: that is an error. On failure nothing is left
// behind. `mode` is the new file's permissions before the umask.
void CreateDatabase(const QString& name, const QString& schemaSql, unsigned mode = 0666);

}  // namespace platform::dao

namespace platform::dao {

// Whether `name` is a table file of the older tools (Jet or ACE): one that is
// read but never written.
bool IsJetDatabase(const QString& name);

// Writes the new file `target` (never over an existing one) made with
// `schemaSql`, holding every record of the Jet file's `table` in order,
// values and Nulls exact, the Jet table's other fields added. `adjust`, when
// given, returns each value to store in place of the one read (by field
// name). A file that is not a readable Jet table, a missing table or a
// field of the schema that the Jet table lacks is an error, and nothing is
// left. `target` is made with `mode` (before the umask).
void CopyJetTable(const QString& jetName, const QString& table, const QString& schemaSql, const QString& target,
                  const std::function<Value(const QString& field, const Value& value)>& adjust = {},
                  unsigned mode = 0666);

// The name a Jet file's original is kept under once a conversion has put a
// table of our own at its name: NAME.jet, or NAME.jet.1, .2 ... when taken.
QString JetKeptName(const QString& name);

// Turns the Jet file `name` into a file of our own in two steps, so that a
// save can be applied to the copy in between. At every moment either the Jet
// file is still at `name`, or the copy is and the original's bytes are kept
// beside it.
class JetConversion {
public:
    // Copies every record of the Jet file's `table`, in order, into a new
    // file in the same folder made with `schemaSql` (the Jet table's other
    // fields added to it). A field of the schema the Jet table lacks, a
    // missing table or an unreadable file is an error, and nothing is left.
    JetConversion(const QString& name, const QString& table, const QString& schemaSql);
    ~JetConversion();  // a copy never put in place is removed
    JetConversion(const JetConversion&) = delete;
    JetConversion& operator=(const JetConversion&) = delete;

    // The copy, to be opened and saved into like any table.
    const QString& Copy() const { return copy_; }
    // Keeps the original under JetKeptName and renames the copy over `name`,
    // with the original's permissions and owner; returns the kept name. On
    // failure the Jet file stays at `name` and nothing else is left.
    QString Install();

private:
    QString name_;
    QString copy_;
    bool installed_ = false;
    unsigned long long device_ = 0, inode_ = 0;
    unsigned mode_ = 0, owner_ = 0, group_ = 0;
};

}  // namespace platform::dao
