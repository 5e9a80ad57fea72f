#pragma once

#include <QComboBox>

#include "platform/toolkit/Volumes.h"

namespace platform {

// The drive list: one row per mounted volume (see VolumesFromMountInfo). Its
// Drive text is the chosen volume's mount path. Change: the chosen volume
// became another one, by the user or by SetDrive. It starts on the volume
// that holds the working directory.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(const VolumeSource& volumes = SystemVolumes(), QWidget* parent = nullptr);

    QString Drive() const;
    // A text that is not a listed volume is error 68.
    void SetDrive(const QString& drive);
    // Reads the volumes again; raises nothing. The chosen volume stays chosen,
    // and stays listed (after the others) even when it is no longer mounted.
    void Refresh();

signals:
    void Change();

protected:
    // A stick plugged in since the dialog opened shows up when the list drops down.
    void showPopup() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill(const std::vector<Volume>& volumes, const QString& keep);

    const VolumeSource& volumes_;
    int quiet_ = 0;
};

}  // namespace platform
