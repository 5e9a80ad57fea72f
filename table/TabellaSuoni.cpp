#include "table/TabellaSuoni.h"

#include <memory>

#include "platform/dao/Database.h"
#include "platform/base/Error.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Shell.h"
#include "platform/base/SkipOnError.h"

namespace table {

namespace dao = platform::dao;

namespace {

const QString kTable = QStringLiteral("suoni");
const QString kDescr = QStringLiteral("DescrSuono");
const QString kFile = QStringLiteral("FileSuono");
const QString kTipo = QStringLiteral("TipoSuono");
const QString kMessage = QStringLiteral("error LoadSuoni");

// A step that needs an object that an earlier, failed step did not make.
template <class T>
T& Need(const std::unique_ptr<T>& p)
{
    if (!p) throw platform::Error("object variable not set", 91);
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

TabellaSuoni::TabellaSuoni(platform::Shell& shell, QString databaseName)
    : shell_(shell), databaseName_(std::move(databaseName))
{
}

void TabellaSuoni::LoadSuoni()
{
    platform::SkipOnError mode;
    dao::DBEngine engine;
    std::unique_ptr<dao::Database> db;
    std::unique_ptr<dao::Recordset> rs;

    mode.Step([&] { db = engine.Workspaces(0).OpenDatabase(databaseName_); });
    mode.Step([&] { rs = Need(db).OpenRecordset(kTable); });

    for (int k = 1; k <= SlotCount; ++k) {
        DescrSuoni[k] = QStringLiteral("Sounds ") + QString::number(k);
        FileSuoni[k] = QStringLiteral(" ");
        TipoSuoni[k] = TypeWave;
    }

    const bool empty = mode.Condition([&] { return Need(rs).Eof() && Need(rs).Bof(); });
    if (!empty) {
        long slot = 1;
        mode.Step([&] { Need(rs).MoveFirst(); });
        // A failing loop test counts as the end of the records.
        while (mode.LoopTest([&] { return !Need(rs).Eof(); })) {
            auto readField = [&](const QString& name, auto store) {
                bool isNull = false;  // a failed Null test still attempts the read
                mode.Step([&] { isNull = rs->Fields(name).IsNull(); });
                if (!isNull) mode.Step([&] { store(rs->Fields(name).GetValue()); });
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
            mode.Step([&] { rs->MoveNext(); });
        }
    }

    mode.Step([&] { Need(db).Close(); });
    if (mode.Failed()) shell_.MsgBox(kMessage);
}

void TabellaSuoni::SaveSuoni()
{
    platform::SkipOnError mode;
    dao::DBEngine engine;
    std::unique_ptr<dao::Database> db;
    std::unique_ptr<dao::Recordset> rs;

    mode.Step([&] { db = engine.Workspaces(0).OpenDatabase(databaseName_); });
    mode.Step([&] { rs = Need(db).OpenRecordset(kTable); });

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
    for (std::int16_t slot = 1; slot <= SlotCount; ++slot) {
        const bool placesMissing = rs && recordCount() < slot - 1;
        if (!placesMissing) {
            mode.Step([&] { SaveSuono(Need(rs), slot); });
            continue;
        }
        if (addingStopped) {
            mode.Step([] { throw platform::Error("the slot's record cannot be placed"); });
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
        const bool saved = placed && mode.Step([&] { SaveSuono(*rs, slot); });
        if (saved) {
            mode.Step([&] { db->CommitTrans(); });
        } else if (begun) {
            mode.Step([&] { db->Rollback(); });
        }
        if (!placed) addingStopped = true;
    }

    mode.Step([&] { Need(db).Close(); });
    if (mode.Failed()) shell_.MsgBox(kMessage);
}

void TabellaSuoni::SaveSuono(dao::Recordset& rs, std::int16_t slot)
{
    if (rs.Eof() && rs.Bof()) {
        rs.AddNew();
    } else {
        std::int16_t j = 1;
        rs.MoveFirst();
        while (!rs.Eof() && j != slot) {
            rs.MoveNext();
            ++j;
        }
        if (rs.Eof())
            rs.AddNew();
        else
            rs.Edit();
    }
    rs.Fields(kDescr).SetValue(DescrSuoni[static_cast<std::size_t>(slot)]);
    rs.Fields(kFile).SetValue(FileSuoni[static_cast<std::size_t>(slot)]);
    rs.Fields(kTipo).SetValue(TipoSuoni[static_cast<std::size_t>(slot)]);
    rs.Update();
}

void TabellaSuoni::FillListaSuoni(platform::ListBox& ListaSuoni) const
{
    ListaSuoni.Clear();
    for (int k = 1; k <= SlotCount; ++k) ListaSuoni.AddItem(DescrSuoni[k]);
}

}  // namespace table
