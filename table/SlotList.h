#pragma once

#include <QString>

namespace table {

// The list that shows the slots, one row each in slot order: what
// FillListaSuoni needs of the window's list box.
class SlotList {
public:
    virtual ~SlotList() = default;
    // Empties the list; nothing is selected after it.
    virtual void Clear() = 0;
    virtual void AddItem(const QString& item) = 0;
};

}  // namespace table
