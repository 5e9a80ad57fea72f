#include "platform/dao/Database.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>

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

std::int16_t Value::ToInt16() const
{
    auto fit = [](double d) -> std::int16_t {
        if (!(d >= -32768.0 && d <= 32767.0)) Fail(daoerr::Overflow, QStringLiteral("overflow"));
        return static_cast<std::int16_t>(d);
    };
    struct V {
        decltype(fit)& f;
        std::int16_t operator()(const Null&) const { Fail(94, QStringLiteral("invalid use of Null")); }
        std::int16_t operator()(std::int64_t i) const
        {
            if (i < -32768 || i > 32767) Fail(daoerr::Overflow, QStringLiteral("overflow"));
            return static_cast<std::int16_t>(i);
        }
        std::int16_t operator()(double d) const
        {
            if (std::trunc(d) != d) Fail(errnum::TypeMismatch, QStringLiteral("not a whole number"));
            return f(d);
        }
        std::int16_t operator()(const QString&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("text is not a number"));
        }
        std::int16_t operator()(const Bytes&) const
        {
            Fail(errnum::TypeMismatch, QStringLiteral("binary data is not a number"));
        }
    };
    return std::visit(V{fit}, v_);
}

// ---------------------------------------------------------------- Session

class Session {
public:
    sqlite3* db = nullptr;
    bool open = false;
    unsigned generation = 0;  // bumped by a rollback: cursors reread the table
    // Whether a record was stored, per nesting level. A session that stored
    // nothing ends in a rollback, so the file stays byte for byte the same.
    std::vector<bool> stored{false};
    // Nested transactions open: the levels above the session's own.
    std::size_t TransDepth() const { return stored.size() - 1; }

    ~Session() { End(); }

    sqlite3* Handle() const
    {
        if (!open) Fail(daoerr::ObjectClosed, QStringLiteral("the database is closed"));
        return db;
    }

    [[noreturn]] void FailWithEngine(int number, const QString& what) const
    {
        Fail(number, what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db)));
    }

    Stmt Prepare(const QString& sql) const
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

    void Exec(const char* sql) const
    {
        if (sqlite3_exec(Handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            FailWithEngine(daoerr::EngineFailure, QString::fromLatin1(sql));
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
    }
};

// ---------------------------------------------------------------- Recordset

struct Recordset::Impl {
    struct Column {
        QString name;
        std::optional<qsizetype> maxLength;
    };
    enum class Mode { None, Adding, Editing };

    std::shared_ptr<Session> session;
    QString table;  // quoted
    QString rowid = QStringLiteral("rowid");  // a name for the rowid that no column shadows
    std::vector<Column> columns;
    std::vector<std::int64_t> rowids;  // stored order
    // Every record's values, read in the one scan that opens the cursor; an
    // empty row is reread (after a store, which triggers may extend).
    std::vector<std::vector<Value>> rows;
    std::size_t pos = 0;
    unsigned generation = 0;
    QString broken;  // why the records after the last one read are missing
    Stmt scan;   // SELECT <rowid>, * ... ORDER BY <rowid>
    Stmt fetch;  // SELECT * ... WHERE <rowid> = ?, prepared when first needed
    Mode mode = Mode::None;
    std::vector<std::optional<Value>> pending;

    bool Eof() const { return pos >= rowids.size(); }

    void LoadRows()
    {
        rowids.clear();
        rows.clear();
        sqlite3_stmt* s = scan.get();
        sqlite3_reset(s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            rowids.push_back(sqlite3_column_int64(s, 0));
            std::vector<Value>& row = rows.emplace_back();
            row.reserve(columns.size());
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) row.push_back(Read(s, c + 1));
        }
        // A damaged page ends what can be read: the records before it stay
        // usable, and stepping onto the damage fails. With nothing readable
        // the cursor cannot open at all.
        broken.clear();
        if (rc != SQLITE_DONE) {
            const QString why = QString::fromUtf8(sqlite3_errmsg(session->db));
            sqlite3_reset(s);
            if (rows.empty()) Fail(daoerr::EngineFailure, QStringLiteral("cannot read the table: ") + why);
            broken = QStringLiteral("the records after record %1 cannot be read: %2").arg(rows.size()).arg(why);
        }
        sqlite3_reset(s);
        generation = session->generation;
        pos = std::min(pos, rowids.size());
    }

    // After a rollback the records may differ from what this cursor read.
    void Sync()
    {
        session->Handle();
        if (generation != session->generation) {
            mode = Mode::None;
            pending.clear();
            LoadRows();
        }
    }

    void RequireCurrent() const
    {
        session->Handle();
        if (Eof()) Fail(daoerr::NoCurrentRecord, QStringLiteral("no current record"));
    }

    const Value& Current(int column)
    {
        RequireCurrent();
        std::vector<Value>& row = rows[pos];
        if (row.empty() && !columns.empty()) {
            if (!fetch) fetch = session->Prepare(QStringLiteral("SELECT * FROM %1 WHERE %2=?").arg(table, rowid));
            sqlite3_stmt* s = fetch.get();
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, rowids[pos]);
            const int rc = sqlite3_step(s);
            if (rc != SQLITE_ROW) {
                sqlite3_reset(s);
                if (rc == SQLITE_DONE) Fail(daoerr::NoCurrentRecord, QStringLiteral("the record is gone"));
                session->FailWithEngine(daoerr::EngineFailure, QStringLiteral("cannot read the record"));
            }
            row.reserve(columns.size());
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) row.push_back(Read(s, c));
            sqlite3_reset(s);
        }
        return row[static_cast<std::size_t>(column)];
    }

    static Value Read(sqlite3_stmt* s, int c)
    {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(s, c)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(s, c));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            return Value(QString::fromUtf8(p, sqlite3_column_bytes(s, c)));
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
        session->Handle();
        if (mode != Mode::None) Cancel();
        if (m == Mode::Editing) RequireCurrent();
        // A record added now would land after records that cannot be read.
        if (m == Mode::Adding && !broken.isEmpty()) Fail(daoerr::EngineFailure, broken);
        session->Exec("SAVEPOINT record");
        mode = m;
        pending.assign(columns.size(), std::nullopt);
    }

    // Drops the record begun and not stored.
    void Cancel() noexcept
    {
        if (mode == Mode::None) return;
        mode = Mode::None;
        pending.clear();
        if (session->open) {
            sqlite3_exec(session->db, "ROLLBACK TO record", nullptr, nullptr, nullptr);
            sqlite3_exec(session->db, "RELEASE record", nullptr, nullptr, nullptr);
        }
    }

    void Write(int column, Value v)
    {
        session->Handle();
        if (mode == Mode::None)
            Fail(daoerr::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
        const Column& col = columns[static_cast<std::size_t>(column)];
        if (col.maxLength && !v.IsNull() && CharCount(v.ToText()) > *col.maxLength)
            Fail(daoerr::FieldTooSmall,
                 QStringLiteral("the field %1 is too small to accept the amount of data").arg(col.name));
        pending[static_cast<std::size_t>(column)] = std::move(v);
    }

    void Store()
    {
        session->Handle();
        if (mode == Mode::None)
            Fail(daoerr::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
        try {
            QStringList names;
            std::vector<const Value*> values;
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (pending[c]) {
                    names << Quoted(columns[c].name);
                    values.push_back(&*pending[c]);
                }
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
                sql = sets.isEmpty() ? QString()
                                     : QStringLiteral("UPDATE %1 SET %2 WHERE %3=?")
                                           .arg(table, sets.join(QLatin1Char(',')), rowid);
            }
            if (!sql.isEmpty()) {
                Stmt s = session->Prepare(sql);
                int i = 1;
                for (const Value* v : values) Bind(s.get(), i++, *v);
                if (mode == Mode::Editing) sqlite3_bind_int64(s.get(), i, rowids[pos]);
                if (sqlite3_step(s.get()) != SQLITE_DONE)
                    session->FailWithEngine(daoerr::EngineFailure, QStringLiteral("cannot store the record"));
            }
            bool placed = false;
            if (mode == Mode::Adding) {
                const std::int64_t id = sqlite3_last_insert_rowid(session->db);
                // A table whose rowids are exhausted gets random ones: the record
                // would not come after the others.
                if (!rowids.empty() && id <= rowids.back())
                    Fail(daoerr::EngineFailure, QStringLiteral("the new record cannot be placed last"));
                rowids.push_back(id);
                rows.emplace_back();
                placed = true;
            } else {
                rows[pos].clear();
            }
            try {
                session->Exec("RELEASE record");
                session->stored.back() = true;
            } catch (...) {
                if (placed) {
                    rowids.pop_back();
                    rows.pop_back();
                }
                throw;
            }
            mode = Mode::None;
            pending.clear();
        } catch (...) {
            Cancel();
            throw;
        }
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
    d_->session->Handle();  // a closed database opens no cursor

    // A column may be named like the rowid; then another of its names is used.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        d_->rowid = QString::fromLatin1(alias);
        d_->scan = d_->session->Prepare(
            QStringLiteral("SELECT %2, * FROM %1 ORDER BY %2").arg(d_->table, d_->rowid));
        sqlite3_stmt* scan = d_->scan.get();
        const int n = sqlite3_column_count(scan);
        d_->columns.clear();
        bool shadowed = false;
        for (int c = 1; c < n; ++c) {
            const QString name = QString::fromUtf8(sqlite3_column_name(scan, c));
            shadowed = shadowed || name.compare(d_->rowid, Qt::CaseInsensitive) == 0;
            d_->columns.push_back({name, DeclaredLength(sqlite3_column_decltype(scan, c))});
        }
        // Only a real table opens as a cursor: its records have a stored
        // order. A view's columns come from other tables (or none).
        bool ownTable = false;
        for (int c = 0; c < n && !ownTable; ++c) {
            const char* origin = sqlite3_column_table_name(scan, c);
            ownTable = origin && table.compare(QString::fromUtf8(origin), Qt::CaseInsensitive) == 0;
        }
        if (!ownTable) Fail(daoerr::TableNotFound, QStringLiteral("%1 is not a table").arg(table));
        if (!shadowed) break;
        if (std::string_view(alias) == "oid")
            Fail(daoerr::EngineFailure, QStringLiteral("the table's records have no usable order"));
    }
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
    const QByteArray sql = "SAVEPOINT trans" + QByteArray::number(session_->TransDepth() + 1);
    session_->Exec(sql.constData());
    session_->stored.push_back(false);
}

void Database::CommitTrans()
{
    if (session_->TransDepth() == 0) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
    const QByteArray sql = "RELEASE trans" + QByteArray::number(session_->TransDepth());
    session_->Exec(sql.constData());
    const bool inner = session_->stored.back();
    session_->stored.pop_back();
    if (inner) session_->stored.back() = true;
}

void Database::Rollback()
{
    if (session_->TransDepth() == 0) Fail(3034, QStringLiteral("commit or rollback without BeginTrans"));
    const QByteArray name = "trans" + QByteArray::number(session_->TransDepth());
    session_->stored.pop_back();
    ++session_->generation;
    session_->Exec(("ROLLBACK TO " + name).constData());
    session_->Exec(("RELEASE " + name).constData());
}

void Database::Close()
{
    sqlite3* db = session_->Handle();
    // A record begun and not stored is dropped: its savepoint goes with the
    // rollback below or is still open and must not be committed.
    if (!sqlite3_get_autocommit(db) && session_->stored.front()) {
        sqlite3_exec(db, "ROLLBACK TO record", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const QString why = QString::fromUtf8(sqlite3_errmsg(db));
            session_->End();
            Fail(daoerr::EngineFailure, QStringLiteral("cannot commit: ") + why);
        }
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
