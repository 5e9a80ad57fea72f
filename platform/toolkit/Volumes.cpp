#include "platform/toolkit/Volumes.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/paths/DiskNames.h"

namespace platform {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
QByteArray Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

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
    std::vector<Volume> List() const override
    {
        QFile f(QStringLiteral("/proc/self/mountinfo"));
        if (!f.open(QIODevice::ReadOnly)) return {Volume{QStringLiteral("/"), {}}};
        return VolumesFromMountInfo(f.readAll());
    }
};

}  // namespace

const VolumeSource& SystemVolumes()
{
    static const SystemVolumeSource source;
    return source;
}

std::vector<Volume> VolumesFromMountInfo(const QByteArray& mountinfo)
{
    std::vector<QString> points;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent dev root mountpoint options [optional...] - type source super
        const qsizetype dash = f.indexOf(QByteArrayLiteral("-"));
        if (f.size() < 5 || dash < 6 || dash + 1 >= f.size()) continue;
        // Read as the lists read names, so a mount point that is not UTF-8
        // is the same text there and opens.
        const QString point = paths::ShownPath(Unescape(f[4]));
        const QByteArray type = f[dash + 1];
        if (!point.startsWith(QLatin1Char('/'))) continue;
        if (point != QLatin1String("/")) {
            if (IsPseudoType(std::string_view(type.constData(), static_cast<size_t>(type.size()))))
                continue;
            if (InSystemTree(point)) continue;
        }
        if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
    }
    std::sort(points.begin(), points.end(), [](const QString& a, const QString& b) {
        if (a == QLatin1String("/") || b == QLatin1String("/")) return a == QLatin1String("/") && b != a;
        return a < b;
    });
    if (points.empty() || points.front() != QLatin1String("/")) points.insert(points.begin(), QStringLiteral("/"));
    std::vector<Volume> out;
    out.reserve(points.size());
    for (const QString& p : points) out.push_back(Volume{p, {}});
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
