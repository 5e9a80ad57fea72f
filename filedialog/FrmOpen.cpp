#include "filedialog/FrmOpen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QWindow>

#include "platform/toolkit/Activation.h"
#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/DirList.h"
#include "platform/toolkit/DriveList.h"
#include "platform/base/Error.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/base/SkipOnError.h"
#include "platform/mci/SoundKinds.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/Twips.h"
#include "platform/toolkit/Volumes.h"

namespace filedialog {

using platform::PlaceTwips;
using platform::SkipOnError;

QFont FormFont()
{
    QFont f;
    // The named bitmap sans serif is seldom installed; Liberation Sans and
    // Arimo share Arial's metrics, the closest widths for the designed
    // places; DejaVu Sans is on every Debian desktop.
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                   QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(8.25);
    f.setBold(true);
    return f;
}

QFont FrameCaptionFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(12);
    f.setBold(true);
    return f;
}

namespace {

const QString kFlatBox = QStringLiteral(
    "border: 1px solid palette(window-text); background: palette(base); color: palette(text);");

void MakeFlat(QFrame& list)
{
    list.setFrameStyle(QFrame::Box | QFrame::Plain);
    list.setLineWidth(1);
}

void BlackText(QWidget& w)
{
    QPalette p = w.palette();
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Text, Qt::black);
    w.setPalette(p);
}

// A frame whose caption is black whatever the theme. The colour goes into
// the caption's painting only: on the frame's palette it would reach the
// lists inside, which keep the system's text colour.
class BlackCaptionFrame final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionGroupBox opt;
        initStyleOption(&opt);
        opt.textColor = Qt::black;
        opt.palette.setColor(QPalette::WindowText, Qt::black);
        p.drawComplexControl(QStyle::CC_GroupBox, opt);
    }
};

QString Right3(const QString& s) { return s.right(3); }

// "A to Z read as a to z", nothing else.
QString AsciiLower(QString s)
{
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    return s;
}

}  // namespace

FrmOpen::FrmOpen(const SettingsView& settings, platform::Shell& shell,
                 const platform::VolumeSource& volumes)
    // A dialog window, still modeless: the X11 backend writes the
    // transient-for hint only for dialog-like types, and without it a click
    // on the (disabled) settings window raises that window over the dialog.
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      settings_(settings),
      settingsWindow_(&settings.window),
      shell_(shell),
      volumes_(volumes)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmOpen"));
    setWindowTitle(platform::AppTitle());  // for window lists only; no title bar shows it
    setFont(FormFont());
    BuildControls();

    // Transient for the settings window, so the window manager keeps it in
    // front and stacks the two together. Not a Qt child: disabling the
    // settings window would disable it too.
    connect(&settings.window, &QObject::destroyed, this, [this] {
        unloading_ = true;  // nothing left to enable
        hide();
        deleteLater();
    });
    winId();
    if (QWindow* owner = settings.window.window()->windowHandle())
        windowHandle()->setTransientParent(owner);
    settings.window.installEventFilter(this);
    // Its native window too: a click or a key there while the dialog shows
    // means the take-back was lost (a newer focus change made the server drop
    // it) and no new activation of the already active settings window will
    // come to try again.
    if (QWindow* main = settings.window.window()->windowHandle()) main->installEventFilter(this);

    Form_Load();
    File1_->setFocus();
}

FrmOpen::~FrmOpen()
{
    // However the dialog goes, the settings window must not stay disabled.
    if (!unloading_ && settingsWindow_) settingsWindow_->setEnabled(true);
}

void FrmOpen::BuildControls()
{
    const int dpi = logicalDpiX();
    platform::SizeClientTwips(*this, 6840, 4335);
    setFixedSize(size());
    move(platform::TwipsToPixels(1095, dpi), platform::TwipsToPixels(1485, dpi));

    Panel3D1_ = new QFrame(this);
    Panel3D1_->setObjectName(QStringLiteral("Panel3D1"));
    Panel3D1_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3D1_->setAutoFillBackground(true);
    QPalette grey = Panel3D1_->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    grey.setColor(QPalette::Button, QColor(192, 192, 192));
    Panel3D1_->setPalette(grey);
    Panel3D1_->setFocusPolicy(Qt::NoFocus);
    // The panel fills the window; its designed width is one pixel wider than
    // the client area, which would cut off its right bevel.
    Panel3D1_->setGeometry(rect());

    frmSelectFile_ = new BlackCaptionFrame(QStringLiteral("Select File"), Panel3D1_);
    frmSelectFile_->setObjectName(QStringLiteral("frmSelectFile"));
    frmSelectFile_->setFont(FrameCaptionFont());
    frmSelectFile_->setFocusPolicy(Qt::NoFocus);
    PlaceTwips(*frmSelectFile_, 120, 120, 6495, 3975);

    // The controls set the form font themselves: the frame's caption font
    // would reach them otherwise.
    NomeFile_ = new platform::TextBox(frmSelectFile_);
    NomeFile_->setObjectName(QStringLiteral("NomeFile"));
    NomeFile_->setFont(FormFont());
    NomeFile_->setStyleSheet(QStringLiteral("QLineEdit {") + kFlatBox + QLatin1Char('}'));
    NomeFile_->SetTypedMaxLength(100);
    PlaceTwips(*NomeFile_, 480, 600, 2415, 375);

    // The design pattern, which Load replaces; filled once, at the working
    // directory (an unreadable one leaves the list empty).
    File1_ = new platform::FileList(frmSelectFile_, QStringLiteral("*.bmp"));
    File1_->setObjectName(QStringLiteral("File1"));
    File1_->setFont(FormFont());
    MakeFlat(*File1_);
    PlaceTwips(*File1_, 480, 1200, 2415, 1980);

    ImpImageButton_ = new platform::CommandButton(QStringLiteral("&Select"), frmSelectFile_);
    ImpImageButton_->setObjectName(QStringLiteral("ImpImageButton"));
    ImpImageButton_->setFont(FormFont());
    BlackText(*ImpImageButton_);
    PlaceTwips(*ImpImageButton_, 3360, 480, 1335, 495);

    AnnullaSelectFile_ = new platform::CommandButton(QStringLiteral("&Cancel"), frmSelectFile_);
    AnnullaSelectFile_->setObjectName(QStringLiteral("AnnullaSelectFile"));
    AnnullaSelectFile_->setFont(FormFont());
    BlackText(*AnnullaSelectFile_);
    PlaceTwips(*AnnullaSelectFile_, 4920, 480, 1335, 495);

    Dir1_ = new platform::DirList(volumes_, frmSelectFile_);
    Dir1_->setObjectName(QStringLiteral("Dir1"));
    Dir1_->setFont(FormFont());
    MakeFlat(*Dir1_);
    PlaceTwips(*Dir1_, 3120, 1200, 2415, 2055);

    Drive1_ = new platform::DriveList(volumes_, frmSelectFile_);
    Drive1_->setObjectName(QStringLiteral("Drive1"));
    Drive1_->setFont(FormFont());
    Drive1_->setStyleSheet(QStringLiteral("QComboBox {") + kFlatBox +
                           QStringLiteral(" padding-left: 2px; }"));
    PlaceTwips(*Drive1_, 3120, 3480, 2415, 315);

    // Screen readers would name the box after the frame's caption and the
    // drive list after its value; the lists would have no name at all.
    NomeFile_->setAccessibleName(QStringLiteral("File name"));
    File1_->setAccessibleName(QStringLiteral("Files"));
    Dir1_->setAccessibleName(QStringLiteral("Directories"));
    Drive1_->setAccessibleName(QStringLiteral("Drive"));

    // File1, "&Select", "&Cancel", NomeFile, Drive1, Dir1.
    setTabOrder(File1_, ImpImageButton_);
    setTabOrder(ImpImageButton_, AnnullaSelectFile_);
    setTabOrder(AnnullaSelectFile_, NomeFile_);
    setTabOrder(NomeFile_, Drive1_);
    setTabOrder(Drive1_, Dir1_);

    connect(Drive1_, &platform::DriveList::Change, this, &FrmOpen::Drive1_Change);
    connect(Dir1_, &platform::DirList::Change, this, &FrmOpen::Dir1_Change);
    connect(File1_, &platform::FileList::Click, this, &FrmOpen::File1_Click);
    connect(ImpImageButton_, &platform::CommandButton::Click, this, &FrmOpen::ImpImageButton_Click);
    connect(AnnullaSelectFile_, &platform::CommandButton::Click, this,
            &FrmOpen::AnnullaSelectFile_Click);
}

QString FrmOpen::CercaPath(const QString& s, QString& n)
{
    QString result;
    n.clear();
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first] == QLatin1Char(' ')) ++first;
    while (last > first && s[last - 1] == QLatin1Char(' ')) --last;
    const QString t = s.mid(first, last - first);
    if (t.isEmpty()) return result;
    const qsizetype p = t.lastIndexOf(QLatin1Char('/'));
    if (p < 0) return result;
    // A file in the root: "/" stands for the root volume, as a bare drive did.
    result = p == 0 ? QStringLiteral("/") : t.left(p);
    n = t.mid(p + 1);
    return result;
}

void FrmOpen::CercaFile(const QString& n)
{
    const int c = File1_->ListCount();
    for (int i = 0; i < c; ++i) {
        if (File1_->List(i) == n) {
            File1_->SetListIndex(i);  // File1_Click runs before this returns
            return;
        }
    }
}

void FrmOpen::Form_Load()
{
    SkipOnError on;
    QString dir;
    QString name;
    if (!on.Step([&] { dir = CercaPath(settings_.FileName.Text(), name); })) {
        dir.clear();
        name.clear();
    }
    on.Step([&] { Dir1_->SetPath(dir); });  // a refused directory is dropped silently
    on.Step([&] { NomeFile_->SetText(settings_.FileName.Text()); });
    const platform::SoundKind& kind = ChosenKind(on);
    on.Step([&] { File1_->SetPattern(QLatin1String(kind.filter)); });
    on.Step([&] { CercaFile(name); });
}

const platform::SoundKind& FrmOpen::ChosenKind(SkipOnError& on) const
{
    // An option that cannot be read counts as on, as the failing condition
    // of an if-statement runs its then-branch.
    return platform::ChosenKind(
        [&](int option) { return on.Condition([&] { return settings_.OptionTipo.Value(option); }); });
}

void FrmOpen::Drive1_Change()
{
    SkipOnError on;
    on.Step([&] { Dir1_->SetPath(Drive1_->Drive()); });
    const int number = on.LastError();
    QString text;
    switch (number) {
    case platform::errnum::DeviceUnavailable: text = QStringLiteral("Device unavailable error."); break;
    case platform::errnum::DiskNotReady: text = QStringLiteral("Disk not ready error."); break;
    case platform::errnum::IllegalFunctionCall: text = QStringLiteral("Illegal function call."); break;
    default: break;
    }
    if (number != 0) {
        on.Step([&] { shell_.Beep(); });
        on.Step([&] { shell_.MsgBox(text); });
    }
}

void FrmOpen::Dir1_Change()
{
    try {
        File1_->SetPath(Dir1_->Path());
    } catch (const platform::Error&) {
        // The directory list shows a directory the file list cannot read (a
        // medium removed meanwhile): the file list keeps its rows.
    }
}

void FrmOpen::File1_Click()
{
    try {
        const QString p = File1_->Path();
        const QString row = File1_->List(File1_->ListIndex());
        NomeFile_->SetText(p == QLatin1String("/") ? p + row : p + QLatin1Char('/') + row);
    } catch (const platform::Error&) {
        // No row is selected: nothing to show.
    }
}

void FrmOpen::ImpImageButton_Click()
{
    SkipOnError on;
    qsizetype a = 0;
    on.Step([&] { a = NomeFile_->Text().size(); });
    const QString e = QLatin1String(ChosenKind(on).extension);
    if (on.Condition([&] { return a < 4; })) {
        on.Step([&] { shell_.Beep(); });
        return;
    }
    if (on.Condition([&] { return AsciiLower(Right3(NomeFile_->Text())) == e; })) {
        // FileName's change handler stores the path in the slot before the
        // settings window comes back.
        on.Step([&] { settings_.FileName.SetText(NomeFile_->Text()); });
        on.Step([&] { settings_.window.setEnabled(true); });
        on.Step([&] { Unload(); });
    } else {
        on.Step([&] { shell_.Beep(); });
    }
}

void FrmOpen::AnnullaSelectFile_Click()
{
    settings_.window.setEnabled(true);
    Unload();
}

void FrmOpen::Unload()
{
    unloading_ = true;
    close();  // WA_DeleteOnClose: deleted once this handler has ended
}

bool FrmOpen::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager still activates the disabled settings window on a
    // click on it or on Alt+Tab; the keys would then reach neither window.
    // The dialog (or a message box it shows) takes the activation over.
    const bool input = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress;
    const bool onSettings =
        settingsWindow_ && (watched == settingsWindow_ ? event->type() == QEvent::WindowActivate
                                                       : input && watched == settingsWindow_->window()->windowHandle());
    if (onSettings && isVisible() && !unloading_) {
        QWidget* front = QApplication::activeModalWidget();
        if (!front) front = this;
        front->raise();
        platform::TakeActivation(*front, *settingsWindow_);
    }
    return QWidget::eventFilter(watched, event);
}

void FrmOpen::closeEvent(QCloseEvent* event)
{
    if (!unloading_) {
        // Anything but the two buttons (Alt+F4, the window manager) cancels.
        unloading_ = true;
        if (settingsWindow_) settingsWindow_->setEnabled(true);
    }
    event->accept();
}

}  // namespace filedialog
