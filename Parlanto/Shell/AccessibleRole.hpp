#pragma once

#include <QAccessible>

class QWidget;

namespace parlanto::app {

// Has Qt read this application's widgets through its own accessibility interfaces where Qt's fall
// short: the roles given below, scroll areas whose children stay within their count, an
// application whose children include the popups it shows, a window not told activated again as a
// popup of it takes the keyboard and gives it back, and a menu told focused as it opens. Called once
// the application is made, before a window is shown.
void installAccessibleInterfaces();

// Gives `widget` the role assistive technology reads for it, where Qt's own choice misleads (a
// top-level panel is read as a filler, a selectable row as a check box). A button keeps its press
// action and its selected state.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

// Sets the name or the description assistive technology reads for `widget`, unless it has it
// already: Qt tells a screen reader of every one set, changed or not, and a view that sets its own at
// each redraw would flood it.
void updateAccessibleName(QWidget& widget, const QString& name);
void updateAccessibleDescription(QWidget& widget, const QString& description);

}  // namespace parlanto::app
