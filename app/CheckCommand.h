#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "platform/mci/Playability.h"

namespace app {

enum class Format;
struct Options;

// One slot as --check tells it.
struct SlotVerdict {
    int slot = 0;
    platform::Playability result = platform::Playability::Checking;
    std::int16_t type = 0;
    QString path;
    QString description;
};

// The lines --check prints for `verdicts`, in `format`: text for people (one
// line a slot), tsv (one line a slot, tab, newline and backslash escaped) or
// json (an array of one object a slot).
QByteArray FormatVerdicts(const std::vector<SlotVerdict>& verdicts, Format format);

// 0 when every slot that has a file set plays, 1 when any will be silent or
// is not known.
int CheckStatus(const std::vector<SlotVerdict>& verdicts);

// --check: needs a QCoreApplication, never a display or the sound device.
int RunCheck(const Options& options);

}  // namespace app
