#pragma once

#include <QIcon>

namespace settings {

// The window's own icon, a loudspeaker with sound waves: data/sounds-setting.svg
// rendered at the sizes a desktop asks for.
QIcon AppIcon();

}  // namespace settings
