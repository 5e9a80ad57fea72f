#include "platform/toolkit/DriveList.h"

#include <QKeyEvent>
#include <QScopedValueRollback>

#include "platform/base/Error.h"
#include "platform/toolkit/Accessibility.h"
#include "platform/toolkit/AltKeys.h"
#include "platform/toolkit/FsNames.h"

namespace platform {

DriveList::DriveList(const VolumeSource& volumes, QWidget* parent)
    : QComboBox(parent), volumes_(volumes)
{
    InstallAccessibility();  // before filling: Qt caches an interface at the first change
    setEditable(false);
    const std::vector<Volume> list = volumes_.List();
    Fill(list, VolumeOf(list, WorkingDir()));
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (quiet_ == 0) emit Change();
    });
}

QString DriveList::Drive() const { return currentData().toString(); }

void DriveList::SetDrive(const QString& drive)
{
    const int row = findData(drive);
    if (row < 0) throw Error("no such volume: " + drive.toStdString(), errnum::DeviceUnavailable);
    setCurrentIndex(row);  // raises Change before returning when the row differs
}

void DriveList::Refresh() { Fill(volumes_.List(), Drive()); }

void DriveList::showPopup()
{
    Refresh();
    QComboBox::showPopup();
}

void DriveList::keyPressEvent(QKeyEvent* event)
{
    // QComboBox picks the first drive that starts with a key's text, Alt or
    // not: an Alt key no access key claimed ("Alt+/") changed the drive.
    if (IsUnclaimedAltKey(*event)) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void DriveList::Fill(const std::vector<Volume>& volumes, const QString& keep)
{
    const QScopedValueRollback<int> q(quiet_, quiet_ + 1);
    const QString keptText = currentText();
    clear();
    for (const Volume& v : volumes) {
        const QString shown = v.label.isEmpty() ? v.path : v.path + QStringLiteral("  [") + v.label + QLatin1Char(']');
        addItem(shown, v.path);
    }
    int row = findData(keep);
    if (row < 0 && !keep.isEmpty()) {
        // The chosen volume went away: it stays shown as chosen until the user
        // picks another, so that picking any listed one is a change.
        addItem(keptText, keep);
        row = count() - 1;
    }
    setCurrentIndex(row >= 0 ? row : 0);
}

}  // namespace platform
