#pragma once

#include "platform/toolkit/ListBox.h"
#include "table/SlotList.h"
#include "table/TabellaSuoni.h"

namespace settings {

// The settings window's list box as the list the slot table fills.
class ListBoxSlots final : public table::SlotList {
public:
    explicit ListBoxSlots(platform::ListBox& box) : box_(box) {}
    void Clear() override { box_.Clear(); }
    void AddItem(const QString& item) override { box_.AddItem(item); }

private:
    platform::ListBox& box_;
};

inline void FillListaSuoni(const table::TabellaSuoni& tabella, platform::ListBox& ListaSuoni)
{
    ListBoxSlots rows(ListaSuoni);
    tabella.FillListaSuoni(rows);
}

}  // namespace settings
