#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace platform {

// A mounted volume as the drive list offers it: its mount path is the drive
// text.
struct Volume {
    QString path;
    QString label;  // shown beside the path when not empty
};

// Where the drive and directory lists learn which volumes are mounted. Asked
// again at each drive change, so a volume that went away is noticed.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    virtual std::vector<Volume> List() const = 0;
    // The same volumes where their labels do not matter (the directory list
    // asks at each directory it opens); a source may skip reading them.
    virtual std::vector<Volume> Mounts() const { return List(); }
};

// The volumes of this machine, from /proc/self/mountinfo, labelled from
// /dev/disk/by-label.
const VolumeSource& SystemVolumes();

// Device path (links followed) -> file system label.
using DeviceLabels = std::map<QString, QString>;

// The labels of a directory of links named after labels that point to their
// devices, as /dev/disk/by-label is; none where it is missing.
DeviceLabels LabelsFromDir(const QString& dir);

// The volumes a person would pick, from the text of a mountinfo file: the
// root file system first, then the others by path, each with the label of
// its device if `labels` has one. Left out: pseudo and memory file systems,
// squashfs and overlay layers, and mounts inside the system's own trees
// (/proc, /sys, /dev, /run except /run/media, /boot, /etc, /usr, /var, /snap,
// /opt), which is also where containers bind single files.
std::vector<Volume> VolumesFromMountInfo(const QByteArray& mountinfo, const DeviceLabels& labels = {});

// The volume of `volumes` that holds the absolute directory `dir` (the
// longest mount path that prefixes it); empty if none does.
QString VolumeOf(const std::vector<Volume>& volumes, const QString& dir);

}  // namespace platform
