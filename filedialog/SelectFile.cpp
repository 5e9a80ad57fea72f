/*
 * Opens the file dialog over the settings window, which is disabled first and enabled again by the
 * dialog as it closes, so nothing here waits for a result.
 */
#include "filedialog/SelectFile.h"

#include <QGuiApplication>
#include <QWidget>

#include "filedialog/FrmOpen.h"
#include "platform/toolkit/Volumes.h"

namespace filedialog {

void FileButton_Click(const SettingsView& settings, platform::Shell& shell)
{
    // The returned pointer is dropped: the dialog deletes itself on closing.
    FileButton_Click(settings, shell, platform::SystemVolumes());
}

FrmOpen* FileButton_Click(const SettingsView& settings, platform::Shell& shell,
                          const platform::VolumeSource& volumes)
{
    settings.window.setEnabled(false);
    // Show: create the form (its Load runs inside), then show it modeless.
    auto* dialog = new FrmOpen(settings, shell, volumes);
    dialog->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace filedialog
