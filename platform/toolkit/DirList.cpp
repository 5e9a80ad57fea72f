#include "platform/toolkit/DirList.h"

#include <QAccessible>

#include <algorithm>

#include "platform/base/Error.h"
#include "platform/toolkit/FsNames.h"

namespace platform {

namespace {
constexpr int kPathRole = Qt::UserRole;

QString Join(const QString& dir, const QString& name)
{
    return dir == QLatin1String("/") ? dir + name : dir + QLatin1Char('/') + name;
}
}  // namespace

DirList::DirList(const VolumeSource& volumes, QWidget* parent)
    : QTreeWidget(parent), volumes_(volumes)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setIndentation(12);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { OnActivated(item); });

    const std::vector<Volume> mounted = volumes_.Mounts();
    for (const Volume& v : mounted) knownDrives_.insert(v.path);
    path_ = WorkingDir();
    lastVisited_[VolumeOf(mounted, path_)] = path_;
    QStringList subdirs;
    try {
        subdirs = ReadEntries(path_, EntryKind::Directory);
        SortForPeople(subdirs);
    } catch (const Error&) {
        // An unreadable working directory still shows where it is.
    }
    Show(subdirs);
}

void DirList::SetPath(const QString& text)
{
    const QString dir = AbsoluteDir(text);
    const std::vector<Volume> volumes = volumes_.Mounts();
    for (const Volume& v : volumes) knownDrives_.insert(v.path);
    const bool isDrive = std::any_of(volumes.begin(), volumes.end(),
                                     [&](const Volume& v) { return v.path == dir; });
    if (isDrive) {
        Open(CurrentDirOf(dir, volumes));
        return;
    }
    if (knownDrives_.count(dir) != 0)
        throw Error("volume not mounted: " + dir.toStdString(), errnum::DeviceUnavailable);
    Open(dir);
}

QString DirList::CurrentDirOf(const QString& volume, const std::vector<Volume>& volumes) const
{
    QStringList candidates;
    if (auto it = lastVisited_.find(volume); it != lastVisited_.end()) candidates.append(it->second);
    const QString cwd = WorkingDir();
    if (VolumeOf(volumes, cwd) == volume) candidates.append(cwd);
    // The first candidate that is still a directory; the root answers for the
    // volume itself, so its error is the one reported.
    for (const QString& c : candidates)
        if (c != volume && IsDirectory(c)) return c;
    return volume;
}

void DirList::Open(const QString& dir)
{
    QStringList subdirs = ReadEntries(dir, EntryKind::Directory);  // throws before anything changes
    SortForPeople(subdirs);
    const bool changed = dir != path_;
    path_ = dir;
    if (changed) lastVisited_[VolumeOf(volumes_.Mounts(), dir)] = dir;
    Show(subdirs);
    if (changed) emit Change();
}

void DirList::Show(const QStringList& subdirs)
{
    setUpdatesEnabled(false);
    clear();
    // The chain of parents, root first, each one indented under the previous.
    auto* item = new QTreeWidgetItem(this, QStringList{QStringLiteral("/")});
    item->setData(0, kPathRole, QStringLiteral("/"));
    QString sofar = QStringLiteral("/");
    for (const QString& part : path_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        sofar = Join(sofar, part);
        auto* child = new QTreeWidgetItem(item, QStringList{part});
        child->setData(0, kPathRole, sofar);
        item->setExpanded(true);
        item = child;
    }
    QList<QTreeWidgetItem*> rows;
    rows.reserve(subdirs.size());
    for (const QString& name : subdirs) {
        auto* row = new QTreeWidgetItem(QStringList{name});
        row->setData(0, kPathRole, Join(path_, name));
        rows.append(row);
    }
    item->addChildren(rows);
    item->setExpanded(true);
    setCurrentItem(item);
    setUpdatesEnabled(true);
    scrollToItem(item);
}

void DirList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4's tree view reports its new current row as the focus also when
    // the keyboard focus is elsewhere: a drive picked in the drive list was
    // read as the tree's open directory, and the drive itself never. Without
    // the focus, the row is told by its selection change alone. Retest on a
    // newer Qt.
    if (!hasFocus()) {
        QAbstractItemView::currentChanged(current, previous);  // all of QTreeView's but its focus event
        return;
    }
#endif
    QTreeWidget::currentChanged(current, previous);
}

void DirList::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4 tells screen readers of the current row only when it changes;
    // the focus alone read as a bare "tree", without the open directory. The
    // row is told after the list's own focus, which Qt reports once this
    // returns. Retest on a newer Qt.
    QMetaObject::invokeMethod(this, [this] {
        QTreeWidgetItem* item = currentItem();
        if (!item || !hasFocus()) return;
        int row = 0;
        for (const QTreeWidgetItem* above = itemAbove(item); above; above = itemAbove(above)) ++row;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(row + 1);  // the tree's children: the column header, then one per row
        QAccessible::updateAccessibility(&focus);
    }, Qt::QueuedConnection);
#endif
}

void DirList::OnActivated(QTreeWidgetItem* item)
{
    if (!item) return;
    const QString dir = item->data(0, kPathRole).toString();
    if (dir == path_) return;
    try {
        Open(dir);
    } catch (const Error&) {
        // A directory that cannot be opened (removed, no permission) keeps
        // the list where it was.
    }
}

}  // namespace platform
