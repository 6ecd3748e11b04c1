#pragma once

class QComboBox;

namespace parlanto::app {

// Makes the current choice of `picker` its accessible description, from now on and at every change.
// A screen reader names a list beside its label by the label, and finds the choice only through the
// selection of its items, which the accessibility bridge of Qt 6.4 does not offer; it says nothing
// when the name changes with the choice. A description it reads after the role, and a changed one
// on the focused list it speaks at once: so the choice is heard on arrival and at every change.
void describeByChoice(QComboBox& picker);

}  // namespace parlanto::app
