#pragma once

#include <QAccessible>

class QWidget;

namespace parlanto::app {

// Gives `widget` the role assistive technology reads for it, where Qt's own choice misleads (a
// top-level panel is read as a filler, a selectable row as a check box). Call it before anything
// asks for the widget's accessibility interface; a button keeps its press action.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

}  // namespace parlanto::app
