#pragma once

class QComboBox;

namespace parlanto::app {

// Has screen readers hear the current choice of `picker`, a list beside its label, on arrival and
// at every change made while it has the focus. A screen reader names such a list by its label and
// finds the choice only through the selection of its items, which the accessibility bridge of Qt 6.4
// does not offer; it reads the description after the role, so the choice is the description too.
// It says nothing when the name changes with the choice, and the bridge sends a changed description
// without its text: so a new choice is announced, unless the list's popup is open, whose items are
// read as they are met.
void describeByChoice(QComboBox& picker);

}  // namespace parlanto::app
