#pragma once

class QString;
class QWidget;

namespace platform {

// Installs the program's own accessible interfaces; later calls do nothing.
// Call it before the first window is built, so screen readers meet:
// - text boxes that answer every text boundary at once (TextBoxAccessible);
// - each top-level form as one window (a dialog as a dialog), where Qt gives
//   a plain widget the role of a filler;
// - a plain frame inside a form as a panel, where Qt gives it the role of a
//   top-level window, which makes screen readers drop the form's events.
void InstallAccessibility();

// Gives `widget` a new accessible description, which a screen reader speaks
// while the widget has the focus; the same description again tells nothing.
void SetAccessibleDescription(QWidget* widget, const QString& description);

}  // namespace platform
