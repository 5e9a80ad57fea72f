#pragma once

class QWidget;

namespace platform {
class TextBox;
class OptionArray;
}  // namespace platform

namespace filedialog {

// What the dialog reads and writes of the settings window: its Enabled state,
// the FileName text box and the type options (member i is the option of the
// kind of type code i, platform/mci/SoundKinds.h).
struct SettingsView {
    QWidget& window;
    platform::TextBox& FileName;
    platform::OptionArray& OptionTipo;
};

}  // namespace filedialog
