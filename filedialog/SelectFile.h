#pragma once

#include "filedialog/SettingsView.h"

namespace platform {
class Shell;
class VolumeSource;
}  // namespace platform

namespace filedialog {

class FrmOpen;

// The settings window's "Select File" click: disables the window and shows the
// file dialog, modeless. Returns at once; the dialog lives until it closes.
void FileButton_Click(const SettingsView& settings, platform::Shell& shell);

// The same with the volumes the drive list offers; returns the dialog shown.
FrmOpen* FileButton_Click(const SettingsView& settings, platform::Shell& shell,
                          const platform::VolumeSource& volumes);

}  // namespace filedialog
