#include "platform/toolkit/AltKeys.h"

#include <QKeyEvent>

namespace platform {

bool IsUnclaimedAltKey(const QKeyEvent& e)
{
    // Ctrl+Alt is left alone: some layouts type characters with it.
    const Qt::KeyboardModifiers m = e.modifiers();
    return (m & (Qt::AltModifier | Qt::MetaModifier)) && !(m & Qt::ControlModifier) && !e.text().isEmpty() &&
           e.text().at(0).isPrint();
}

}  // namespace platform
