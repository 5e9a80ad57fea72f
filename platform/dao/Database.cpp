#include "platform/dao/Database.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>
#include <QUtf8StringView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace platform::dao {

namespace {

[[noreturn]] void Fail(int number, const QString& what) { throw Error(what.toStdString(), number); }

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

QString Quoted(const QString& identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Characters as a person counts them (code points, not UTF-16 units).
qsizetype CharCount(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s.at(i).isLowSurrogate()) ++n;
    return n;
}

// TEXT(50), VARCHAR(50), NVARCHAR (50) ...: the field holds at most 50
// characters, as on the original engine. No length: no limit.
std::optional<qsizetype> DeclaredLength(const char* declared)
{
    if (!declared) return std::nullopt;
    const QByteArray type = QByteArray(declared).trimmed().toUpper();
    const qsizetype open = type.indexOf('(');
    if (open < 0 || !type.endsWith(')')) return std::nullopt;
    const QByteArray name = type.left(open);
    if (!name.contains("CHAR") && !name.contains("TEXT") && !name.contains("CLOB")) return std::nullopt;
    bool ok = false;
    const qlonglong n = type.mid(open + 1, type.size() - open - 2).trimmed().toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return static_cast<qsizetype>(n);
}

}  // namespace

// ---------------------------------------------------------------- Value

QString Value::ToText() const
{
    struct V {
        QString operator()(const Null&) const { Fail(94, QStringLiteral("invalid use of Null")); }
        QString operator()(std::int64_t i) const { return QString::number(i); }
        QString operator()(double d) const { return QString::number(d, 'g', 15); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const Bytes&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("binary data is not text"));
        }
    };
    return std::visit(V{}, v_);
}

namespace {

std::int16_t Fit16(std::int64_t i)
{
    if (i < -32768 || i > 32767) Fail(daoerr::Overflow, QStringLiteral("overflow"));
    return static_cast<std::int16_t>(i);
}

// A whole number written as text, as a column without numeric affinity keeps
// it: an optional sign and decimal digits, spaces around them allowed.
std::int16_t WholeNumber16(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
    bool negative = false;
    if (b < e && (text.at(b) == QLatin1Char('-') || text.at(b) == QLatin1Char('+'))) {
        negative = text.at(b) == QLatin1Char('-');
        ++b;
    }
    if (b == e) Fail(errnum::TypeMismatch, QStringLiteral("text is not a number"));
    std::int64_t n = 0;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') Fail(errnum::TypeMismatch, QStringLiteral("text is not a number"));
        n = n * 10 + (c - u'0');
        if (n > 32768) Fail(daoerr::Overflow, QStringLiteral("overflow"));
    }
    return Fit16(negative ? -n : n);
}

}  // namespace

std::int16_t Value::ToInt16() const
{
    struct V {
        std::int16_t operator()(const Null&) const { Fail(94, QStringLiteral("invalid use of Null")); }
        std::int16_t operator()(std::int64_t i) const { return Fit16(i); }
        std::int16_t operator()(double d) const
        {
            if (std::trunc(d) != d) Fail(errnum::TypeMismatch, QStringLiteral("not a whole number"));
            if (!(d >= -32768.0 && d <= 32767.0)) Fail(daoerr::Overflow, QStringLiteral("overflow"));
            return static_cast<std::int16_t>(d);
        }
        std::int16_t operator()(const QString& s) const { return WholeNumber16(s); }
        std::int16_t operator()(const Bytes&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("binary data is not a number"));
        }
    };
    return std::visit(V{}, v_);
}

// ---------------------------------------------------------------- Session

namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves undefined map to
// the control characters of the same number, as the original platform did.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Text as stored: UTF-8, or else the 8-bit code page that files written on
// the original platform hold. Decoding never loses a byte to U+FFFD.
QString DecodeText(const char* p, int n)
{
    if (QUtf8StringView(p, n).isValidUtf8()) return QString::fromUtf8(p, n);
    QString s(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        s[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b});
    }
    return s;
}

}  // namespace

class Session {
public:
    sqlite3* db = nullptr;
    bool open = false;
    // Bumped when the records may differ from what the cursors read (a
    // rollback): cursors reread the table.
    unsigned generation = 0;
    // Bumped at every transaction boundary: a record begun before it and not
    // yet stored is dropped, so it can never be stored into another level.
    unsigned epoch = 0;
    // Whether a record was stored, per transaction level: [0] is the
    // session's own (BEGIN), each further one a savepoint of ours named after
    // its depth. A session that stored nothing ends in a rollback, so the
    // file stays byte for byte the same.
    std::vector<bool> stored{false};
    // SQLite ended the whole transaction on its own (disk full, I/O error,
    // RAISE(ROLLBACK), ON CONFLICT ROLLBACK): everything stored in this session
    // is gone, and nothing more may be written in it.
    bool lost = false;

    ~Session() { End(); }

    std::size_t TransDepth() const { return stored.size() - 1; }

    // The savepoint of transaction level `depth` (1 for the outermost).
    static QByteArray LevelSavepoint(std::size_t depth) { return "dao_trans_" + QByteArray::number(depth); }

    sqlite3* Handle() const
    {
        if (!open) Fail(daoerr::ObjectClosed, QStringLiteral("the database is closed"));
        return db;
    }

    void Writable()
    {
        Handle();
        CheckTransaction();
        if (lost) Fail(daoerr::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
    }

    // Our bookkeeping follows what SQLite holds: without an open transaction
    // no level of ours exists any more.
    void CheckTransaction()
    {
        if (lost || !open || !sqlite3_get_autocommit(db)) return;
        lost = true;
        stored.assign(1, false);
        ++generation;
        ++epoch;
    }

    [[noreturn]] void FailWithEngine(int number, const QString& what)
    {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        CheckTransaction();
        Fail(number, what + QStringLiteral(": ") + why);
    }

    Stmt Prepare(const QString& sql)
    {
        sqlite3_stmt* s = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(Handle(), utf8.constData(), static_cast<int>(utf8.size()), &s, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(s);
            const bool noTable = std::strncmp(sqlite3_errmsg(db), "no such table", 13) == 0;
            FailWithEngine(noTable ? daoerr::TableNotFound : daoerr::EngineFailure,
                           QStringLiteral("cannot prepare statement"));
        }
        return Stmt(s);
    }

    void Exec(const QByteArray& sql)
    {
        if (sqlite3_exec(Handle(), sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            FailWithEngine(daoerr::EngineFailure, QString::fromLatin1(sql));
    }

    // Undoes and ends savepoint `name`, if SQLite still holds it.
    void Undo(const QByteArray& name) noexcept
    {
        if (!open || sqlite3_get_autocommit(db)) return;
        sqlite3_exec(db, ("ROLLBACK TO " + name).constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, ("RELEASE " + name).constData(), nullptr, nullptr, nullptr);
    }

    // Ends the session without committing: whatever is uncommitted is dropped.
    void End()
    {
        if (!db) return;
        if (open && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // _v2: cursors that outlive the session defer the real close.
        sqlite3_close_v2(db);
        db = nullptr;
        open = false;
        ++epoch;
    }
};

// ---------------------------------------------------------------- Recordset

struct Recordset::Impl {
    struct Column {
        QString name;
        std::optional<qsizetype> maxLength;
        Stmt fetch;  // SELECT <column> ... WHERE <rowid> = ?, prepared when first needed
        // SELECT <rowid>, <column> ... NOT INDEXED, stepped forward as the
        // cursor moves: a load reads each field in one pass instead of one
        // lookup per field. `at` is the record it stands on, or kNoRow. A
        // walk that meets a record out of the cursor's order is given up.
        Stmt walk;
        std::size_t at = kNoRow;
        bool walkable = true;
    };
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    enum class Mode { None, Adding, Editing };

    std::shared_ptr<Session> session;
    QString table;  // quoted
    QByteArray tableName;  // as given, for the change hook
    QString rowid = QStringLiteral("rowid");  // a name for the rowid that no column shadows
    std::vector<Column> columns;
    std::vector<std::int64_t> rowids;  // stored order
    // The values read so far, per record and column. Only the fields asked
    // for are read: other columns (however large) never reach memory.
    std::vector<std::vector<std::optional<Value>>> rows;
    std::size_t pos = 0;
    unsigned generation = 0;
    QString broken;  // why the records after the last one read are missing
    Stmt scan;       // SELECT <rowid> ... ORDER BY <rowid>
    Mode mode = Mode::None;
    unsigned begunIn = 0;  // the session's epoch when the record was begun
    std::vector<std::optional<Value>> pending;

    bool Eof() const { return pos >= rowids.size(); }

    // The table's rowids in stored order, as far as they can be read; false
    // (with `why`) when damage ended the scan.
    bool ScanRowids(std::vector<std::int64_t>& ids, QString& why)
    {
        ids.clear();
        sqlite3_stmt* s = scan.get();
        sqlite3_reset(s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
        if (rc != SQLITE_DONE) why = QString::fromUtf8(sqlite3_errmsg(session->db));
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }

    void LoadRows()
    {
        StopWalks();
        QString why;
        const bool whole = ScanRowids(rowids, why);
        rows.assign(rowids.size(), {});
        // A damaged page ends what can be read: the records before it stay
        // usable, and stepping onto the damage fails. With nothing readable
        // the cursor cannot open at all.
        broken.clear();
        if (!whole) {
            if (rowids.empty()) Fail(daoerr::EngineFailure, QStringLiteral("cannot read the table: ") + why);
            broken = QStringLiteral("the records after record %1 cannot be read: %2").arg(rowids.size()).arg(why);
        }
        generation = session->generation;
        pos = std::min(pos, rowids.size());
    }

    // After a rollback the records may differ from what this cursor read; a
    // record begun before a transaction boundary is dropped.
    void Sync()
    {
        session->Handle();
        if (mode != Mode::None && begunIn != session->epoch) Cancel();
        if (generation != session->generation) {
            Cancel();
            LoadRows();
        }
    }

    void RequireCurrent() const
    {
        session->Handle();
        if (Eof()) Fail(daoerr::NoCurrentRecord, QStringLiteral("no current record"));
    }

    // Column `column` of the record `id`, read from the file.
    Value Fetch(int column, std::int64_t id)
    {
        Column& col = columns[static_cast<std::size_t>(column)];
        if (!col.fetch)
            col.fetch = session->Prepare(
                QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(Quoted(col.name), table, rowid));
        sqlite3_stmt* s = col.fetch.get();
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, id);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            if (rc == SQLITE_DONE) Fail(daoerr::NoCurrentRecord, QStringLiteral("the record is gone"));
            session->FailWithEngine(daoerr::EngineFailure, QStringLiteral("cannot read the record"));
        }
        Value v = Read(s, 0);
        sqlite3_reset(s);
        return v;
    }

    // Puts every column's walk back before the first record: the records
    // may change under it (a store, a rollback).
    void StopWalks() noexcept
    {
        for (Column& col : columns) {
            if (col.walk) sqlite3_reset(col.walk.get());
            col.at = kNoRow;
        }
    }

    // Column `column` of the current record through its walk; nullopt when
    // the walk cannot stand on that record (then a lookup reads it).
    std::optional<Value> Walk(int column)
    {
        Column& col = columns[static_cast<std::size_t>(column)];
        if (!col.walkable) return std::nullopt;
        if (!col.walk) {
            // A scan of the table itself, without an index, runs in rowid
            // order; each record is checked against the cursor all the same.
            col.walk = session->Prepare(
                QStringLiteral("SELECT %3, %1 FROM %2 NOT INDEXED").arg(Quoted(col.name), table, rowid));
            col.at = kNoRow;
        }
        sqlite3_stmt* s = col.walk.get();
        if (col.at != kNoRow && col.at > pos) {
            sqlite3_reset(s);
            col.at = kNoRow;
        }
        while (col.at == kNoRow || col.at < pos) {
            if (sqlite3_step(s) != SQLITE_ROW) {
                sqlite3_reset(s);
                col.at = kNoRow;
                return std::nullopt;
            }
            col.at = col.at == kNoRow ? 0 : col.at + 1;
        }
        if (sqlite3_column_int64(s, 0) != rowids[pos]) {
            sqlite3_reset(s);
            col.at = kNoRow;
            col.walkable = false;
            return std::nullopt;
        }
        return Read(s, 1);
    }

    const Value& Current(int column)
    {
        RequireCurrent();
        std::vector<std::optional<Value>>& row = rows[pos];
        if (row.empty()) row.resize(columns.size());
        std::optional<Value>& v = row[static_cast<std::size_t>(column)];
        if (!v) v = Walk(column);
        if (!v) v = Fetch(column, rowids[pos]);
        return *v;
    }

    static Value Read(sqlite3_stmt* s, int c)
    {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(s, c)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(s, c));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            return Value(DecodeText(p, sqlite3_column_bytes(s, c)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
            const int n = sqlite3_column_bytes(s, c);
            return Value(Value::Bytes(p, p + n));
        }
        default: return Value();
        }
    }

    void Begin(Mode m)
    {
        session->Writable();
        Cancel();
        if (m == Mode::Editing) RequireCurrent();
        // A record added now would land after records that cannot be read.
        if (m == Mode::Adding && !broken.isEmpty()) Fail(daoerr::EngineFailure, broken);
        mode = m;
        begunIn = session->epoch;
        pending.assign(columns.size(), std::nullopt);
    }

    // Drops the record begun and not stored. It holds nothing in the file:
    // only Store writes, inside a savepoint of its own.
    void Cancel() noexcept
    {
        mode = Mode::None;
        pending.clear();
    }

    void Write(int column, Value v)
    {
        session->Handle();
        if (mode == Mode::None)
            Fail(daoerr::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
        const Column& col = columns[static_cast<std::size_t>(column)];
        if (col.maxLength && !v.IsNull() && CharCount(v.ToText()) > *col.maxLength) {
            // The record cannot be stored as begun: no later Update may store
            // it half written.
            Cancel();
            Fail(daoerr::FieldTooSmall,
                 QStringLiteral("the field %1 is too small to accept the amount of data").arg(col.name));
        }
        pending[static_cast<std::size_t>(column)] = std::move(v);
    }

    // Whether `stored` gives back exactly what was written, through the same
    // conversion a reader uses (text for text, a 16-bit integer for numbers).
    static bool Holds(const Value& stored, const Value& written)
    {
        try {
            // Both conversions throw on Null and on bytes: those never hold it.
            if (const auto* t = std::get_if<QString>(&written.raw())) return stored.ToText() == *t;
            if (const auto* n = std::get_if<std::int64_t>(&written.raw())) return stored.ToInt16() == *n;
            return stored.IsNull() == written.IsNull();
        } catch (const std::exception&) {
            return false;
        }
    }

    // Runs the INSERT or UPDATE and checks that the record is there as
    // written, with every other record where it was. Returns the rowid.
    std::int64_t Execute()
    {
        QStringList names;
        std::vector<std::size_t> written;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (pending[c]) {
                names << Quoted(columns[c].name);
                written.push_back(c);
            }
        if (mode == Mode::Editing && names.isEmpty()) return rowids[pos];  // nothing to change
        QString sql;
        if (mode == Mode::Adding) {
            if (names.isEmpty()) {
                sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
            } else {
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i) marks << QStringLiteral("?");
                sql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                          .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
            }
        } else {
            QStringList sets;
            for (const QString& n : names) sets << n + QStringLiteral("=?");
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3=?").arg(table, sets.join(QLatin1Char(',')), rowid);
        }
        Stmt s = session->Prepare(sql);
        int i = 1;
        for (std::size_t c : written) Bind(s.get(), i++, *pending[c]);
        if (mode == Mode::Editing) sqlite3_bind_int64(s.get(), i, rowids[pos]);
        // Every record of this table that the statement changes, triggers
        // included: a trigger that rewrites other records would leave them
        // holding something no slot saved.
        struct Changes {
            const QByteArray* table;
            std::vector<std::int64_t> rowids;
        } changes{&tableName, {}};
        sqlite3_update_hook(
            session->db,
            [](void* p, int, const char* dbName, const char* tab, sqlite3_int64 id) {
                auto* ch = static_cast<Changes*>(p);
                if (std::strcmp(dbName, "main") == 0 && sqlite3_stricmp(tab, ch->table->constData()) == 0)
                    ch->rowids.push_back(id);
            },
            &changes);
        const int rc = sqlite3_step(s.get());
        sqlite3_update_hook(session->db, nullptr, nullptr);
        if (rc != SQLITE_DONE)
            session->FailWithEngine(daoerr::EngineFailure, QStringLiteral("cannot store the record"));
        // A trigger's RAISE(IGNORE) or an ON CONFLICT IGNORE skips the row
        // without an error: the record was not stored.
        if (sqlite3_changes(session->db) == 0)
            Fail(daoerr::EngineFailure, QStringLiteral("the database ignored the record"));

        const std::int64_t id = mode == Mode::Adding ? sqlite3_last_insert_rowid(session->db) : rowids[pos];
        // A table whose rowids are exhausted gets random ones: the record
        // would not come after the others.
        if (mode == Mode::Adding && !rowids.empty() && id <= rowids.back())
            Fail(daoerr::EngineFailure, QStringLiteral("the new record cannot be placed last"));

        // Records are tied to slots by position: a REPLACE conflict or a
        // trigger that adds or deletes records would shift them.
        std::vector<std::int64_t> expected = rowids;
        if (mode == Mode::Adding) expected.push_back(id);
        std::vector<std::int64_t> now;
        QString why;
        const bool whole = ScanRowids(now, why);
        if (whole ? now != expected : now.size() < rowids.size() || !std::equal(now.begin(), now.end(), expected.begin()))
            Fail(daoerr::EngineFailure, QStringLiteral("storing the record moved other records"));
        for (std::int64_t changed : changes.rowids)
            if (changed != id) Fail(daoerr::EngineFailure, QStringLiteral("storing the record changed other records"));

        // Column affinity may change a value on its way in ("007" into an
        // INTEGER column is 7): what the field cannot hold exactly fails.
        for (std::size_t c : written)
            if (!Holds(Fetch(static_cast<int>(c), id), *pending[c]))
                Fail(daoerr::FieldTooSmall,
                     QStringLiteral("the field %1 cannot hold the value exactly").arg(columns[c].name));
        return id;
    }

    void Store()
    {
        session->Writable();
        if (mode == Mode::None)
            Fail(daoerr::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
        // The savepoint lives for this call only, so it can never enclose or
        // be enclosed by a transaction level opened between calls; being
        // always the innermost, it needs no name of its own.
        const QByteArray savepoint = "dao_record";
        StopWalks();
        try {
            session->Exec("SAVEPOINT " + savepoint);
            try {
                const std::int64_t id = Execute();
                session->Exec("RELEASE " + savepoint);
                if (mode == Mode::Adding) {
                    rowids.push_back(id);
                    rows.emplace_back();
                } else {
                    rows[pos].clear();
                }
            } catch (...) {
                session->Undo(savepoint);
                throw;
            }
        } catch (...) {
            session->CheckTransaction();
            Cancel();
            throw;
        }
        session->stored.back() = true;
        Cancel();
    }

    static void Bind(sqlite3_stmt* s, int i, const Value& v)
    {
        struct V {
            sqlite3_stmt* s;
            int i;
            void operator()(const Value::Null&) const { sqlite3_bind_null(s, i); }
            void operator()(std::int64_t n) const { sqlite3_bind_int64(s, i, n); }
            void operator()(double d) const { sqlite3_bind_double(s, i, d); }
            void operator()(const QString& t) const
            {
                const QByteArray u = t.toUtf8();
                sqlite3_bind_text64(s, i, u.constData(), static_cast<sqlite3_uint64>(u.size()),
                                    SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            void operator()(const Value::Bytes& b) const
            {
                sqlite3_bind_blob64(s, i, b.data(), b.size(), SQLITE_TRANSIENT);
            }
        };
        std::visit(V{s, i}, v.raw());
    }
};

Recordset::Recordset(std::shared_ptr<Session> session, const QString& table)
    : d_(std::make_unique<Impl>())
{
    d_->session = std::move(session);
    d_->table = Quoted(table);
    d_->tableName = table.toUtf8();
    d_->session->Handle();  // a closed database opens no cursor

    // A column may be named like the rowid; then another of its names is used.
    // The statement is only prepared, never run: it gives the columns.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        d_->rowid = QString::fromLatin1(alias);
        Stmt shape = d_->session->Prepare(QStringLiteral("SELECT %2, * FROM %1").arg(d_->table, d_->rowid));
        sqlite3_stmt* s = shape.get();
        const int n = sqlite3_column_count(s);
        d_->columns.clear();
        bool shadowed = false;
        for (int c = 1; c < n; ++c) {
            const QString name = QString::fromUtf8(sqlite3_column_name(s, c));
            shadowed = shadowed || name.compare(d_->rowid, Qt::CaseInsensitive) == 0;
            d_->columns.push_back({name, DeclaredLength(sqlite3_column_decltype(s, c)), nullptr, nullptr, Impl::kNoRow, true});
        }
        // Only a real table opens as a cursor: its records have a stored
        // order. A view's columns come from other tables (or none).
        bool ownTable = false;
        for (int c = 0; c < n && !ownTable; ++c) {
            const char* origin = sqlite3_column_table_name(s, c);
            ownTable = origin && table.compare(QString::fromUtf8(origin), Qt::CaseInsensitive) == 0;
        }
        if (!ownTable) Fail(daoerr::TableNotFound, QStringLiteral("%1 is not a table").arg(table));
        if (!shadowed) break;
        if (std::string_view(alias) == "oid")
            Fail(daoerr::EngineFailure, QStringLiteral("the table's records have no usable order"));
    }
    d_->scan = d_->session->Prepare(QStringLiteral("SELECT %2 FROM %1 ORDER BY %2").arg(d_->table, d_->rowid));
    d_->LoadRows();
}

Recordset::~Recordset() { d_->Cancel(); }

bool Recordset::Eof() const
{
    d_->Sync();
    return d_->Eof();
}

bool Recordset::Bof() const
{
    d_->Sync();
    return d_->rowids.empty();
}

void Recordset::MoveFirst()
{
    d_->Sync();
    if (d_->rowids.empty()) Fail(daoerr::NoCurrentRecord, QStringLiteral("no current record"));
    d_->Cancel();
    d_->pos = 0;
}

void Recordset::MoveNext()
{
    d_->Sync();
    d_->RequireCurrent();
    d_->Cancel();
    ++d_->pos;
    // Past the last readable record: at the end, and the damage is reported.
    if (d_->Eof() && !d_->broken.isEmpty()) Fail(daoerr::EngineFailure, d_->broken);
}

long Recordset::RecordCount() const
{
    d_->Sync();
    return static_cast<long>(d_->rowids.size());
}

Field Recordset::Fields(const QString& name)
{
    d_->session->Handle();
    // Exact first: names are nearly always written as the schema has them.
    for (std::size_t c = 0; c < d_->columns.size(); ++c)
        if (d_->columns[c].name == name) return Field(*this, static_cast<int>(c));
    for (std::size_t c = 0; c < d_->columns.size(); ++c)
        if (d_->columns[c].name.compare(name, Qt::CaseInsensitive) == 0) return Field(*this, static_cast<int>(c));
    Fail(daoerr::ItemNotFound, QStringLiteral("item %1 not found in this collection").arg(name));
}

void Recordset::AddNew()
{
    d_->Sync();
    d_->Begin(Impl::Mode::Adding);
}

void Recordset::Edit()
{
    d_->Sync();
    d_->Begin(Impl::Mode::Editing);
}

void Recordset::Update()
{
    d_->Sync();
    d_->Store();
}

// ---------------------------------------------------------------- Field

const Value& Field::GetValue() const
{
    static const Value kNull;
    auto& d = *rs_->d_;
    d.Sync();
    const auto c = static_cast<std::size_t>(column_);
    if (d.mode != Recordset::Impl::Mode::None && d.pending[c]) return *d.pending[c];
    if (d.mode == Recordset::Impl::Mode::Adding) return kNull;
    return d.Current(column_);
}

void Field::SetValue(const QString& text)
{
    rs_->d_->Sync();
    rs_->d_->Write(column_, Value(text));
}

void Field::SetValue(std::int16_t number)
{
    rs_->d_->Sync();
    rs_->d_->Write(column_, Value(static_cast<std::int64_t>(number)));
}

// ---------------------------------------------------------------- Database

Database::Database(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Database::~Database() { session_->End(); }

std::unique_ptr<Recordset> Database::OpenRecordset(const QString& table)
{
    return std::unique_ptr<Recordset>(new Recordset(session_, table));
}

void Database::BeginTrans()
{
    session_->Writable();
    session_->Exec("SAVEPOINT " + Session::LevelSavepoint(session_->TransDepth() + 1));
    session_->stored.push_back(false);
    ++session_->epoch;
}

void Database::CommitTrans()
{
    session_->CheckTransaction();
    if (session_->TransDepth() == 0) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
    ++session_->epoch;
    session_->Exec("RELEASE " + Session::LevelSavepoint(session_->TransDepth()));
    const bool inner = session_->stored.back();
    session_->stored.pop_back();
    if (inner) session_->stored.back() = true;
}

void Database::Rollback()
{
    session_->CheckTransaction();
    if (session_->TransDepth() == 0) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
    const QByteArray name = Session::LevelSavepoint(session_->TransDepth());
    ++session_->epoch;
    ++session_->generation;
    session_->Exec("ROLLBACK TO " + name);
    session_->Exec("RELEASE " + name);
    // Only now is the level gone from SQLite too.
    session_->stored.pop_back();
}

void Database::Close()
{
    sqlite3* db = session_->Handle();
    ++session_->epoch;  // a record begun and not stored is dropped
    session_->CheckTransaction();
    if (session_->lost) {
        session_->End();
        Fail(daoerr::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
    }
    // Transactions begun and not committed end with the session, undone.
    if (session_->TransDepth() > 0) {
        session_->Undo(Session::LevelSavepoint(1));
        session_->stored.resize(1);
    }
    if (session_->stored.front() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        session_->End();
        Fail(daoerr::EngineFailure, QStringLiteral("cannot commit: ") + why);
    }
    session_->End();
}

// ---------------------------------------------------------------- Workspace

std::unique_ptr<Database> Workspace::OpenDatabase(const QString& name)
{
    const QByteArray path = name.toUtf8();
    // Checked first, so that a FIFO or a device of that name cannot block us.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) Fail(daoerr::FileNotFound, QStringLiteral("could not find file %1").arg(name));
        Fail(daoerr::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode)) Fail(daoerr::NotADatabase, QStringLiteral("%1 is not a database file").arg(name));
    // The header tells a database from other files at once (an empty file is
    // an empty database); damage inside shows when the records are read.
    if (st.st_size != 0) {
        static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
        char header[sizeof kMagic] = {};
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail(daoerr::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        const ssize_t got = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof header) != 0)
            Fail(daoerr::NotADatabase, QStringLiteral("%1 is not a database file").arg(name));
    }

    auto session = std::make_shared<Session>();
    // Never SQLITE_OPEN_CREATE: the program must not make the file.
    const int rc = sqlite3_open_v2(path.constData(), &session->db, SQLITE_OPEN_READWRITE, nullptr);
    session->open = true;
    if (rc != SQLITE_OK) {
        const QString why = session->db ? QString::fromUtf8(sqlite3_errmsg(session->db)) : QStringLiteral("out of memory");
        session->End();
        Fail(daoerr::EngineFailure, QStringLiteral("cannot open %1: %2").arg(name, why));
    }
    sqlite3* db = session->db;
    // The file is outside input: no trusted schema, no writes to the schema
    // behind the engine's back.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_busy_timeout(db, 2000);
    session->Exec("PRAGMA cell_size_check=ON");
    // One session is one transaction: a save lands whole or not at all.
    session->Exec("BEGIN");
    return std::unique_ptr<Database>(new Database(std::move(session)));
}

Workspace& DBEngine::Workspaces(int index)
{
    if (index != 0) throw Error("only the default workspace exists", errnum::SubscriptOutOfRange);
    return workspace_;
}

}  // namespace platform::dao

namespace platform::dao {

void CreateDatabase(const QString& name, const QString& schemaSql)
{
    const QByteArray path = name.toUtf8();
    // O_EXCL reserves the name, so an existing file (or a link) is never opened.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST) Fail(daoerr::EngineFailure, QStringLiteral("%1 already exists").arg(name));
        Fail(daoerr::EngineFailure, QStringLiteral("cannot create %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(e))));
    }
    ::close(fd);
    sqlite3* db = nullptr;
    QString why;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    } else {
        const QByteArray sql = "BEGIN;" + schemaSql.toUtf8() + ";COMMIT;";
        char* err = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            why = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
        }
    }
    if (sqlite3_close(db) != SQLITE_OK && why.isEmpty()) why = QStringLiteral("cannot close the file");
    if (!why.isEmpty()) {
        ::unlink(path.constData());
        Fail(daoerr::EngineFailure, QStringLiteral("cannot create %1: %2").arg(name, why));
    }
}

}  // namespace platform::dao
