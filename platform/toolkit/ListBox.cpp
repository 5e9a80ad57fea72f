#include "platform/toolkit/ListBox.h"

#include <QMouseEvent>

#include "platform/base/Error.h"
#include "platform/toolkit/QuietScope.h"

namespace platform {

ListBox::ListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    connect(this, &QListWidget::currentRowChanged, this, &ListBox::OnCurrentRowChanged);
}

void ListBox::Clear()
{
    QuietScope q(quiet_);
    clear();
}

void ListBox::AddItem(const QString& item) { addItem(item); }

QString ListBox::List(int row) const
{
    const QListWidgetItem* it = item(row);
    if (!it) throw Error("list row out of range", errnum::InvalidPropertyValue);
    return it->text();
}

void ListBox::SetListIndex(int row)
{
    if (row < -1 || row >= count()) throw Error("invalid list index", errnum::InvalidPropertyValue);
    if (row == -1) {
        QuietScope q(quiet_);
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    // currentRowChanged runs the Click handler before setCurrentRow returns.
    setCurrentRow(row);
}

void ListBox::OnCurrentRowChanged(int row)
{
    if (quiet_ == 0 && row >= 0) emit Click();
}

void ListBox::focusInEvent(QFocusEvent* event)
{
    // Qt makes row 0 current when focus arrives with no row; nothing was chosen.
    const int before = currentRow();
    {
        QuietScope q(quiet_);
        QListWidget::focusInEvent(event);
        if (before == -1 && currentRow() != -1) {
            setCurrentRow(-1);
            clearSelection();
        }
    }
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
