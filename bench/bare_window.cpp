// The start-up floor: a bare Qt Widgets window holding the same kinds and
// number of widgets as the settings window, at the same places and size, with
// nothing behind them (no database, no audio, no icon, no handlers).
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <cmath>

namespace {

// Layouts are given in twips; Qt keeps the logical DPI at 96.
int Px(int twips) { return static_cast<int>(std::lround(twips * 96.0 / 1440.0)); }

void Place(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.resize(Px(8010), Px(4125));

    auto* list = new QListWidget(&window);
    Place(list, 360, 360, 3255, 2985);
    for (int k = 1; k <= 20; ++k) list->addItem(QStringLiteral("Sounds %1").arg(k));
    list->setCurrentRow(0);

    auto* frame = new QGroupBox(&window);
    Place(frame, 4200, 240, 3495, 3735);
    Place(new QLabel(QStringLiteral("Description"), frame), 240, 240, 1575, 255);
    Place(new QLineEdit(QStringLiteral("Sounds 1"), frame), 240, 480, 3015, 285);
    Place(new QLabel(QStringLiteral("File"), frame), 240, 960, 1455, 255);
    Place(new QLineEdit(QStringLiteral(" "), frame), 240, 1200, 3015, 285);
    Place(new QPushButton(QStringLiteral("Select File"), frame), 1200, 1560, 1215, 375);

    auto* type = new QGroupBox(QStringLiteral("Sound Type"), frame);
    Place(type, 240, 2160, 1695, 1215);
    auto* wave = new QRadioButton(QStringLiteral("Wave"), type);
    Place(wave, 240, 360, 1335, 255);
    Place(new QRadioButton(QStringLiteral("Sequencer"), type), 240, 720, 1335, 255);
    wave->setChecked(true);

    Place(new QPushButton(QStringLiteral("Play"), frame), 2040, 2400, 1215, 375);
    Place(new QPushButton(QStringLiteral("Stop"), frame), 2040, 2880, 1215, 375);
    Place(new QPushButton(QStringLiteral("&Quit"), &window), 840, 3480, 975, 375);
    Place(new QPushButton(QStringLiteral("&Save"), &window), 2280, 3480, 975, 375);

    window.show();
    return QApplication::exec();
}
