#pragma once

class QAbstractButton;

namespace parlanto::app {

// Has Return and Enter press `button` as Space does: Qt's push buttons take Return only in a dialog,
// where a tool button leaves it to the dialog's default button. A held key presses it once.
void pressedByReturn(QAbstractButton& button);

}  // namespace parlanto::app
