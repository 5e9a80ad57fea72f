#include <QStringList>

#include <algorithm>
#include <cstring>

#include "platform/dao/RecordsetImpl.h"
#include "platform/dao/Savepoint.h"
#include "platform/dao/StoredText.h"

namespace platform::dao {

namespace {

// Whether `stored` gives back exactly what was written, through the same
// conversion a reader uses (text for text, a 16-bit integer for numbers).
bool Holds(const Value& stored, const Value& written)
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


void Bind(sqlite3_stmt* s, int i, const Value& v)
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


}  // namespace

void Recordset::Impl::Begin(Mode m)
{
    session->trans.RequireWritable();
    Sync();  // taking the write lock may have made the cursors reread
    Cancel();
    if (m == Mode::Editing) RequireCurrent();
    // A record added now would land after records that cannot be read.
    if (m == Mode::Adding && !broken.isEmpty()) Fail(errnum::EngineFailure, broken);
    mode = m;
    begunIn = session->trans.Epoch();
    pending.assign(columns.size(), std::nullopt);
}


void Recordset::Impl::Write(int column, Value v)
{
    session->Handle();
    if (mode == Mode::None)
        Fail(errnum::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
    const Column& col = columns[static_cast<std::size_t>(column)];
    if (col.maxLength && !v.IsNull() && CharCount(v.ToText()) > *col.maxLength) {
        // The record cannot be stored as begun: no later Update may store
        // it half written.
        Cancel();
        Fail(errnum::FieldTooSmall,
             QStringLiteral("the field %1 is too small to accept the amount of data").arg(col.name));
    }
    pending[static_cast<std::size_t>(column)] = std::move(v);
}


std::int64_t Recordset::Impl::Execute()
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
        session->FailWithEngine(errnum::EngineFailure, QStringLiteral("cannot store the record"));
    // A trigger's RAISE(IGNORE) or an ON CONFLICT IGNORE skips the row
    // without an error: the record was not stored.
    if (sqlite3_changes(session->db) == 0)
        Fail(errnum::EngineFailure, QStringLiteral("the database ignored the record"));

    const std::int64_t id = mode == Mode::Adding ? sqlite3_last_insert_rowid(session->db) : rowids[pos];
    // A table whose rowids are exhausted gets random ones: the record
    // would not come after the others.
    if (mode == Mode::Adding && !rowids.empty() && id <= rowids.back())
        Fail(errnum::EngineFailure, QStringLiteral("the new record cannot be placed last"));

    // Records are tied to slots by position: a REPLACE conflict or a
    // trigger that adds or deletes records would shift them.
    std::vector<std::int64_t> expected = rowids;
    if (mode == Mode::Adding) expected.push_back(id);
    std::vector<std::int64_t> now;
    QString why;
    const bool whole = ScanRowids(now, why);
    if (whole ? now != expected : now.size() < rowids.size() || !std::equal(now.begin(), now.end(), expected.begin()))
        Fail(errnum::EngineFailure, QStringLiteral("storing the record moved other records"));
    for (std::int64_t changed : changes.rowids)
        if (changed != id) Fail(errnum::EngineFailure, QStringLiteral("storing the record changed other records"));

    // Column affinity may change a value on its way in ("007" into an
    // INTEGER column is 7): what the field cannot hold exactly fails.
    for (std::size_t c : written)
        if (!Holds(Fetch(static_cast<int>(c), id), *pending[c]))
            Fail(errnum::FieldTooSmall,
                 QStringLiteral("the field %1 cannot hold the value exactly").arg(columns[c].name));
    return id;
}


void Recordset::Impl::Store()
{
    session->trans.RequireWritable();
    if (mode == Mode::None)
        Fail(errnum::UpdateWithoutEdit, QStringLiteral("update or cancel update without AddNew or Edit"));
    // The savepoint lives for this call only, so it can never enclose or
    // be enclosed by a transaction level opened between calls; being
    // always the innermost, it needs no name of its own.
    sqlite3_reset(read.get());  // the records change under it
    try {
        Savepoint record(*session, "dao_record");
        const std::int64_t id = Execute();
        record.Release();
        if (mode == Mode::Adding) {
            rowids.push_back(id);
            rows.emplace_back();
        } else {
            rows[pos].clear();
        }
    } catch (...) {
        session->trans.Follow();
        Cancel();
        throw;
    }
    session->trans.MarkStored();
    Cancel();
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

}  // namespace platform::dao
