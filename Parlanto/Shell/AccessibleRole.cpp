#include "Parlanto/Shell/AccessibleRole.hpp"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QMenu>
#include <QWindow>

namespace parlanto::app {

namespace {

constexpr auto roleProperty = "parlantoAccessibleRole";

// A button read with another role: pressing it from the assistive technology still clicks it.
class RoledButton : public QAccessibleWidget {
public:
    RoledButton(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {
        addControllingSignal(QLatin1String("clicked(bool)"));
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && widget()->isEnabled()) static_cast<QAbstractButton*>(widget())->click();
    }
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        const auto* button = static_cast<const QAbstractButton*>(widget());
        if (!button->isCheckable()) return state;
        // A radio button is checked; a tab or a list item is selected.
        if (role() == QAccessible::RadioButton) {
            state.checkable = true;
            state.checked = button->isChecked();
        } else {
            state.selectable = true;
            state.selected = button->isChecked();
        }
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        const auto text = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !text.isEmpty()) return text;
        return static_cast<const QAbstractButton*>(widget())->text();
    }
};

QAccessibleInterface* roledInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const auto role = object->property(roleProperty);
    if (!role.isValid()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const auto chosen = static_cast<QAccessible::Role>(role.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return new RoledButton(button, chosen);
    return new QAccessibleWidget(widget, chosen);
}

// Qt's own interface of a scroll area counts among its children only the scroll bars shown, and
// asked for a child past those it reads beyond its list: a screen reader that counted a scroll bar
// since hidden brings the application down. This one counts every child widget, shown or hidden, so
// that a scroll bar coming and going changes no count, and it answers no child past them.
QAccessibleInterface* scrollAreaInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) return nullptr;
    if (!object || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Client);
}

// Qt makes the application the parent of a popup (a context menu, a combo box's list) but leaves
// popups out of the application's children: a screen reader that finds a menu with no place in its
// parent passes over it, reads the first item without the menu's name and then the window behind it.
// This one lists the popups shown after the windows, which keep their places.
class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + static_cast<int>(popups().size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0 || !child) return index;
        const auto shown = popups();
        const auto found = std::find(shown.begin(), shown.end(), child->object());
        if (found == shown.end()) return -1;
        return QAccessibleApplication::childCount() + static_cast<int>(found - shown.begin());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const auto shown = popups();
        const auto popup = static_cast<std::size_t>(index - windows);
        return popup < shown.size() ? QAccessible::queryAccessibleInterface(shown[popup]) : nullptr;
    }

private:
    static std::vector<QObject*> popups() {
        std::vector<QObject*> shown;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() != Qt::Popup || !window->isVisible()) continue;
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object()) {
                shown.push_back(root->object());
            }
        }
        return shown;
    }
};

QAccessibleInterface* applicationInterface(const QString&, QObject* object) {
    return object && object == qApp ? new ApplicationWithPopups : nullptr;
}

// A popup takes the keyboard from its window, and gives it back as it closes, while the window stays
// the active one. Qt tells assistive technology of each as of a change of the window's active state,
// which it reads from the window as it is: a screen reader hears the window activated again and reads
// it out, right after the menu's first item and again as the menu closes. A window's focus events
// that change nothing of its being active go no further: they change nothing else in a window of
// widgets.
class PopupFocusQuiet : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        if (!watched->isWindowType() || static_cast<QWindow*>(watched)->type() == Qt::Popup) return false;
        if (event->type() == QEvent::FocusOut) return static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
        // Back from a popup: the window has been the active one all along.
        const QWidget* active = QApplication::activeWindow();
        return active && active->windowHandle() == watched;
    }
};

// Qt tells assistive technology nothing of a menu as it opens, only of an item of it taking the
// focus. A screen reader that reads the item reads nothing of a popup menu around it, and its user
// never hears which menu it is. A menu opening as a popup is told focused, so that a screen reader
// reads its name and role; its items follow as the user moves to them. (One of its items chosen at
// once would leave this unread: a screen reader goes by the last element told focused.)
class MenuFocusedAsItOpens : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || event->spontaneous()) return false;
        if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu->isWindow()) {
            QAccessibleEvent opened(menu, QAccessible::Focus);
            QAccessible::updateAccessibility(&opened);
        }
        return false;
    }
};

}  // namespace

void installAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(scrollAreaInterface);
        QAccessible::installFactory(roledInterface);
        QAccessible::installFactory(applicationInterface);
        qApp->installEventFilter(new PopupFocusQuiet(qApp));
        qApp->installEventFilter(new MenuFocusedAsItOpens(qApp));
        // One made before (the bridge asks for it as it starts) goes, so that the next one is ours.
        if (auto* made = QAccessible::queryAccessibleInterface(qApp);
            made && !dynamic_cast<ApplicationWithPopups*>(made)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
        return true;
    }();
    (void)installed;
}

void setAccessibleRole(QWidget& widget, QAccessible::Role role) {
    installAccessibleInterfaces();
    widget.setProperty(roleProperty, static_cast<int>(role));
    // An interface made before (while a screen reader listened during construction) goes, so that
    // the next one asked for is ours.
    if (auto* made = QAccessible::queryAccessibleInterface(&widget); made && made->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void updateAccessibleName(QWidget& widget, const QString& name) {
    if (widget.accessibleName() != name) widget.setAccessibleName(name);
}

void updateAccessibleDescription(QWidget& widget, const QString& description) {
    if (widget.accessibleDescription() != description) widget.setAccessibleDescription(description);
}

}  // namespace parlanto::app
