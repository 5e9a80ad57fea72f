#include "table/TabellaSuoni.h"

#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Messages.h"
#include "platform/base/SkipOnError.h"
#include "platform/dao/Database.h"
#include "table/SlotList.h"
#include "table/SuoniSchema.h"

namespace table {

namespace dao = platform::dao;

namespace {

const QString kTable = QStringLiteral("suoni");
const QString kDescr = QStringLiteral("DescrSuono");
const QString kFile = QStringLiteral("FileSuono");
const QString kTipo = QStringLiteral("TipoSuono");
const QString kMessage = QStringLiteral("error LoadSuoni");
constexpr std::size_t kFields = 3;  // DescrSuono, FileSuono, TipoSuono, in the order of Recorded::stored

// A step that needs an object that an earlier, failed step did not make.
template <class T>
T& Need(const std::unique_ptr<T>& p)
{
    if (!p) throw platform::Error("object variable not set", platform::errnum::ObjectNotSet);
    return *p;
}

// The slot arrays have no element beyond the last slot: storing there fails.
template <class A>
auto& Element(A& array, long index)
{
    if (index < 0 || index >= static_cast<long>(array.size()))
        throw platform::Error("subscript out of range", platform::errnum::SubscriptOutOfRange);
    return array[static_cast<std::size_t>(index)];
}

}  // namespace

// What a save found and did, per slot.
struct TabellaSuoni::Outcome {
    std::array<std::array<bool, kFields>, SlotCount + 1> wrote{};
    // Fields left as another program stored them since this table read them.
    std::array<bool, SlotCount + 1> theirs{};
};

TabellaSuoni::TabellaSuoni(platform::Messages& shell, QString databaseName, Access access)
    : shell_(shell), databaseName_(std::move(databaseName)), access_(access)
{
}

void TabellaSuoni::LoadSuoni()
{
    platform::SkipOnError mode;
    dao::DBEngine engine;
    std::unique_ptr<dao::Database> db;
    std::unique_ptr<dao::Recordset> rs;

    mode.Step([&] { db = engine.Workspaces(0).OpenDatabase(databaseName_, access_ == Access::ReadOnly); });
    mode.Step([&] { rs = Need(db).OpenRecordset(kTable, {kDescr, kFile, kTipo}); });

    // Made once: every load shares them.
    static const std::array<QString, SlotCount + 1> kDefaultDescr = [] {
        std::array<QString, SlotCount + 1> names;
        for (int k = 1; k <= SlotCount; ++k) names[static_cast<std::size_t>(k)] = QStringLiteral("Sounds ") + QString::number(k);
        return names;
    }();
    for (int k = 1; k <= SlotCount; ++k) {
        DescrSuoni[k] = kDefaultDescr[static_cast<std::size_t>(k)];
        FileSuoni[k] = QStringLiteral(" ");
        TipoSuoni[k] = TypeWave;
    }

    // What this load read of each stored field: the fields of the records the
    // cursor stood on that could be read, and no record at every place after
    // the last once the end was reached. A load that could not read the table
    // (no file, no cursor, a lock, damage) leaves the rest unread, so that a
    // save does not put defaults over them.
    for (Recorded& r : recorded_) r.stored.fill({Stored::Known::Unread, {}});
    bool readToEnd = false;
    bool stepFailed = false;  // a move that failed: damage may hide records after it
    long slot = 1;
    const bool empty = mode.Condition([&] {
        const bool none = Need(rs).Eof() && Need(rs).Bof();
        readToEnd = none;
        return none;
    });
    if (!empty) {
        stepFailed = !mode.Step([&] { Need(rs).MoveFirst(); });
        // A failing loop test counts as the end of the records.
        while (mode.LoopTest([&] {
            const bool more = !Need(rs).Eof();
            readToEnd = !more;
            return more;
        })) {
            std::size_t field = 0;
            auto readField = [&](const QString& name, auto store) {
                // The field is looked up once; a failed Null test still
                // attempts the read, looking it up again.
                const dao::Value* got = nullptr;
                bool isNull = false;
                bool read = mode.Step([&] {
                    got = &rs->Fields(name).GetValue();
                    isNull = got->IsNull();
                });
                dao::Value value;
                if (!isNull) read = mode.Step([&] {
                    value = got ? *got : rs->Fields(name).GetValue();
                    store(value);
                });
                if (read && slot <= SlotCount)
                    recorded_[static_cast<std::size_t>(slot)].stored[field] = {Stored::Known::Read, std::move(value)};
                ++field;
            };
            readField(kDescr, [&](const dao::Value& v) {
                const QString text = v.ToText();
                Element(DescrSuoni, slot) = text;
            });
            readField(kFile, [&](const dao::Value& v) {
                const QString text = v.ToText();
                Element(FileSuoni, slot) = text;
            });
            readField(kTipo, [&](const dao::Value& v) {
                const std::int16_t code = v.ToInt16();
                Element(TipoSuoni, slot) = code;
            });
            ++slot;
            stepFailed = !mode.Step([&] { rs->MoveNext(); }) || stepFailed;
        }
    }

    if (readToEnd && !stepFailed)
        for (long k = slot; k <= SlotCount; ++k) recorded_[static_cast<std::size_t>(k)].stored.fill({Stored::Known::Absent, {}});
    for (std::size_t k = 1; k <= SlotCount; ++k) {
        recorded_[k].descr = DescrSuoni[k];
        recorded_[k].file = FileSuoni[k];
        recorded_[k].tipo = TipoSuoni[k];
    }

    mode.Step([&] { Need(db).Close(); });
    loadFailure_ = !mode.Failed()                ? QString()
                   : mode.FirstMessage().empty() ? kMessage
                                                 : QString::fromStdString(mode.FirstMessage());
    if (mode.Failed()) shell_.MsgBox(kMessage);
}

void TabellaSuoni::SaveSuoni()
{
    platform::SkipOnError mode;
    dao::DBEngine engine;
    std::unique_ptr<dao::Database> db;
    std::unique_ptr<dao::Recordset> rs;

    mode.Step([&] { db = engine.Workspaces(0).OpenDatabase(databaseName_, access_ == Access::ReadOnly); });
    mode.Step([&] { rs = Need(db).OpenRecordset(kTable, {kDescr, kFile, kTipo}); });
    // What the file holds is compared with what this table read under the
    // lock that the writes take, so no other writer comes in between.
    mode.Step([&] { Need(db).LockForWriting(); });

    // Records are tied to slots by position alone. When a slot's new record
    // cannot be added, the following slots must not land one record early: an
    // empty record (loaded back as the defaults) holds each missing place,
    // added together with the next slot that is saved, so nothing is padded
    // for slots that fail too. If not even an empty record can be added,
    // nothing further is added.
    bool addingStopped = false;
    const auto recordCount = [&]() noexcept -> long {
        try {
            return rs ? rs->RecordCount() : 0;
        } catch (const std::exception&) {
            return 0;
        }
    };
    Outcome outcome;
    std::array<bool, SlotCount + 1> saved{};
    for (std::int16_t slot = 1; slot <= SlotCount; ++slot) {
        bool& stored = saved[static_cast<std::size_t>(slot)];
        const bool placesMissing = rs && recordCount() < slot - 1;
        if (!placesMissing) {
            stored = mode.Step([&] { SaveSuono(Need(rs), slot, outcome); });
            continue;
        }
        if (addingStopped) {
            mode.Fail(platform::errnum::IllegalFunctionCall);  // the slot's record cannot be placed
            continue;
        }
        bool begun = false;
        const bool placed = mode.Step([&] {
            db->BeginTrans();
            begun = true;
            while (rs->RecordCount() < slot - 1) {
                rs->AddNew();
                rs->Update();
            }
        });
        const bool done = placed && mode.Step([&] { SaveSuono(*rs, slot, outcome); });
        if (done) {
            stored = mode.Step([&] { db->CommitTrans(); });
        } else if (begun) {
            mode.Step([&] { db->Rollback(); });
        }
        if (!placed) addingStopped = true;
    }

    const bool committed = mode.Step([&] { Need(db).Close(); });
    if (committed) {
        // What a save wrote is what this table knows of the file now.
        QStringList theirs;
        for (std::size_t k = 1; k <= SlotCount; ++k) {
            if (!saved[k]) continue;
            Recorded& r = recorded_[k];
            const auto& wrote = outcome.wrote[k];
            if (wrote[0]) {
                r.descr = DescrSuoni[k];
                r.stored[0] = {Stored::Known::Read, dao::Value(DescrSuoni[k])};
            }
            if (wrote[1]) {
                r.file = FileSuoni[k];
                r.stored[1] = {Stored::Known::Read, dao::Value(FileSuoni[k])};
            }
            if (wrote[2]) {
                r.tipo = TipoSuoni[k];
                r.stored[2] = {Stored::Known::Read, dao::Value(std::int64_t{TipoSuoni[k]})};
            }
            if (outcome.theirs[k]) theirs << QString::number(k);
        }
        // No box for this: nothing failed, and the window shows the user's
        // own values until the next start.
        if (!theirs.isEmpty()) {
            const QString line =
                theirs.size() == 1
                    ? QStringLiteral("slot %1 keeps what another program stored since the load").arg(theirs.front())
                    : QStringLiteral("slots %1 keep what another program stored since the load")
                          .arg(theirs.join(QStringLiteral(", ")));
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.toLocal8Bit().constData());
        }
    }
    if (mode.Failed()) shell_.MsgBox(kMessage);
}

void TabellaSuoni::SaveSuono(dao::Recordset& rs, std::int16_t slot, Outcome& outcome)
{
    bool adding = rs.Eof() && rs.Bof();
    if (!adding) {
        std::int16_t j = 1;
        rs.MoveFirst();
        while (!rs.Eof() && j != slot) {
            rs.MoveNext();
            ++j;
        }
        adding = rs.Eof();
    }
    const auto k = static_cast<std::size_t>(slot);
    const Recorded& r = recorded_[k];
    const std::array<bool, kFields> changed = {DescrSuoni[k] != r.descr, FileSuoni[k] != r.file,
                                               TipoSuoni[k] != r.tipo};
    const std::array<const QString*, kFields> names = {&kDescr, &kFile, &kTipo};

    // A missing record is added whole, so that positions never shift.
    std::array<bool, kFields> write{};
    bool theirs = false;
    for (std::size_t f = 0; f < kFields; ++f) {
        // A table without one of the fields cannot hold the slot: it fails.
        const dao::Field field = rs.Fields(*names[f]);
        const Stored& was = r.stored[f];
        if (adding || was.known == Stored::Known::Mine || changed[f]) {
            write[f] = true;
            continue;
        }
        std::optional<dao::Value> now;
        try {
            now = field.GetValue();
        } catch (const std::exception&) {
            // Not readable now: nothing to compare with, so it is left alone.
        }
        if (!now) continue;
        // Still as read: writing it changes nothing another program did (a
        // Null read as the default is written as the default).
        if (was.known == Stored::Known::Read && *now == was.value) {
            write[f] = true;
            continue;
        }
        // Another program's value since the load, kept; named unless it shows
        // as the slot does. A field the load could not read is kept without
        // a word: the load told of it.
        if (was.known == Stored::Known::Unread) continue;
        bool shown = false;
        try {
            shown = f == 2 ? now->ToInt16() == TipoSuoni[k] : now->ToText() == (f == 0 ? DescrSuoni[k] : FileSuoni[k]);
        } catch (const std::exception&) {
        }
        theirs = theirs || !shown;
    }

    if (adding) {
        rs.AddNew();
    } else if (write[0] || write[1] || write[2]) {
        rs.Edit();
    } else {
        outcome.theirs[k] = theirs;
        return;
    }
    if (write[0]) rs.Fields(kDescr).SetValue(DescrSuoni[k]);
    if (write[1]) rs.Fields(kFile).SetValue(FileSuoni[k]);
    if (write[2]) rs.Fields(kTipo).SetValue(TipoSuoni[k]);
    rs.Update();
    outcome.wrote[k] = write;
    outcome.theirs[k] = theirs;
}

bool TabellaSuoni::IsJet() const { return dao::IsJetDatabase(databaseName_); }

QString TabellaSuoni::JetKeptName() const { return dao::JetKeptName(databaseName_); }

void TabellaSuoni::ConvertAndSaveSuoni()
{
    std::unique_ptr<dao::JetConversion> conversion;
    try {
        conversion = std::make_unique<dao::JetConversion>(databaseName_, kTable, QString::fromLatin1(kSuoniSchema));
    } catch (const std::exception&) {
        shell_.MsgBox(kMessage);
        return;
    }
    // The save lands in the copy, as in any table; the copy goes in place
    // whatever the save could store, as a save on a table of ours would.
    const QString name = databaseName_;
    const auto before = recorded_;
    databaseName_ = conversion->Copy();
    SaveSuoni();
    databaseName_ = name;
    try {
        conversion->Install();
    } catch (const std::exception&) {
        // A copy still under its own name never went in place, and what the
        // save wrote into it goes with it: the table knows what it knew.
        if (QFileInfo::exists(conversion->Copy())) recorded_ = before;
        shell_.MsgBox(kMessage);
    }
}

void TabellaSuoni::FillListaSuoni(SlotList& ListaSuoni) const
{
    ListaSuoni.Clear();
    for (int k = 1; k <= SlotCount; ++k) ListaSuoni.AddItem(DescrSuoni[k]);
}

}  // namespace table
