#pragma once

#include "Parlanto/AppModel/Published.hpp"

class QComboBox;

namespace parlanto::app {

// Has screen readers hear the current choice of `picker`, a list beside its label, on arrival and
// at every change made while it has the focus. A screen reader names such a list by its label and
// finds the choice only through the selection of its items, which the accessibility bridge of Qt 6.4
// does not offer; it reads the description after the role, so the choice is the description too.
// It says nothing when the name changes with the choice, and the bridge sends a changed description
// without its text: so a new choice is announced, unless the list's popup is open, whose items are
// read as they are met.
// A choice rebuilds what shows it, and a screen reader drops an announcement that comes among many
// other events: the choice is told once the change has settled, after what the change set going on
// the event loop and, with `loading`, once that is false again (a choice that reloads data).
void describeByChoice(QComboBox& picker, Published<bool>* loading = nullptr);

}  // namespace parlanto::app
