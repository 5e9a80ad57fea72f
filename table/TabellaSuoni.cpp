#include "table/TabellaSuoni.h"

#include <memory>

#include "platform/dao/Database.h"
#include "platform/base/Error.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Shell.h"
#include "platform/base/SkipOnError.h"
#include "table/SuoniSchema.h"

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

TabellaSuoni::TabellaSuoni(platform::Shell& shell, QString databaseName)
    : shell_(shell), databaseName_(std::move(databaseName))
{
    known_.fill(true);
}

bool TabellaSuoni::MayOverwrite(int slot) const
{
    const auto k = static_cast<std::size_t>(slot);
    return known_[k] || DescrSuoni[k] != loadedDescr_[k] || FileSuoni[k] != loadedFile_[k] ||
           TipoSuoni[k] != loadedTipo_[k];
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

    // Which stored records this load read: those the cursor stood on, and
    // every place after the last record once the end was reached. A load that
    // could not read the table (no file, no cursor, a lock, damage) leaves
    // the rest unknown, so that a save does not put defaults over them.
    known_.fill(false);
    bool readToEnd = false;
    bool stepFailed = false;  // a move that failed: damage may hide records after it
    const bool empty = mode.Condition([&] {
        const bool none = Need(rs).Eof() && Need(rs).Bof();
        readToEnd = none;
        return none;
    });
    if (!empty) {
        long slot = 1;
        stepFailed = !mode.Step([&] { Need(rs).MoveFirst(); });
        // A failing loop test counts as the end of the records.
        while (mode.LoopTest([&] {
            const bool more = !Need(rs).Eof();
            readToEnd = !more;
            return more;
        })) {
            if (slot <= SlotCount) known_[static_cast<std::size_t>(slot)] = true;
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
            stepFailed = !mode.Step([&] { rs->MoveNext(); }) || stepFailed;
        }
    }

    if (readToEnd && !stepFailed) known_.fill(true);
    loadedDescr_ = DescrSuoni;
    loadedFile_ = FileSuoni;
    loadedTipo_ = TipoSuoni;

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
    std::array<bool, SlotCount + 1> written{};
    for (std::int16_t slot = 1; slot <= SlotCount; ++slot) {
        // A record the last load could not read, of a slot nobody changed,
        // keeps what it holds.
        if (!MayOverwrite(slot) && rs && recordCount() >= slot) continue;
        bool& stored = written[static_cast<std::size_t>(slot)];
        const bool placesMissing = rs && recordCount() < slot - 1;
        if (!placesMissing) {
            stored = mode.Step([&] { SaveSuono(Need(rs), slot); });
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
        const bool saved = placed && mode.Step([&] { SaveSuono(*rs, slot); });
        if (saved) {
            stored = mode.Step([&] { db->CommitTrans(); });
        } else if (begun) {
            mode.Step([&] { db->Rollback(); });
        }
        if (!placed) addingStopped = true;
    }

    const bool committed = mode.Step([&] { Need(db).Close(); });
    // What a save wrote is the user's now, whatever it held before.
    if (committed)
        for (std::size_t k = 1; k <= SlotCount; ++k) known_[k] = known_[k] || written[k];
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
    databaseName_ = conversion->Copy();
    SaveSuoni();
    databaseName_ = name;
    try {
        conversion->Install();
    } catch (const std::exception&) {
        shell_.MsgBox(kMessage);
    }
}

void TabellaSuoni::FillListaSuoni(platform::ListBox& ListaSuoni) const
{
    ListaSuoni.Clear();
    for (int k = 1; k <= SlotCount; ++k) ListaSuoni.AddItem(DescrSuoni[k]);
}

}  // namespace table
