#include "platform/toolkit/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>

#include <cstring>

#include "platform/toolkit/DriveList.h"
#include "platform/toolkit/TextBox.h"
#include "platform/toolkit/TextBoxAccessible.h"

namespace platform {

namespace {

// The drive list as a combo box named by its accessible name: on Linux Qt's
// own names a combo box by its value, so the list read as "/".
class DriveListAccessible final : public QAccessibleWidget {
public:
    explicit DriveListAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return box()->currentText();
        return QAccessibleWidget::text(t);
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
