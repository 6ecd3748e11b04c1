#pragma once

class QString;
class QWidget;

namespace parlanto::app {

// Enables or disables `control`; a disabled one carries `whyNot` (what the view shows near it, if
// anything) as its description, which screen readers read with the dimmed control.
void enableOrTellWhy(QWidget& control, bool enabled, const QString& whyNot);

}  // namespace parlanto::app
