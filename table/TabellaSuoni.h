#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "platform/dao/Database.h"

namespace platform {
class Messages;
}  // namespace platform

namespace table {

class SlotList;

// The table of 20 sound slots and its storage in the table `suoni` of the
// database file. Slot k (1..20) is element k of the three arrays; element 0 is
// the scratch slot that edits made with no row selected land in.
class TabellaSuoni {
public:
    static constexpr int SlotCount = 20;
    static constexpr std::int16_t TypeWave = 0;
    static constexpr std::int16_t TypeSequencer = 1;

    // How the file is opened: ReadOnly for a look that must never write it
    // (a save then fails).
    enum class Access { ReadWrite, ReadOnly };

    explicit TabellaSuoni(platform::Messages& shell, QString databaseName = QStringLiteral("suoni.MDB"),
                          Access access = Access::ReadWrite);

    // Defaults for slots 1..20, then the stored values; one message box if
    // anything failed.
    void LoadSuoni();
    // Writes slots 1..20 into records 1..20, adding missing records; one
    // message box if anything failed. Never changes the slot table. The file
    // is shared, so a field is written when the user changed it, or when the
    // file still holds exactly what this table last read or wrote there; a
    // field another program changed since, or one the load could not read,
    // keeps what the file holds unless the user changed it. Slots that kept
    // another program's value are named in one line on standard error.
    void SaveSuoni();
    // Whether the table file is one of the older tools (Jet), which is read
    // but never written: a save must convert it first.
    bool IsJet() const;
    // The name the Jet original will be kept under by ConvertAndSaveSuoni.
    QString JetKeptName() const;
    // Copies every record of the Jet table into a new file of our own,
    // applies SaveSuoni to it and puts it in place, the original kept under
    // JetKeptName(). When the copy cannot be made or put in place, the Jet
    // file stays as it is and one message box tells.
    void ConvertAndSaveSuoni();
    // Refills the list with the 20 descriptions, row r showing slot r + 1.
    void FillListaSuoni(SlotList& ListaSuoni) const;
    // Why the last load failed, in the words of its first failure; empty when
    // it did not.
    const QString& LoadFailure() const { return loadFailure_; }

    std::array<QString, SlotCount + 1> DescrSuoni;
    std::array<QString, SlotCount + 1> FileSuoni;
    std::array<std::int16_t, SlotCount + 1> TipoSuoni{};

private:
    // What this table last read from, or wrote into, one stored field.
    struct Stored {
        enum class Known : std::uint8_t {
            Mine,    // no load yet: the slot table is the user's and is written
            Read,    // `value` is what the file held, storage class and all
            Absent,  // the file had no record there
            Unread,  // not read: a failure, or a record the load never reached
        };
        Known known = Known::Mine;
        platform::dao::Value value;
    };
    // Per slot: its three fields (DescrSuono, FileSuono, TipoSuono) as last
    // read or written, and what the slot held then: a field whose slot
    // value differs from it is the user's change.
    struct Recorded {
        QString descr;
        QString file;
        std::int16_t tipo = 0;
        std::array<Stored, 3> stored;
    };
    struct Outcome;
    void SaveSuono(platform::dao::Recordset& rs, std::int16_t slot, Outcome& outcome);

    std::array<Recorded, SlotCount + 1> recorded_;

    platform::Messages& shell_;
    QString databaseName_;
    Access access_;
    QString loadFailure_;
};

}  // namespace table
