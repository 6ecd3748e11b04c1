#pragma once

#include <QAccessible>

class QWidget;

namespace parlanto::app {

// Gives `widget` the role assistive technology reads for it, where Qt's own choice misleads (a
// top-level panel is read as a filler, a selectable row as a check box). A button keeps its press
// action and its selected state.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

}  // namespace parlanto::app
