#include <algorithm>
#include <string_view>

#include "platform/dao/RecordsetImpl.h"
#include "platform/dao/StoredText.h"

namespace platform::dao {

bool Recordset::Impl::ScanRowids(std::vector<std::int64_t>& ids, QString& why)
{
    if (!scan) scan = session->Prepare(QStringLiteral("SELECT %2 FROM %1 ORDER BY %2").arg(table, rowid));
    ids.clear();
    sqlite3_stmt* s = scan.get();
    sqlite3_reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) why = QString::fromUtf8(sqlite3_errmsg(session->db));
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}


namespace {

// Whether the three names of the rowid gave the same whole number: at least
// one of them is the rowid itself, so all of them are.
bool SameRowid(sqlite3_stmt* s)
{
    for (int c = 0; c < 3; ++c)
        if (sqlite3_column_type(s, c) != SQLITE_INTEGER) return false;
    const sqlite3_int64 id = sqlite3_column_int64(s, 0);
    return sqlite3_column_int64(s, 1) == id && sqlite3_column_int64(s, 2) == id;
}

}  // namespace

void Recordset::Impl::LoadRows()
{
    rowids.clear();
    rows.clear();
    sqlite3_stmt* s = read.get();
    sqlite3_reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        // A column named like the rowid without being it (a primary key
        // other than INTEGER PRIMARY KEY) gives values of its own: then the
        // names are found through the table's shape.
        if (fieldsFrom == 3 && !SameRowid(s)) {
            sqlite3_reset(s);
            OpenByShape(openedAs, fieldsAsked);
            LoadRows();
            return;
        }
        rowids.push_back(sqlite3_column_int64(s, 0));
        std::vector<std::optional<Value>>& row = rows.emplace_back();
        row.reserve(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) row.emplace_back(Read(s, static_cast<int>(c) + fieldsFrom));
    }
    QString why;
    bool whole = rc == SQLITE_DONE;
    if (!whole) why = QString::fromUtf8(sqlite3_errmsg(session->db));
    sqlite3_reset(s);
    // No record tells the rowid from a column named like it, and the records
    // that a save adds are found by that name.
    if (fieldsFrom == 3 && whole && rowids.empty()) {
        OpenByShape(openedAs, fieldsAsked);
        LoadRows();
        return;
    }
    if (!whole) {
        // A value that cannot be read (a damaged overflow page) ends the pass
        // but fails only its own field: the records are found by their rowids
        // alone, and the fields from there on are read one by one.
        std::vector<std::int64_t> ids;
        QString scanWhy;
        whole = ScanRowids(ids, scanWhy);
        if (ids.size() >= rowids.size() && std::equal(rowids.begin(), rowids.end(), ids.begin())) {
            rowids = std::move(ids);
            rows.resize(rowids.size());
            if (!whole) why = scanWhy;
        } else {
            whole = false;
        }
    }
    // A damaged page ends what can be read: the records before it stay
    // usable, and stepping onto the damage fails. With nothing readable
    // the cursor cannot open at all.
    broken.clear();
    if (!whole) {
        if (rowids.empty()) Fail(errnum::EngineFailure, QStringLiteral("cannot read the table: ") + why);
        broken = QStringLiteral("the records after record %1 cannot be read: %2").arg(rowids.size()).arg(why);
    }
    generation = session->trans.Generation();
    pos = std::min(pos, rowids.size());
}


void Recordset::Impl::Sync()
{
    session->Handle();
    // A save abandoned after a fault of the file or its lock: rereading would
    // only wait for the lock again.
    if (session->trans.Lost() && session->trans.Writing())
        Fail(errnum::EngineFailure, QStringLiteral("the database rolled back every change of this session"));
    if (mode != Mode::None && begunIn != session->trans.Epoch()) Cancel();
    if (generation != session->trans.Generation()) {
        Cancel();
        LoadRows();
    }
}


void Recordset::Impl::RequireCurrent() const
{
    session->Handle();
    if (Eof()) Fail(errnum::NoCurrentRecord, QStringLiteral("no current record"));
}


Value Recordset::Impl::Fetch(int column, std::int64_t id)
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
        if (rc == SQLITE_DONE) Fail(errnum::NoCurrentRecord, QStringLiteral("the record is gone"));
        session->FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot read the record"));
    }
    Value v = Read(s, 0);
    sqlite3_reset(s);
    return v;
}


const Value& Recordset::Impl::Current(int column)
{
    RequireCurrent();
    std::vector<std::optional<Value>>& row = rows[pos];
    if (row.empty()) row.resize(columns.size());
    std::optional<Value>& v = row[static_cast<std::size_t>(column)];
    if (!v) v = Fetch(column, rowids[pos]);
    return *v;
}


Value Recordset::Impl::Read(sqlite3_stmt* s, int c)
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


bool Recordset::Impl::OpenFast(const QString& name, const QStringList& fields)
{
    // A field named like the rowid would hide it, and a view has no stored
    // order: both take the long way.
    sqlite3* db = session->db;
    int primaryKey = 0;
    if (fields.isEmpty() ||
        sqlite3_table_column_metadata(db, "main", tableName.constData(), "rowid", nullptr, nullptr, nullptr,
                                      &primaryKey, nullptr) != SQLITE_OK ||
        !primaryKey)
        return false;
    // Put together as UTF-8 at once: this runs on every load.
    const QByteArray id = rowid.toUtf8();
    QByteArray sql = "SELECT " + id + ", _rowid_, oid";
    for (const QString& f : fields) {
        sql += ",\"";
        sql += f.toUtf8().replace('"', "\"\"");
        sql += '"';
    }
    sql += " FROM " + table.toUtf8() + " ORDER BY " + id;
    sqlite3_stmt* raw = nullptr;
    // A field the table lacks fails the statement: the long way then finds
    // which of them it has.
    if (sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    Stmt s(raw);
    const int n = sqlite3_column_count(raw);
    columns.clear();
    const char* ours = nullptr;  // the origin already found to be this table
    for (int c = 3; c < n; ++c) {
        const char* origin = sqlite3_column_table_name(raw, c);
        const char* column = sqlite3_column_origin_name(raw, c);
        if (!origin || !column) return false;
        if (origin != ours) {
            if (name.compare(QString::fromUtf8(origin), Qt::CaseInsensitive) != 0) return false;
            ours = origin;
        }
        columns.push_back({QString::fromUtf8(column), DeclaredLength(sqlite3_column_decltype(raw, c)), nullptr});
    }
    read = std::move(s);
    fieldsFrom = 3;
    return true;
}


void Recordset::Impl::Open(const QString& name, const QStringList& fields)
{
    openedAs = name;
    fieldsAsked = fields;
    if (!OpenFast(name, fields)) OpenByShape(name, fields);
}


void Recordset::Impl::OpenByShape(const QString& name, const QStringList& fields)
{
    read.reset();
    scan.reset();
    fieldsFrom = 1;
    // A column may be named like the rowid; then another of its names is used.
    // The statement is only prepared, never run: it gives the columns.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        rowid = QString::fromLatin1(alias);
        Stmt shape = session->Prepare(QStringLiteral("SELECT %2, * FROM %1").arg(table, rowid));
        sqlite3_stmt* s = shape.get();
        const int n = sqlite3_column_count(s);
        columns.clear();
        bool shadowed = false;
        for (int c = 1; c < n; ++c) {
            const QString column = QString::fromUtf8(sqlite3_column_name(s, c));
            shadowed = shadowed || column.compare(rowid, Qt::CaseInsensitive) == 0;
            const bool wanted = fields.isEmpty() || std::any_of(fields.begin(), fields.end(), [&](const QString& f) {
                                    return f.compare(column, Qt::CaseInsensitive) == 0;
                                });
            if (wanted) columns.push_back({column, DeclaredLength(sqlite3_column_decltype(s, c)), nullptr});
        }
        // Only a real table opens as a cursor: its records have a stored
        // order. A view's columns come from other tables (or none).
        bool ownTable = false;
        for (int c = 0; c < n && !ownTable; ++c) {
            const char* origin = sqlite3_column_table_name(s, c);
            ownTable = origin && name.compare(QString::fromUtf8(origin), Qt::CaseInsensitive) == 0;
        }
        if (!ownTable) Fail(errnum::TableNotFound, QStringLiteral("%1 is not a table").arg(name));
        if (!shadowed) break;
        if (std::string_view(alias) == "oid")
            Fail(errnum::EngineFailure, QStringLiteral("the table's records have no usable order"));
    }
    QString list = rowid;
    for (const Column& c : columns) list += QLatin1Char(',') + Quoted(c.name);
    read = session->Prepare(QStringLiteral("SELECT %2 FROM %1 ORDER BY %3").arg(table, list, rowid));
}


Recordset::Recordset(std::shared_ptr<Session> session, const QString& table, const QStringList& fields)
    : d_(std::make_unique<Impl>())
{
    d_->session = std::move(session);
    d_->table = Quoted(table);
    d_->tableName = table.toUtf8();
    d_->session->Handle();  // a closed database opens no cursor
    d_->Open(table, fields);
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
    if (d_->rowids.empty()) Fail(errnum::NoCurrentRecord, QStringLiteral("no current record"));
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
    if (d_->Eof() && !d_->broken.isEmpty()) Fail(errnum::EngineFailure, d_->broken);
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
    Fail(errnum::ItemNotFound, QStringLiteral("item %1 not found in this collection").arg(name));
}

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

}  // namespace platform::dao
