#include "platform/toolkit/ListBox.h"

#include <QAccessible>
#include <QtGlobal>
#include <QIcon>
#include <QMouseEvent>
#include <QScopedValueRollback>

#include "platform/base/Error.h"
#include "platform/toolkit/TextCut.h"

namespace platform {

ListBox::ListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    connect(this, &QListWidget::currentRowChanged, this, &ListBox::OnCurrentRowChanged);
}

void ListBox::Clear()
{
    const QScopedValueRollback<int> q(quiet_, quiet_ + 1);
    clear();
}

namespace {

constexpr int WholeTextRole = Qt::UserRole;

}  // namespace

void ListBox::AddItem(const QString& item)
{
    if (item.size() <= ShownLength) {
        addItem(item);
        return;
    }
    auto* row = new QListWidgetItem(item.left(ShownCut(item, ShownLength)));
    row->setData(WholeTextRole, item);  // shared with the caller's string, not copied
    addItem(row);
}

QString ListBox::List(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) throw Error("list row out of range", errnum::InvalidPropertyValue);
    const QVariant whole = it->data(WholeTextRole);
    return whole.isValid() ? whole.toString() : it->text();
}

void ListBox::SetListIndex(int row)
{
    if (row < -1 || row >= count()) throw Error("invalid list index", errnum::InvalidPropertyValue);
    if (row == -1) {
        const QScopedValueRollback<int> q(quiet_, quiet_ + 1);
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    // currentRowChanged runs the Click handler before setCurrentRow returns.
    setCurrentRow(row);
}

void ListBox::SetItemMark(int row, const QIcon& icon, const QString& meaning)
{
    QListWidgetItem* it = item(row);
    if (!it) throw Error("list row out of range", errnum::InvalidPropertyValue);
    it->setIcon(icon);
    it->setData(Qt::AccessibleDescriptionRole, meaning);
}

QString ListBox::ItemMeaning(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) throw Error("list row out of range", errnum::InvalidPropertyValue);
    return it->data(Qt::AccessibleDescriptionRole).toString();
}

void ListBox::OnCurrentRowChanged(int row)
{
    if (quiet_ == 0 && row >= 0) emit Click();
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
    // Qt deselects the chosen row on Ctrl+click and Ctrl+Space, and clears the
    // selection on a click below the rows; the row would look unselected while
    // edits still went to its slot.
    if (!index.isValid() ||
        ((flags & QItemSelectionModel::Deselect) && !(flags & QItemSelectionModel::Select)))
        return QItemSelectionModel::NoUpdate;
    return flags;
}

void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4's list view reports its new current row as the focus also when
    // the keyboard focus is elsewhere: a refill from the description's Enter
    // took a screen reader's focus to the list, and it stopped echoing the
    // typing. Without the focus, the new row is told by its selection change
    // (the view's own selectionChanged) alone. Retest on a newer Qt.
    if (!hasFocus()) {
        QAbstractItemView::currentChanged(current, previous);  // all of QListView's but its focus event
        return;
    }
#endif
    QListWidget::currentChanged(current, previous);
}

void ListBox::focusInEvent(QFocusEvent* event)
{
    // Qt makes row 0 current when focus arrives with no row; nothing was chosen.
    const int before = currentRow();
    {
        const QScopedValueRollback<int> q(quiet_, quiet_ + 1);
        QListWidget::focusInEvent(event);
        if (before == -1 && currentRow() != -1) {
            setCurrentRow(-1);
            clearSelection();
        }
    }
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4 tells a screen reader that the list has the focus, not which
    // row: "List with 20 items" and no word of the slot. The list's own focus
    // event goes out after this handler, so the row's follows as an event of
    // its own. Retest on a newer Qt.
    QMetaObject::invokeMethod(this, &ListBox::AnnounceCurrentRow, Qt::QueuedConnection);
#endif
}

void ListBox::AnnounceCurrentRow()
{
    if (!QAccessible::isActive() || !hasFocus() || currentRow() < 0) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface* cell = table ? table->cellAt(currentRow(), 0) : nullptr;
    const int child = cell ? list->indexOfChild(cell) : -1;
    if (child < 0) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

void ListBox::mousePressEvent(QMouseEvent* event)
{
    const int before = currentRow();
    QListWidget::mousePressEvent(event);
    // A click on the row that is already current changes nothing in Qt, but it
    // is still the user's choice.
    const QListWidgetItem* hit = itemAt(event->position().toPoint());
    if (hit && before >= 0 && row(hit) == before && currentRow() == before) emit Click();
}

}  // namespace platform
