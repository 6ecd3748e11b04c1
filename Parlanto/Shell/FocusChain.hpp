#pragma once

#include <vector>

class QWidget;

namespace parlanto::app {

// Placing controls in the Tab order. Qt orders a window's controls as they were made; controls made
// anew (a list rebuilt) or handed over later go to the end, far from where they stand on screen.
// Only controls that take the focus by Tab can be moved or serve as anchors.

// The nearest control before `widget` in the Tab order that takes the focus by Tab and is not one of
// `skipped`; none when there is no such control in its window.
QWidget* focusableBefore(QWidget& widget, const std::vector<QWidget*>& skipped = {});
// The first control inside `container` in the Tab order that takes the focus by Tab; none without one.
QWidget* firstFocusableIn(QWidget& container);
// The last control inside `container` in the Tab order that takes the focus by Tab; none without one.
QWidget* lastFocusableIn(QWidget& container);
// Puts `widgets` right after `anchor` in the Tab order, in their order; with no anchor, the first
// stays where it is and the others follow it.
void chainAfter(QWidget* anchor, const std::vector<QWidget*>& widgets);

}  // namespace parlanto::app
