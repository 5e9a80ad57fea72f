#pragma once

class QWidget;

namespace platform {

// Asks for `window` to be the active window in place of `current`, which the
// window manager has just activated.
//
// On X11 the request carries a time just read from the server. Qt's own
// request carries the time of the last event the program has read; when the
// focus change that activated `current` is newer (the window manager's at a
// click, while the click itself is still on its way to the program), the X
// server drops the focus change the request leads to, and no later
// activation of `current` comes to try again: the keys would reach neither
// window.
void TakeActivation(QWidget& window, const QWidget& current);

}  // namespace platform
