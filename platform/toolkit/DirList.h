#pragma once

#include <QTreeWidget>

#include <map>
#include <set>

#include "platform/toolkit/Volumes.h"

namespace platform {

// The directory list: the open directory with its parents above it and its
// subdirectories below it (no hidden ones). A double click or Enter on a row
// opens that directory. It starts at the working directory.
//
// Path is set to a directory, or to a drive text (a volume's mount path),
// which opens that volume's current directory: the last one opened on it in
// this list's lifetime, else the working directory when it lies on that
// volume, else the volume's root. Change: the open directory became another
// one, by SetPath or by the user. A refused set throws platform::Error and
// changes nothing: 68 for a volume that is no longer mounted, 71 for a medium
// that cannot be read, 76 for a path that is not a directory, 5 for an empty
// text (see ErrorNumberForErrno for the rest).
class DirList : public QTreeWidget {
    Q_OBJECT
public:
    explicit DirList(const VolumeSource& volumes = SystemVolumes(), QWidget* parent = nullptr);

    QString Path() const { return path_; }
    void SetPath(const QString& text);

signals:
    void Change();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QString CurrentDirOf(const QString& volume, const std::vector<Volume>& volumes) const;
    void Open(const QString& dir);
    void Show(const QStringList& subdirs);
    void OnActivated(QTreeWidgetItem* item);

    const VolumeSource& volumes_;
    QString path_;
    std::map<QString, QString> lastVisited_;  // volume -> directory
    std::set<QString> knownDrives_;
};

}  // namespace platform
