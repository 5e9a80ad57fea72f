#pragma once

class QKeyEvent;

namespace platform {

// A key pressed with Alt (or Meta) and without Ctrl that carries a printable
// text. Such a key reaches a control only when no access key claimed it; a
// control that would type its text or pick a row by it must then do nothing.
bool IsUnclaimedAltKey(const QKeyEvent& e);

}  // namespace platform
