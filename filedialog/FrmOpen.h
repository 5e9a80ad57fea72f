#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "filedialog/SettingsView.h"

class QFrame;
class QGroupBox;

namespace platform {
class CommandButton;
class DirList;
class DriveList;
class FileList;
class Shell;
class SkipOnError;
struct SoundKind;
class TextBox;
class VolumeSource;
}  // namespace platform

namespace filedialog {

// frmOpen: picks the sound file of the slot selected in the settings window.
// It has no Qt parent, so that disabling the settings window leaves it usable;
// it exists only while open and deletes itself when it closes.
class FrmOpen : public QWidget {
    Q_OBJECT
public:
    // Creates the dialog and runs its Load handler; the caller then shows it.
    FrmOpen(const SettingsView& settings, platform::Shell& shell,
            const platform::VolumeSource& volumes);
    ~FrmOpen() override;

    // The directory part of `s` (trimmed of spaces) before its last "/", "/"
    // when that is its first character; `n` receives the part after it. Both
    // are empty when there is no "/".
    QString CercaPath(const QString& s, QString& n);
    // Selects the first row of File1 that equals `n` exactly; that raises
    // File1's Click.
    void CercaFile(const QString& n);

    // The controls, by their design names.
    platform::TextBox& NomeFile() const { return *NomeFile_; }
    platform::FileList& File1() const { return *File1_; }
    platform::DirList& Dir1() const { return *Dir1_; }
    platform::DriveList& Drive1() const { return *Drive1_; }
    platform::CommandButton& ImpImageButton() const { return *ImpImageButton_; }
    platform::CommandButton& AnnullaSelectFile() const { return *AnnullaSelectFile_; }
    QGroupBox& frmSelectFile() const { return *frmSelectFile_; }
    QFrame& Panel3D1() const { return *Panel3D1_; }

protected:
    // A close by the window manager or Alt+F4 acts as "&Cancel", so the
    // settings window never stays disabled.
    void closeEvent(QCloseEvent* event) override;
    // Passes an activation of the disabled settings window on to the dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void Form_Load();
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void ImpImageButton_Click();
    void AnnullaSelectFile_Click();
    void Unload();
    // The kind the settings window's options choose: its filter and its
    // extension are the dialog's.
    const platform::SoundKind& ChosenKind(platform::SkipOnError& on) const;

    SettingsView settings_;
    QPointer<QWidget> settingsWindow_;  // the settings window may go first in tests
    platform::Shell& shell_;
    const platform::VolumeSource& volumes_;
    bool unloading_ = false;

    QFrame* Panel3D1_ = nullptr;
    QGroupBox* frmSelectFile_ = nullptr;
    platform::TextBox* NomeFile_ = nullptr;
    platform::FileList* File1_ = nullptr;
    platform::CommandButton* ImpImageButton_ = nullptr;
    platform::CommandButton* AnnullaSelectFile_ = nullptr;
    platform::DirList* Dir1_ = nullptr;
    platform::DriveList* Drive1_ = nullptr;
};

// The form font, "MS Sans Serif" 8.25 pt bold, and the frame's caption font,
// "Arial" 12 pt bold, each with metric look-alikes where they are missing.
QFont FormFont();
QFont FrameCaptionFont();

}  // namespace filedialog
