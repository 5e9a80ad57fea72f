#include "settings/SirenaFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>

#include "filedialog/SelectFile.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/ListBox.h"
#include "platform/mci/MultimediaControl.h"
#include "platform/mci/SoundKinds.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Twips.h"
#include "settings/AppIcon.h"
#include "settings/ListBoxSlots.h"
#include "settings/SlotMarks.h"
#include "table/TabellaSuoni.h"

namespace settings {

using platform::PlaceTwips;

SirenaFrm::SirenaFrm(table::TabellaSuoni& tabella, platform::Shell& shell, platform::MultimediaControl& sirena,
                     QWidget* parent, platform::PlayabilityChecks* checks)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      tabella_(tabella),
      shell_(shell),
      sirena_(sirena)
{
    // No control box, no minimize or maximize button; a sizable border, and
    // nothing follows a resize.
    setWindowTitle(QStringLiteral("Sounds Setting"));
    setWindowIcon(AppIcon());
    setObjectName(QStringLiteral("SirenaFrm"));
    platform::SizeClientTwips(*this, 8010, 4125);

    ListaSuoni = new platform::ListBox(this);
    PlaceTwips(*ListaSuoni, 360, 360, 3255, 2985);

    Frame1 = new QGroupBox(this);
    PlaceTwips(*Frame1, 4200, 240, 3495, 3735);

    Label1 = new QLabel(QStringLiteral("Description"), Frame1);
    PlaceTwips(*Label1, 240, 240, 1575, 255);
    Descrizione = new platform::TextBox(Frame1);
    Descrizione->SetText(QStringLiteral("Descrizione"));
    PlaceTwips(*Descrizione, 240, 480, 3015, 285);
    Label1->setBuddy(Descrizione);

    Label2 = new QLabel(QStringLiteral("File"), Frame1);
    PlaceTwips(*Label2, 240, 960, 1455, 255);
    FileName = new platform::TextBox(Frame1);
    FileName->SetText(QStringLiteral("Text1"));
    PlaceTwips(*FileName, 240, 1200, 3015, 285);
    Label2->setBuddy(FileName);

    FileButton = new platform::CommandButton(QStringLiteral("Select File"), Frame1);
    PlaceTwips(*FileButton, 1200, 1560, 1215, 375);

    TipoFrm = new QGroupBox(QStringLiteral("Sound Type"), Frame1);
    PlaceTwips(*TipoFrm, 240, 2160, 1695, 1215);
    // One option per sound kind, at the index of its type code.
    static_assert(platform::SoundKinds.size() == 2, "the option array holds two members");
    platform::OptionButton* option[2];
    for (const platform::SoundKind& k : platform::SoundKinds) {
        option[k.code] = new platform::OptionButton(QLatin1String(k.option), TipoFrm);
        PlaceTwips(*option[k.code], 240, 360 + 360 * k.code, 1335, 255);
    }
    OptionTipo = new platform::OptionArray(*option[0], *option[1], this);

    TestButton = new platform::CommandButton(QStringLiteral("Play"), Frame1);
    PlaceTwips(*TestButton, 2040, 2400, 1215, 375);
    StopButton = new platform::CommandButton(QStringLiteral("Stop"), Frame1);
    PlaceTwips(*StopButton, 2040, 2880, 1215, 375);

    TerminaButton = new platform::CommandButton(QStringLiteral("&Quit"), this);
    PlaceTwips(*TerminaButton, 840, 3480, 975, 375);
    RegistraButton = new platform::CommandButton(QStringLiteral("&Save"), this);
    PlaceTwips(*RegistraButton, 2280, 3480, 975, 375);

    ListaSuoni->setObjectName(QStringLiteral("ListaSuoni"));
    Descrizione->setObjectName(QStringLiteral("Descrizione"));
    FileName->setObjectName(QStringLiteral("FileName"));
    Descrizione->setAccessibleName(Label1->text());
    FileName->setAccessibleName(Label2->text());
    ListaSuoni->setAccessibleName(QStringLiteral("Sounds"));

    // Focus order: "&Quit", "&Save", the description, "Select File", the type
    // options (the lower first), the file, the list, "Play", "Stop".
    QWidget* order[] = {TerminaButton, RegistraButton, Descrizione, FileButton, option[1],
                        option[0],     FileName,       ListaSuoni,  TestButton, StopButton};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(ListaSuoni, &platform::ListBox::Click, this, &SirenaFrm::ListaSuoni_Click);
    connect(Descrizione, &platform::TextBox::Change, this, &SirenaFrm::Descrizione_Change);
    connect(Descrizione, &platform::TextBox::KeyDown, this, &SirenaFrm::Descrizione_KeyDown);
    connect(Descrizione, &platform::TextBox::LostFocus, this, &SirenaFrm::Descrizione_LostFocus);
    connect(FileName, &platform::TextBox::Change, this, &SirenaFrm::FileName_Change);
    connect(OptionTipo, &platform::OptionArray::Click, this, &SirenaFrm::OptionTipo_Click);
    connect(TerminaButton, &platform::CommandButton::Click, this, &SirenaFrm::TerminaButton_Click);
    connect(RegistraButton, &platform::CommandButton::Click, this, &SirenaFrm::RegistraButton_Click);
    connect(FileButton, &platform::CommandButton::Click, this, &SirenaFrm::FileButton_Click);
    connect(TestButton, &platform::CommandButton::Click, this, &SirenaFrm::TestButton_Click);
    connect(StopButton, &platform::CommandButton::Click, this, &SirenaFrm::StopButton_Click);
    sirena_.OnDone([this](std::int16_t code) { Sirena_Done(code); });
    marks_ = new SlotMarks(*this, tabella_, *ListaSuoni, *FileName, *OptionTipo, checks);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this) lastFocus_ = now;
    });

    Form_Load();
    TerminaButton->setFocus();
}

std::size_t SirenaFrm::SelectedSlot() const { return static_cast<std::size_t>(ListaSuoni->ListIndex() + 1); }

void SirenaFrm::Form_Load()
{
    tabella_.LoadSuoni();
    FillListaSuoni(tabella_, *ListaSuoni);
    marks_->MarkList();
    ListaSuoni->SetListIndex(0);
}

void SirenaFrm::ListaSuoni_Click()
{
    const std::size_t slot = SelectedSlot();
    FileName->SetText(tabella_.FileSuoni[slot]);
    Descrizione->SetText(tabella_.DescrSuoni[slot]);
    // The option of the slot's code on, the others off; a code of no kind
    // shows none on.
    for (const platform::SoundKind& k : platform::SoundKinds)
        OptionTipo->SetValue(k.code, tabella_.TipoSuoni[slot] == k.code);
    marks_->ShowSlot();
}

void SirenaFrm::Descrizione_Change() { tabella_.DescrSuoni[SelectedSlot()] = Descrizione->Text(); }

void SirenaFrm::FileName_Change()
{
    const std::size_t slot = SelectedSlot();
    const QString before = tabella_.FileSuoni[slot];
    tabella_.FileSuoni[slot] = FileName->Text();
    marks_->FileEdited(before);
}

void SirenaFrm::OptionTipo_Click(int index)
{
    tabella_.TipoSuoni[SelectedSlot()] = static_cast<std::int16_t>(index);
    marks_->MarkSelectedSlot();
}

void SirenaFrm::Descrizione_KeyDown(int keyCode, int /*shift*/)
{
    const int r = ListaSuoni->ListIndex();
    if (keyCode != platform::KeyReturn) return;
    FillListaSuoni(tabella_, *ListaSuoni);
    marks_->MarkList();
    ListaSuoni->SetListIndex(r);
}

void SirenaFrm::Descrizione_LostFocus()
{
    const int r = ListaSuoni->ListIndex();
    FillListaSuoni(tabella_, *ListaSuoni);
    marks_->MarkList();
    ListaSuoni->SetListIndex(r);
}

void SirenaFrm::TerminaButton_Click() { shell_.End(); }

void SirenaFrm::RegistraButton_Click()
{
    if (!tabella_.IsJet()) {
        tabella_.SaveSuoni();
        return;
    }
    // A table of the older tools is written only by converting it: asked
    // first, since those tools no longer find it afterwards.
    const QString kept = QFileInfo(tabella_.JetKeptName()).fileName();
    const QString question =
        QStringLiteral(
            "This table is in the older Jet format, which this program reads but does not write.\n\n"
            "Saving converts it to the SQLite format and keeps the original beside it as %1. "
            "Programs that read only the Jet format will no longer find the table.\n\n"
            "Convert the table and save?")
            .arg(kept);
    if (shell_.YesNo(question)) tabella_.ConvertAndSaveSuoni();
}

void SirenaFrm::FileButton_Click() { filedialog::FileButton_Click({*this, *FileName, *OptionTipo}, shell_); }

void SirenaFrm::TestButton_Click()
{
    const platform::SoundKind& kind = ShownKind(*OptionTipo);
    const std::int16_t tipo = kind.code;
    const QString path = FileName->Text();
    marks_->Played(path, kind.kind);
    SetSirena(path, tipo);
    PlaySirena();
}

void SirenaFrm::StopButton_Click() { StopSirena(); }

void SirenaFrm::Sirena_Done(std::int16_t notifyCode)
{
    if (notifyCode == platform::MultimediaControl::NotifySuccessful) PlaySirena();
    if (notifyCode == platform::MultimediaControl::NotifyFailure) marks_->PlayFailed(sirena_.PlayFailedOnDevice());
}

void SirenaFrm::PlaySirena()
{
    sirena_.SetCommand(QStringLiteral("Close"));
    sirena_.SetCommand(QStringLiteral("Open"));
    sirena_.SetCommand(QStringLiteral("Play"));
}

void SirenaFrm::StopSirena()
{
    sirena_.SetCommand(QStringLiteral("Stop"));
    sirena_.SetCommand(QStringLiteral("Close"));
}

void SirenaFrm::SetSirena(const QString& File, std::int16_t tipo)
{
    sirena_.SetNotify(true);
    sirena_.SetWait(true);
    sirena_.SetShareable(false);
    // A code of no kind leaves the device type as it was.
    if (const platform::SoundKind* kind = platform::KindOfCode(tipo))
        sirena_.SetDeviceType(QLatin1String(kind->deviceType));
    sirena_.SetFileName(File);
}

void SirenaFrm::closeEvent(QCloseEvent* event)
{
    // The window offers no close button; a close that the desktop still sends
    // (Alt+F4) acts as "&Quit", except while the file dialog holds the window
    // disabled.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    TerminaButton_Click();
}

void SirenaFrm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The marks are drawn in the palette's colours: a new palette (a dark
    // theme chosen meanwhile) draws them anew.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) marks_->Restyle();
    // Disabled while the file dialog is open, the window loses its focus
    // control; enabled again, it gives the focus back to that control
    // ("Select File") rather than to the first one in its chain, the list,
    // where the next arrow key would move to another slot.
    if (event->type() == QEvent::EnabledChange && isEnabled() && !focusWidget() && lastFocus_)
        lastFocus_->setFocus();
    // On Wayland the keyboard comes back only when the compositor chooses,
    // after its closing animation of the dialog: keys typed meanwhile are
    // lost. Asking for the activation (once the dialog is gone) lets a
    // compositor with the activation protocol hand it over at once.
    if (event->type() == QEvent::EnabledChange && isEnabled() &&
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QTimer::singleShot(0, this, [this] {
            if (isEnabled()) activateWindow();
        });
}

}  // namespace settings
