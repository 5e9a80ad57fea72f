#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace platform {
class ListBox;
class Shell;
namespace dao {
class Recordset;
}
}  // namespace platform

namespace table {

// The table of 20 sound slots and its storage in the table `suoni` of the
// database file. Slot k (1..20) is element k of the three arrays; element 0 is
// the scratch slot that edits made with no row selected land in.
class TabellaSuoni {
public:
    static constexpr int SlotCount = 20;
    static constexpr std::int16_t TypeWave = 0;
    static constexpr std::int16_t TypeSequencer = 1;

    explicit TabellaSuoni(platform::Shell& shell, QString databaseName = QStringLiteral("suoni.MDB"));

    // Defaults for slots 1..20, then the stored values; one message box if
    // anything failed.
    void LoadSuoni();
    // Writes slots 1..20 into records 1..20, adding missing records; one
    // message box if anything failed. Never changes the slot table. After a
    // load that could not read the stored table, a record the load never
    // read is left as it is unless its slot was changed since that load.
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
    void FillListaSuoni(platform::ListBox& ListaSuoni) const;

    std::array<QString, SlotCount + 1> DescrSuoni;
    std::array<QString, SlotCount + 1> FileSuoni;
    std::array<std::int16_t, SlotCount + 1> TipoSuoni{};

private:
    void SaveSuono(platform::dao::Recordset& rs, std::int16_t slot);
    // Whether a save writes the slot even over a stored record: its record
    // was read (or written) here, or the slot differs from what the last load
    // left in it.
    bool MayOverwrite(int slot) const;

    // Per slot: its stored record was read by the last load or written by a
    // save since. Before any load the table is taken as the user's.
    std::array<bool, SlotCount + 1> known_;
    // What the last load left in each slot.
    std::array<QString, SlotCount + 1> loadedDescr_;
    std::array<QString, SlotCount + 1> loadedFile_;
    std::array<std::int16_t, SlotCount + 1> loadedTipo_{};

    platform::Shell& shell_;
    QString databaseName_;
};

}  // namespace table
