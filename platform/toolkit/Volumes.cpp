#include "platform/toolkit/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

#include <libmount/libmount.h>

#include "platform/paths/DiskNames.h"

namespace platform {

namespace {

// udev names a label's link with every unsafe byte as \xNN.
QString UnescapeLabel(const QString& name)
{
    QByteArray out;
    const QByteArray in = QFile::encodeName(name);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// A device path with its links followed where it exists (/dev/mapper/x is a
// link to /dev/dm-0), so that both ends of a label's link compare equal.
QString ResolvedDevice(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// Our own list rather than libmount's pseudo-file-system test: that one
// counts snap images (squashfs) and the document portal's FUSE mount as
// real volumes, and which mounts a person picks from is a choice of this
// dialog, not of the mount table.
bool IsPseudoType(std::string_view type)
{
    static constexpr std::array<std::string_view, 30> kPseudo = {
        "proc",     "sysfs",      "cgroup",      "cgroup2",   "devtmpfs",    "devpts",
        "tmpfs",    "ramfs",      "mqueue",      "hugetlbfs", "debugfs",     "tracefs",
        "securityfs", "pstore",   "bpf",         "configfs",  "fusectl",     "autofs",
        "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",      "squashfs",    "overlay",
        "selinuxfs", "nfsd",      "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "devfs"};
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool IsUnder(const QString& path, const QString& tree)
{
    return path == tree || path.startsWith(tree + QLatin1Char('/'));
}

bool InSystemTree(const QString& mountPoint)
{
    if (IsUnder(mountPoint, QStringLiteral("/run/media"))) return false;
    static const std::array<QString, 11> kTrees = {
        QStringLiteral("/proc"), QStringLiteral("/sys"),  QStringLiteral("/dev"),
        QStringLiteral("/run"),  QStringLiteral("/boot"), QStringLiteral("/etc"),
        QStringLiteral("/usr"),  QStringLiteral("/var"),  QStringLiteral("/snap"),
        QStringLiteral("/opt"),  QStringLiteral("/efi")};
    return std::any_of(kTrees.begin(), kTrees.end(),
                       [&](const QString& t) { return IsUnder(mountPoint, t); });
}

class SystemVolumeSource final : public VolumeSource {
public:
    std::vector<Volume> List() const override { return Read(true); }
    std::vector<Volume> Mounts() const override { return Read(false); }

private:
    static std::vector<Volume> Read(bool labelled)
    {
        QFile f(QStringLiteral("/proc/self/mountinfo"));
        if (!f.open(QIODevice::ReadOnly)) return {Volume{QStringLiteral("/"), {}}};
        return VolumesFromMountInfo(f.readAll(),
                                    labelled ? LabelsFromDir(QStringLiteral("/dev/disk/by-label")) : DeviceLabels{});
    }
};

struct MountEntry {
    QString point, type, source;
};

// The entries of a mount table's text; libmount undoes the octal escapes of
// mountinfo and passes over lines it cannot read.
std::vector<MountEntry> ParseMountTable(const QByteArray& text)
{
    std::vector<MountEntry> out;
    if (text.isEmpty()) return out;
    // fmemopen wants a writable buffer even for reading.
    QByteArray buffer = text;
    std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(buffer.data(), static_cast<size_t>(buffer.size()), "r"),
                                                 &std::fclose);
    std::unique_ptr<libmnt_table, void (*)(libmnt_table*)> table(mnt_new_table(), &mnt_unref_table);
    if (!stream || !table) return out;
    mnt_table_parse_stream(table.get(), stream.get(), "mountinfo");
    std::unique_ptr<libmnt_iter, void (*)(libmnt_iter*)> it(mnt_new_iter(MNT_ITER_FORWARD), &mnt_free_iter);
    if (!it) return out;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
        const char* point = mnt_fs_get_target(fs);
        const char* type = mnt_fs_get_fstype(fs);
        const char* source = mnt_fs_get_source(fs);
        if (!point || !type) continue;
        // A mount point reads as the lists read names, so one that is not
        // UTF-8 is the same text there and opens.
        out.push_back(
            {paths::ShownPath(point), QString::fromLatin1(type), source ? QFile::decodeName(source) : QString()});
    }
    return out;
}

}  // namespace

const VolumeSource& SystemVolumes()
{
    static const SystemVolumeSource source;
    return source;
}

DeviceLabels LabelsFromDir(const QString& dir)
{
    DeviceLabels labels;
    const QFileInfoList links = QDir(dir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink()) continue;
        const QString label = UnescapeLabel(link.fileName());
        if (!label.isEmpty()) labels[ResolvedDevice(link.symLinkTarget())] = label;
    }
    return labels;
}

std::vector<Volume> VolumesFromMountInfo(const QByteArray& mountinfo, const DeviceLabels& labels)
{
    std::vector<MountEntry> kept;
    std::set<QString> points;  // a path mounted over again is listed once
    for (MountEntry& e : ParseMountTable(mountinfo)) {
        if (!e.point.startsWith(QLatin1Char('/'))) continue;
        if (e.point != QLatin1String("/")) {
            const QByteArray type = e.type.toLatin1();
            if (IsPseudoType(std::string_view(type.constData(), static_cast<size_t>(type.size()))))
                continue;
            if (InSystemTree(e.point)) continue;
        }
        if (points.insert(e.point).second) kept.push_back(std::move(e));
    }
    std::sort(kept.begin(), kept.end(), [](const MountEntry& a, const MountEntry& b) {
        if (a.point == QLatin1String("/") || b.point == QLatin1String("/"))
            return a.point == QLatin1String("/") && b.point != a.point;
        return a.point < b.point;
    });
    std::vector<Volume> out;
    out.reserve(kept.size() + 1);
    if (kept.empty() || kept.front().point != QLatin1String("/")) out.push_back(Volume{QStringLiteral("/"), {}});
    for (const MountEntry& e : kept) {
        QString label;
        if (e.source.startsWith(QLatin1Char('/'))) {
            const auto it = labels.find(ResolvedDevice(e.source));
            if (it != labels.end()) label = it->second;
        }
        out.push_back(Volume{e.point, label});
    }
    return out;
}

QString VolumeOf(const std::vector<Volume>& volumes, const QString& dir)
{
    QString best;
    for (const Volume& v : volumes) {
        const bool holds = v.path == QLatin1String("/") ? dir.startsWith(QLatin1Char('/'))
                                                        : IsUnder(dir, v.path);
        if (holds && v.path.size() > best.size()) best = v.path;
    }
    return best;
}

}  // namespace platform
