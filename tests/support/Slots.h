#pragma once

// The slot table as tests expect it: one slot's three values, the defaults a
// load starts from, and the slots that Records(n) stores.
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

namespace testsupport {

struct Slot {
    QString descr, file;
    std::int16_t tipo = 0;
    bool operator==(const Slot&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Slot& s)
{
    return os << '{' << s.descr.left(100).toStdString() << ", " << s.file.left(100).toStdString() << ", " << s.tipo
              << '}';
}

// Element k is slot k; element 0 stays empty.
using Slots = std::array<Slot, 21>;

inline Slot DefaultSlot(int k) { return {QStringLiteral("Sounds %1").arg(k), QStringLiteral(" "), 0}; }

inline Slots Defaults()
{
    Slots s{};
    for (int k = 1; k <= 20; ++k) s[k] = DefaultSlot(k);
    return s;
}

// Slots as Records(n) of SqliteFixture.h stores them, over the defaults.
inline Slots FromRecords(int n)
{
    Slots s = Defaults();
    for (int k = 1; k <= std::min(n, 20); ++k)
        s[k] = {QStringLiteral("D%1").arg(k), QStringLiteral("/snd/f%1.wav").arg(k), static_cast<std::int16_t>(k % 2)};
    return s;
}

}  // namespace testsupport
