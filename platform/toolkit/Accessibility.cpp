#include "platform/toolkit/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QRegularExpression>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>

#include "platform/toolkit/DriveList.h"
#include "platform/toolkit/OptionArray.h"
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
        return TextBetween(box()->currentText(), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        const QString t = box()->currentText();
        return TextPiece(t, TextSpanBefore(t, offset, b), s, e);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        const QString t = box()->currentText();
        return TextPiece(t, TextSpanAfter(t, offset, b), s, e);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType b, int* s, int* e) const override
    {
        const QString t = box()->currentText();
        return TextPiece(t, TextSpanAt(t, offset, b), s, e);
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
};

// A titled group of controls, named by its title. Qt's own also makes the
// title the label of every control inside, so a screen reader entering the
// group said its title twice: once for the group, once as the label of the
// option that took the focus ("Sound Type" on Tab into the options).
QString WithoutAccessMark(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

class GroupAccessible final : public QAccessibleWidget {
public:
    explicit GroupAccessible(QGroupBox* box) : QAccessibleWidget(box, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty()) return own;
        return WithoutAccessMark(box()->title());
    }

private:
    QGroupBox* box() const { return static_cast<QGroupBox*>(widget()); }
};

// An option of a group, as Qt's own radio button, but labelled by nothing:
// the group's title is said once, as the group's name.
class OptionAccessible final : public QAccessibleWidget {
public:
    explicit OptionAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        // Qt's own name for a control without one of its own is its group's
        // title.
        if (t == QAccessible::Name)
            return button()->accessibleName().isEmpty() ? WithoutAccessMark(button()->text()) : button()->accessibleName();
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Accelerator && own.isEmpty())
            return QKeySequence::mnemonic(button()->text()).toString(QKeySequence::NativeText);
        return own;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override
    {
        auto all = QAccessibleWidget::relations(match);
        all.removeIf([](const auto& r) {
            return (r.second & QAccessible::Label) && r.first && qobject_cast<QGroupBox*>(r.first->object());
        });
        return all;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()->isEnabled()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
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
    if (auto* option = qobject_cast<OptionButton*>(w);
        option && className == QLatin1String(option->metaObject()->className()))
        return new OptionAccessible(option);
    if (auto* group = qobject_cast<QGroupBox*>(w); group && className == QLatin1String("QGroupBox") &&
                                                   !group->isCheckable())
        return new GroupAccessible(group);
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

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
// Qt 6.4's screen-reader bridge measures a text range by asking each offset from
// start to end in turn, with an int that overflows when the end is INT_MAX: a
// reader asking the extents of (0, INT_MAX), or of any range far outside a
// text, froze the program for good. This stands in front of the bridge and
// answers such a range as its part inside the text; every other call goes
// through unchanged.
class RangeExtentsGuard final : public QDBusVirtualObject {
public:
    explicit RangeExtentsGuard(QDBusVirtualObject* bridge) : QDBusVirtualObject(bridge), bridge_(bridge) {}

    QDBusVirtualObject* bridge() const { return bridge_; }

    QString introspect(const QString& path) const override { return bridge_->introspect(path); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == QLatin1String("org.a11y.atspi.Accessible") &&
            message.member() == QLatin1String("GetState"))
            return StateOfRow(message, connection);
        if (message.interface() != QLatin1String("org.a11y.atspi.Text") ||
            message.member() != QLatin1String("GetRangeExtents") || message.arguments().size() != 3)
            return bridge_->handleMessage(message, connection);
        const QList<QVariant> args = message.arguments();
        QAccessibleInterface* iface = QAccessible::accessibleInterface(message.path().section(u'/', -1).toUInt());
        QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
        if (!text) return bridge_->handleMessage(message, connection);
        const int n = text->characterCount();
        const int start = args[0].toInt();
        const int end = args[1].toInt() == -1 ? n : args[1].toInt();
        if (start >= 0 && end <= n) return bridge_->handleMessage(message, connection);
        // As the bridge measures: the characters from start to end, both in.
        QRect r;
        for (int i = std::max(start, 0), last = std::min(end, n); i <= last && start < end; ++i)
            r |= text->characterRect(i);
        if (args[2].toUInt() != 0 && iface->window())  // relative to the window
            r.translate(-iface->window()->geometry().topLeft());
        connection.send(message.createReply(QList<QVariant>{r.x(), r.y(), r.width(), r.height()}));
        return true;
    }

private:
    // Qt 6.4's row of a list or tree says it has the focus whenever it is
    // the current row, also while the keyboard focus is in another control:
    // a screen reader then took the list for the focus. Such a row's state
    // is answered as the bridge answers it with no current row.
    bool StateOfRow(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QAccessibleInterface* iface = QAccessible::accessibleInterface(message.path().section(u'/', -1).toUInt());
        QAccessibleInterface* parent = iface ? iface->parent() : nullptr;
        auto* view = parent ? qobject_cast<QAbstractItemView*>(parent->object()) : nullptr;
        QItemSelectionModel* model = view ? view->selectionModel() : nullptr;
        if (!model || view->hasFocus() || !iface->state().focused) return bridge_->handleMessage(message, connection);
        const QModelIndex current = model->currentIndex();
        const QSignalBlocker quiet(model);  // the view and the program hear nothing of it
        model->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        const bool handled = bridge_->handleMessage(message, connection);
        model->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        return handled;
    }

    QPointer<QDBusVirtualObject> bridge_;
};

// The bridge registers its objects as it is switched on (a screen reader
// started, the bus come back). True once the guard is in front of it.
bool GuardRangeExtents()
{
    const QString path = QStringLiteral("/org/a11y/atspi/accessible");
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return false;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(path));
    if (!bridge) return false;
    if (dynamic_cast<RangeExtentsGuard*>(bridge)) return true;
    auto* guard = new RangeExtentsGuard(bridge);
    bus.unregisterObject(path);
    if (!bus.registerVirtualObject(path, guard, QDBusConnection::SubPath)) {
        bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
        delete guard;
        return false;
    }
    return true;
}

// Puts the guard in front of the bridge each time the bridge is switched on:
// Qt tells observers just before the bridge registers itself, so the look
// is queued after it. A bridge that is slower than that is looked for a few
// more times, further apart, and then not at all: the idle program wakes for
// none of this, with or without a bus.
class BridgeWatch final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active) Look(0);
    }
    static void Look(int attempt)
    {
        constexpr int Attempts = 6;  // the last one about 6 s after the first
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QTimer::singleShot(attempt == 0 ? 0 : 100 << attempt, app, [attempt] {
            if (!GuardRangeExtents() && QAccessible::isActive() && attempt + 1 < Attempts) Look(attempt + 1);
        });
    }
};
#endif

}  // namespace

void InstallAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&Interface);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        // Qt 6.4's bridge loops for good on a text range that ends far past
        // the text (GetRangeExtents to INT_MAX). Retest on a newer Qt.
        static BridgeWatch watch;
        QAccessible::installActivationObserver(&watch);
        if (QAccessible::isActive()) BridgeWatch::Look(0);
#endif
        return true;
    }();
    (void)installed;
}

void SetAccessibleDescription(QWidget* widget, const QString& description)
{
    if (widget->accessibleDescription() == description) return;
    widget->setAccessibleDescription(description);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4's bridge sends the object itself, not the new text, with the
    // description's change, and a screen reader drops the event. The change
    // is sent again as a newer bridge sends it, from the bridge's own
    // connection and object path. Retest on a newer Qt.
    if (!QAccessible::isActive()) return;
    QDBusConnection bus(QStringLiteral("a11y"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!bus.isConnected() || !iface) return;
    const QString prefix = QStringLiteral("/org/a11y/atspi/accessible/");
    QDBusMessage change =
        QDBusMessage::createSignal(prefix + QString::number(QAccessible::uniqueId(iface)),
                                   QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService() << QDBusObjectPath(prefix + QStringLiteral("root"));
    application.endStructure();
    change << QStringLiteral("accessible-description") << 0 << 0 << QVariant::fromValue(QDBusVariant(description))
           << QVariant::fromValue(application);
    bus.send(change);
#endif
}

}  // namespace platform
