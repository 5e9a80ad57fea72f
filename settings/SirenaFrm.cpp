#include "settings/SirenaFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolTip>

#include "filedialog/SelectFile.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/ListBox.h"
#include "platform/mci/MultimediaControl.h"
#include "platform/mci/PlayabilityChecks.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Twips.h"
#include "settings/AppIcon.h"
#include "settings/ListBoxSlots.h"
#include "table/TabellaSuoni.h"

namespace settings {

using platform::AudioFileKind;
using platform::PlaceTwips;
using platform::Playability;

namespace {

// The words live beside the checks, where the command line's check reads
// them too.
QString Reason(Playability result, AudioFileKind kind) { return platform::PlayabilityReason(result, kind); }
QString RowMeaning(Playability result, AudioFileKind kind) { return platform::PlayabilityVerdict(result, kind); }

}  // namespace

SirenaFrm::SirenaFrm(table::TabellaSuoni& tabella, platform::Shell& shell, platform::MultimediaControl& sirena,
                     QWidget* parent, platform::PlayabilityChecks* checks)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      tabella_(tabella),
      shell_(shell),
      sirena_(sirena),
      checks_(checks ? checks : new platform::PlayabilityChecks(platform::PlayabilityChecks::DefaultPatienceMs, this))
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
    auto* wave = new platform::OptionButton(QStringLiteral("Wave"), TipoFrm);
    PlaceTwips(*wave, 240, 360, 1335, 255);
    auto* sequencer = new platform::OptionButton(QStringLiteral("Sequencer"), TipoFrm);
    PlaceTwips(*sequencer, 240, 720, 1335, 255);
    OptionTipo = new platform::OptionArray(*wave, *sequencer, this);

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
    // options (Sequencer first), the file, the list, "Play", "Stop".
    QWidget* order[] = {TerminaButton, RegistraButton, Descrizione, FileButton, sequencer,
                        wave,          FileName,       ListaSuoni,  TestButton, StopButton};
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
    connect(checks_, &platform::PlayabilityChecks::Answered, this, &SirenaFrm::OnChecked);
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(TypingPauseMs);
    connect(typing_, &QTimer::timeout, this, &SirenaFrm::MarkSelectedSlot);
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
    MarkList();
    ListaSuoni->SetListIndex(0);
}

void SirenaFrm::ListaSuoni_Click()
{
    const std::size_t slot = SelectedSlot();
    FileName->SetText(tabella_.FileSuoni[slot]);
    Descrizione->SetText(tabella_.DescrSuoni[slot]);
    OptionTipo->SetValue(0, tabella_.TipoSuoni[slot] == table::TabellaSuoni::TypeWave);
    OptionTipo->SetValue(1, tabella_.TipoSuoni[slot] == table::TabellaSuoni::TypeSequencer);
    // Neither set may have changed the text or the option.
    typing_->stop();
    MarkFile();
}

void SirenaFrm::Descrizione_Change() { tabella_.DescrSuoni[SelectedSlot()] = Descrizione->Text(); }

void SirenaFrm::FileName_Change()
{
    const std::size_t slot = SelectedSlot();
    const QString before = tabella_.FileSuoni[slot];
    tabella_.FileSuoni[slot] = FileName->Text();
    // A path typed a key at a time is asked about once the typing pauses:
    // each text on the way would take a helper, and on a mount that hangs
    // keep it, until none was left for the next file. Meanwhile the marks
    // tell what is known already.
    const int row = ListaSuoni->ListIndex();
    if (row >= 0 && row < ListaSuoni->ListCount())
        MarkRow(row, checks_->Last(tabella_.FileSuoni[slot], platform::KindOfType(tabella_.TipoSuoni[slot])));
    ShowFileMark(checks_->Last(FileName->Text(), ShownKind()));
    typing_->start();
    // A text shown nowhere any more is not worth a helper still to come.
    if (before == FileName->Text()) return;
    for (int r = 0; r < ListaSuoni->ListCount(); ++r)
        if (tabella_.FileSuoni[static_cast<std::size_t>(r + 1)] == before) return;
    checks_->Withdraw(before, AudioFileKind::Wave);
    checks_->Withdraw(before, AudioFileKind::Midi);
}

void SirenaFrm::OptionTipo_Click(int index)
{
    tabella_.TipoSuoni[SelectedSlot()] = static_cast<std::int16_t>(index);
    MarkSelectedSlot();
}

void SirenaFrm::Descrizione_KeyDown(int keyCode, int /*shift*/)
{
    const int r = ListaSuoni->ListIndex();
    if (keyCode != platform::KeyReturn) return;
    FillListaSuoni(tabella_, *ListaSuoni);
    MarkList();
    ListaSuoni->SetListIndex(r);
}

void SirenaFrm::Descrizione_LostFocus()
{
    const int r = ListaSuoni->ListIndex();
    FillListaSuoni(tabella_, *ListaSuoni);
    MarkList();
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
    const std::int16_t tipo = OptionTipo->Value(0) ? table::TabellaSuoni::TypeWave : table::TabellaSuoni::TypeSequencer;
    const QString path = FileName->Text();
    played_ = {path, platform::KindOfType(tipo), false, false};
    MarkFile();
    SetSirena(path, tipo);
    PlaySirena();
}

void SirenaFrm::StopButton_Click() { StopSirena(); }

void SirenaFrm::Sirena_Done(std::int16_t notifyCode)
{
    if (notifyCode == platform::MultimediaControl::NotifySuccessful) PlaySirena();
    if (notifyCode == platform::MultimediaControl::NotifyFailure) {
        played_.failed = true;
        played_.device = sirena_.PlayFailedOnDevice();
        // The file may have changed since it was last looked at.
        checks_->Ask(played_.path, played_.kind);
        MarkFile();
    }
}

// --- marks -------------------------------------------------------------------

platform::AudioFileKind SirenaFrm::ShownKind() const
{
    // As "Play" reads it: the "Wave" option alone decides.
    return OptionTipo->Value(0) ? AudioFileKind::Wave : AudioFileKind::Midi;
}

namespace {

// A picture drawn into a canvas of `size`, at twice the resolution so that
// it stays sharp at a device-pixel ratio of 2.
template <class Paint>
QIcon Drawn(QSize size, Paint paint)
{
    QPixmap canvas(size * 2);
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paint(p);
    p.end();
    return QIcon(canvas);
}

}  // namespace

const QIcon& SirenaFrm::MarkIcon(Playability result)
{
    // The index into marks_; every other answer is a silent file.
    enum { Plays, Silent, NoFile, Unknown, Checking };
    const int i = result == Playability::Plays      ? Plays
                  : result == Playability::NoFile   ? NoFile
                  : result == Playability::Unknown  ? Unknown
                  : result == Playability::Checking ? Checking
                                                    : Silent;
    if (markSize_.isEmpty()) {
        // Drawn here rather than taken from the style: its lookup loads the
        // icon theme's engines, milliseconds of every start-up. As high as a
        // row's text at most, so the marks make no row higher.
        const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, ListaSuoni);
        markSize_ = QSize(side, qMin(side, ListaSuoni->fontMetrics().height()));
        ListaSuoni->setIconSize(markSize_);
    }
    if (marks_[i].isNull()) {
        const QSize size = markSize_;
        const qreal w = size.width(), h = size.height();
        const QPalette pal = palette();  // the list's, which may not have followed a change yet
        QColor ink = pal.color(QPalette::Text);
        const bool dark = pal.color(QPalette::Base).lightnessF() < 0.5f;
        auto speaker = [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawRect(QRectF(0.08 * w, 0.36 * h, 0.18 * w, 0.28 * h));
            const QPointF cone[] = {{0.26 * w, 0.36 * h}, {0.50 * w, 0.12 * h}, {0.50 * w, 0.88 * h}, {0.26 * w, 0.64 * h}};
            p.drawPolygon(cone, 4);
        };
        const qreal pen = qMax(1.2, h / 10.0);
        switch (i) {
        case Plays:
            marks_[i] = Drawn(size, [&](QPainter& p) {
                speaker(p);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap));
                for (const qreal r : {0.22, 0.40})
                    p.drawArc(QRectF(0.5 * w - r * w, 0.5 * h - r * w, 2 * r * w, 2 * r * w), -50 * 16, 100 * 16);
            });
            break;
        case Silent: {
            // Struck: a red cross where the sound would be.
            const QColor red = dark ? QColor(0xf6, 0x61, 0x51) : QColor(0xc0, 0x1c, 0x28);
            marks_[i] = Drawn(size, [&](QPainter& p) {
                speaker(p);
                p.setPen(QPen(red, pen * 1.3, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(0.62 * w, 0.32 * h), QPointF(0.92 * w, 0.68 * h));
                p.drawLine(QPointF(0.62 * w, 0.68 * h), QPointF(0.92 * w, 0.32 * h));
            });
            break;
        }
        case NoFile:
            // No file: a short dash, quieter than a picture.
            ink.setAlphaF(0.6f);
            marks_[i] = Drawn(size, [&](QPainter& p) {
                p.setPen(QPen(ink, qMax(1.5, h / 8.0), Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(w * 0.25, h / 2.0), QPointF(w * 0.75, h / 2.0));
            });
            break;
        case Unknown:
            // Not known: a question mark.
            marks_[i] = Drawn(size, [&](QPainter& p) {
                QFont f = ListaSuoni->font();
                f.setBold(true);
                f.setPixelSize(qRound(h));
                p.setFont(f);
                p.setPen(ink);
                p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, QStringLiteral("?"));
            });
            break;
        default:  // checking: room kept, nothing drawn
            marks_[i] = Drawn(size, [](QPainter&) {});
        }
    }
    return marks_[i];
}

void SirenaFrm::MarkRow(int row, Playability result)
{
    const std::size_t slot = static_cast<std::size_t>(row + 1);
    const AudioFileKind kind = platform::KindOfType(tabella_.TipoSuoni[slot]);
    ListaSuoni->SetItemMark(row, MarkIcon(result), RowMeaning(result, kind));
}

void SirenaFrm::MarkList()
{
    for (int r = 0; r < ListaSuoni->ListCount(); ++r) {
        const std::size_t slot = static_cast<std::size_t>(r + 1);
        MarkRow(r, checks_->Ask(tabella_.FileSuoni[slot], platform::KindOfType(tabella_.TipoSuoni[slot])));
    }
}

void SirenaFrm::MarkSelectedSlot()
{
    const int r = ListaSuoni->ListIndex();
    if (r >= 0 && r < ListaSuoni->ListCount()) {
        const std::size_t slot = SelectedSlot();
        MarkRow(r, checks_->Ask(tabella_.FileSuoni[slot], platform::KindOfType(tabella_.TipoSuoni[slot])));
    }
    MarkFile();
}

void SirenaFrm::MarkFile() { ShowFileMark(checks_->Ask(FileName->Text(), ShownKind())); }

void SirenaFrm::ShowFileMark(Playability result)
{
    const QString path = FileName->Text();
    const AudioFileKind kind = ShownKind();
    QString reason = Reason(result, kind);
    if (played_.failed && played_.path == path && played_.kind == kind) {
        // "Play" could not start: the device, or a file that only looked
        // right from its first bytes.
        if (played_.device)
            reason = tr("The sound device cannot be opened");
        else if (reason.isEmpty() || result == Playability::Unknown)
            reason = Reason(Playability::NotOfKind, kind);
    }
    if (!fileMark_) {
        if (reason.isEmpty()) return;
        fileMark_ = FileName->addAction(QIcon(), QLineEdit::TrailingPosition);
        connect(fileMark_, &QAction::triggered, this, [this] {
            QToolTip::showText(FileName->mapToGlobal(FileName->rect().bottomLeft()), fileMark_->toolTip(), FileName);
        });
    }
    if (!reason.isEmpty()) {
        const QStyle::StandardPixmap picture = result == Playability::Unknown && !played_.failed
                                                   ? QStyle::SP_MessageBoxQuestion
                                               : result == Playability::NoFile ? QStyle::SP_MessageBoxInformation
                                                                               : QStyle::SP_MessageBoxWarning;
        if (filePicture_ != static_cast<int>(picture)) {
            fileMark_->setIcon(style()->standardIcon(picture, nullptr, FileName));
            filePicture_ = static_cast<int>(picture);
        }
    }
    fileMark_->setToolTip(reason);
    fileMark_->setText(reason);
    fileMark_->setVisible(!reason.isEmpty());
    // A text too long to edit keeps the box's own note on that.
    if (!FileName->ShowsPart()) {
        FileName->setToolTip(reason);
        // A check under way keeps the reason told last: a screen reader hears
        // a reason once, not again after every key that asks anew.
        if (result != Playability::Checking) platform::SetAccessibleDescription(FileName, reason);
    }
}

void SirenaFrm::OnChecked(const QString& path, AudioFileKind kind, Playability result)
{
    for (int r = 0; r < ListaSuoni->ListCount(); ++r) {
        const std::size_t slot = static_cast<std::size_t>(r + 1);
        if (tabella_.FileSuoni[slot] == path && platform::KindOfType(tabella_.TipoSuoni[slot]) == kind)
            MarkRow(r, result);
    }
    if (played_.failed && played_.path == path && played_.kind == kind && result != Playability::Unknown) {
        // An answer unlike the first one since the failure: the file has
        // changed meanwhile, and the failure tells nothing of it any more.
        if (!played_.answered) {
            played_.answered = true;
            played_.seen = result;
        } else if (result != played_.seen) {
            played_.failed = false;
        }
    }
    if (FileName->Text() == path && ShownKind() == kind) ShowFileMark(result);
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
    if (tipo == table::TabellaSuoni::TypeWave)
        sirena_.SetDeviceType(QStringLiteral("WaveAudio"));
    else if (tipo == table::TabellaSuoni::TypeSequencer)
        sirena_.SetDeviceType(QStringLiteral("Sequencer"));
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
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !markSize_.isEmpty()) {
        for (QIcon& m : marks_) m = QIcon();
        markSize_ = QSize();
        for (int r = 0; r < ListaSuoni->ListCount(); ++r) {
            const std::size_t slot = static_cast<std::size_t>(r + 1);
            MarkRow(r, checks_->Last(tabella_.FileSuoni[slot], platform::KindOfType(tabella_.TipoSuoni[slot])));
        }
    }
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
