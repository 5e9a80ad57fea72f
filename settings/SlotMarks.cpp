#include "settings/SlotMarks.h"

#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include "platform/mci/PlayabilityChecks.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/TextBox.h"
#include "table/TabellaSuoni.h"

namespace settings {

using platform::AudioFileKind;
using platform::Playability;

namespace {

// The words live beside the checks, where the command line's check reads
// them too.
QString Reason(Playability result, AudioFileKind kind) { return platform::PlayabilityReason(result, kind); }
QString RowMeaning(Playability result, AudioFileKind kind) { return platform::PlayabilityVerdict(result, kind); }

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

SlotMarks::SlotMarks(QWidget& window, table::TabellaSuoni& tabella, platform::ListBox& list,
                     platform::TextBox& fileName, platform::OptionArray& options, platform::PlayabilityChecks* checks)
    : QObject(&window),
      window_(window),
      tabella_(tabella),
      list_(list),
      fileName_(fileName),
      options_(options),
      checks_(checks ? checks
                     : new platform::PlayabilityChecks(platform::PlayabilityChecks::DefaultPatienceMs, this))
{
    connect(checks_, &platform::PlayabilityChecks::Answered, this, &SlotMarks::OnChecked);
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(TypingPauseMs);
    connect(typing_, &QTimer::timeout, this, &SlotMarks::MarkSelectedSlot);
    checks_->Hold();
    held_ = checks_;
    window_.installEventFilter(this);
}

SlotMarks::~SlotMarks() { ReleaseChecks(); }

bool SlotMarks::eventFilter(QObject* watched, QEvent* event)
{
    // The window's first paint: its frame goes to the display as the paint
    // ends, and the helpers start after it.
    if (watched == &window_ && event->type() == QEvent::Paint) {
        window_.removeEventFilter(this);
        QTimer::singleShot(0, this, &SlotMarks::ReleaseChecks);
    }
    return QObject::eventFilter(watched, event);
}

void SlotMarks::ReleaseChecks()
{
    if (held_) held_->Release();
    held_ = nullptr;
}

AudioFileKind SlotMarks::KindOfRow(int row) const { return platform::KindOfType(tabella_.TipoSuoni[SlotOfRow(row)]); }

const platform::SoundKind& ShownKind(const platform::OptionArray& options)
{
    return platform::ChosenKind([&](int option) { return options.Value(option); });
}

AudioFileKind SlotMarks::ShownKind() const { return settings::ShownKind(options_).kind; }

void SlotMarks::MarkList()
{
    for (int r = 0; r < list_.ListCount(); ++r)
        MarkRow(r, checks_->Ask(tabella_.FileSuoni[SlotOfRow(r)], KindOfRow(r)));
}

void SlotMarks::MarkSelectedSlot()
{
    const int r = list_.ListIndex();
    if (r >= 0 && r < list_.ListCount()) MarkRow(r, checks_->Ask(tabella_.FileSuoni[SlotOfRow(r)], KindOfRow(r)));
    MarkFile();
}

void SlotMarks::ShowSlot()
{
    // The slot's own text and option are shown: no typing is waiting.
    typing_->stop();
    MarkFile();
}

void SlotMarks::FileEdited(const QString& before)
{
    // A path typed a key at a time is asked about once the typing pauses:
    // each text on the way would take a helper, and on a mount that hangs
    // keep it, until none was left for the next file. Meanwhile the marks
    // tell what is known already.
    const int row = list_.ListIndex();
    if (row >= 0 && row < list_.ListCount())
        MarkRow(row, checks_->Last(tabella_.FileSuoni[SlotOfRow(row)], KindOfRow(row)));
    const QString now = fileName_.Text();
    ShowFileMark(checks_->Last(now, ShownKind()));
    typing_->start();
    // A text shown nowhere any more is not worth a helper still to come.
    if (before == now) return;
    for (int r = 0; r < list_.ListCount(); ++r)
        if (tabella_.FileSuoni[SlotOfRow(r)] == before) return;
    for (const platform::SoundKind& k : platform::SoundKinds) checks_->Withdraw(before, k.kind);
}

void SlotMarks::Played(const QString& path, AudioFileKind kind)
{
    played_ = {path, kind, false, false};
    MarkFile();
}

void SlotMarks::PlayFailed(bool onDevice)
{
    played_.failed = true;
    played_.device = onDevice;
    // The file may have changed since it was last looked at.
    checks_->Ask(played_.path, played_.kind);
    MarkFile();
}

void SlotMarks::Restyle()
{
    if (markSize_.isEmpty()) return;  // nothing drawn yet
    for (QIcon& m : marks_) m = QIcon();
    markSize_ = QSize();
    for (int r = 0; r < list_.ListCount(); ++r) MarkRow(r, checks_->Last(tabella_.FileSuoni[SlotOfRow(r)], KindOfRow(r)));
}

const QIcon& SlotMarks::MarkIcon(Playability result)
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
        const int side = window_.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &list_);
        markSize_ = QSize(side, qMin(side, list_.fontMetrics().height()));
        list_.setIconSize(markSize_);
    }
    if (marks_[i].isNull()) {
        const QSize size = markSize_;
        const qreal w = size.width(), h = size.height();
        const QPalette pal = window_.palette();  // the list's, which may not have followed a change yet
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
                QFont f = list_.font();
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

void SlotMarks::MarkRow(int row, Playability result)
{
    list_.SetItemMark(row, MarkIcon(result), RowMeaning(result, KindOfRow(row)));
}

void SlotMarks::MarkFile() { ShowFileMark(checks_->Ask(fileName_.Text(), ShownKind())); }

void SlotMarks::ShowFileMark(Playability result)
{
    const QString path = fileName_.Text();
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
        fileMark_ = fileName_.addAction(QIcon(), QLineEdit::TrailingPosition);
        connect(fileMark_, &QAction::triggered, this, [this] {
            QToolTip::showText(fileName_.mapToGlobal(fileName_.rect().bottomLeft()), fileMark_->toolTip(), &fileName_);
        });
    }
    if (!reason.isEmpty()) {
        const QStyle::StandardPixmap picture = result == Playability::Unknown && !played_.failed
                                                   ? QStyle::SP_MessageBoxQuestion
                                               : result == Playability::NoFile ? QStyle::SP_MessageBoxInformation
                                                                               : QStyle::SP_MessageBoxWarning;
        if (filePicture_ != static_cast<int>(picture)) {
            fileMark_->setIcon(window_.style()->standardIcon(picture, nullptr, &fileName_));
            filePicture_ = static_cast<int>(picture);
        }
    }
    fileMark_->setToolTip(reason);
    fileMark_->setText(reason);
    fileMark_->setVisible(!reason.isEmpty());
    // A text too long to edit keeps the box's own note on that.
    if (!fileName_.ShowsPart()) {
        fileName_.setToolTip(reason);
        // A check under way keeps the reason told last: a screen reader hears
        // a reason once, not again after every key that asks anew.
        if (result != Playability::Checking) platform::SetAccessibleDescription(&fileName_, reason);
    }
}

void SlotMarks::OnChecked(const QString& path, AudioFileKind kind, Playability result)
{
    for (int r = 0; r < list_.ListCount(); ++r)
        if (tabella_.FileSuoni[SlotOfRow(r)] == path && KindOfRow(r) == kind) MarkRow(r, result);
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
    if (fileName_.Text() == path && ShownKind() == kind) ShowFileMark(result);
}

}  // namespace settings
