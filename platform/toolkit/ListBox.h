#pragma once

#include <QListWidget>

class QIcon;

namespace platform {

// A single-selection, unsorted list whose only event is Click: raised when
// code sets another row and when the user chooses a row (also the current
// one again). Clearing raises nothing; focus never selects a row by itself.
class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    void Clear();
    // A row shows at most ShownLength characters of its text (the row is one
    // line wide; laying out megabytes on each paint froze the window); List
    // still returns the text whole.
    void AddItem(const QString& item);
    static constexpr qsizetype ShownLength = 1000;
    int ListCount() const { return count(); }
    QString List(int row) const;
    int ListIndex() const { return currentRow(); }
    // -1 selects nothing; a row outside the list is error 380.
    void SetListIndex(int row);
    // A small picture before the row's text, and what it means for a screen
    // reader (the row's accessible description); the text stays as added.
    // Clear drops the marks with the rows.
    void SetItemMark(int row, const QIcon& icon, const QString& meaning);
    QString ItemMeaning(int row) const;

signals:
    void Click();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnCurrentRowChanged(int row);
    void AnnounceCurrentRow();

    int quiet_ = 0;  // > 0 while a row change must not raise Click
};

}  // namespace platform
