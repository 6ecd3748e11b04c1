#pragma once

class QAbstractButton;

namespace parlanto::app {

// Has Return and Enter press `button` as Space does; Qt's buttons take Return only in a dialog, and
// there it presses the dialog's default button instead. A held key presses it once.
void pressedByReturn(QAbstractButton& button);

}  // namespace parlanto::app
