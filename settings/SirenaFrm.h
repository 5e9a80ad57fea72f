#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QGroupBox;
class QLabel;

namespace platform {
class CommandButton;
class ListBox;
class MultimediaControl;
class OptionArray;
class OptionButton;
class PlayabilityChecks;
class Shell;
class TextBox;
}  // namespace platform

namespace table {
class TabellaSuoni;
}

namespace settings {

class SlotMarks;

// The main window: the slot list on the left, the editor of the selected slot
// on the right, "&Quit" and "&Save" below, and the sound preview. It keeps no
// data of its own: every edit goes straight into the slot table.
class SirenaFrm : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and runs the Load handler, so the slots are loaded
    // (and a load failure reported) before the window first shows. The
    // marks ask `checks` (by default checks of the window's own) whether each
    // slot's file can play.
    SirenaFrm(table::TabellaSuoni& tabella, platform::Shell& shell, platform::MultimediaControl& sirena,
              QWidget* parent = nullptr, platform::PlayabilityChecks* checks = nullptr);

    void PlaySirena();
    void StopSirena();
    void SetSirena(const QString& File, std::int16_t tipo);

    // The controls, reached by the file dialog and by tests.
    platform::ListBox* ListaSuoni;
    QGroupBox* Frame1;
    QLabel* Label1;
    platform::TextBox* Descrizione;
    QLabel* Label2;
    platform::TextBox* FileName;
    platform::CommandButton* FileButton;
    QGroupBox* TipoFrm;
    platform::OptionArray* OptionTipo;
    platform::CommandButton* TestButton;
    platform::CommandButton* StopButton;
    platform::CommandButton* TerminaButton;
    platform::CommandButton* RegistraButton;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Form_Load();
    void ListaSuoni_Click();
    void Descrizione_Change();
    void Descrizione_KeyDown(int keyCode, int shift);
    void Descrizione_LostFocus();
    void FileName_Change();
    void OptionTipo_Click(int index);
    void TerminaButton_Click();
    void RegistraButton_Click();
    void FileButton_Click();
    void TestButton_Click();
    void StopButton_Click();
    void Sirena_Done(std::int16_t notifyCode);

    // The slot that list row r shows; row -1 maps to the scratch slot 0.
    std::size_t SelectedSlot() const;

    table::TabellaSuoni& tabella_;
    platform::Shell& shell_;
    platform::MultimediaControl& sirena_;
    QPointer<QWidget> lastFocus_;  // the control that last had the focus

    // The rows' and the File box's marks of whether a file will sound.
    SlotMarks* marks_ = nullptr;
};

}  // namespace settings
