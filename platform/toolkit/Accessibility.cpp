#include "platform/toolkit/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>

#include <algorithm>
#include <cstring>

#include "platform/toolkit/DriveList.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/TextBoxAccessible.h"

namespace platform {

namespace {

// The drive list as a combo box named by its accessible name: on Linux Qt's
// own names a combo box by its value, so the list read as "/". Screen readers
// read the chosen drive from the combo box's text, as for an editable one.
class DriveListAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DriveListAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTextInterface: the chosen drive's text, read-only.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString t = box()->currentText();
        if (endOffset == -1) endOffset = static_cast<int>(t.size());
        startOffset = std::max(startOffset, 0);
        return startOffset < endOffset ? t.mid(startOffset, endOffset - startOffset) : QString();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        return Piece(TextSpanBefore(box()->currentText(), offset, b), s, e);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        return Piece(TextSpanAfter(box()->currentText(), offset, b), s, e);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        return Piece(TextSpanAt(box()->currentText(), offset, b), s, e);
    }
    int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
    // The one child is the drop-down list, as with Qt's combo boxes.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QString Piece(const TextSpan& span, int* startOffset, int* endOffset) const
    {
        *startOffset = span.start;
        *endOffset = span.end;
        return span.start < 0 ? QString() : box()->currentText().mid(span.start, span.end - span.start);
    }
};

// Asked for each class of an object, most derived first, before Qt's own
// interfaces; nullptr passes the class on.
QAccessibleInterface* Interface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (auto* box = qobject_cast<TextBox*>(w); box && className == QLatin1String(box->metaObject()->className()))
        return new TextBoxAccessible(box);
    if (auto* drives = qobject_cast<DriveList*>(w);
        drives && className == QLatin1String(drives->metaObject()->className()))
        return new DriveListAccessible(drives);
    // Reached only when nothing more specific answered (Qt's dialogs and
    // message boxes have their own).
    if (className == QLatin1String("QWidget") && w->isWindow()) {
        if (w->windowType() == Qt::Dialog) return new QAccessibleWidget(w, QAccessible::Dialog);
        if (w->windowType() == Qt::Window) return new QAccessibleWidget(w, QAccessible::Window);
        return nullptr;
    }
    if (className == QLatin1String("QFrame") && std::strcmp(object->metaObject()->className(), "QFrame") == 0 &&
        !w->isWindow())
        return new QAccessibleWidget(w, QAccessible::Pane);
    return nullptr;
}

}  // namespace

void InstallAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&Interface);
        return true;
    }();
    (void)installed;
}

}  // namespace platform
