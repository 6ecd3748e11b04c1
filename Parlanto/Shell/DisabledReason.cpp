#include "Parlanto/Shell/DisabledReason.hpp"

#include <QString>
#include <QWidget>

namespace parlanto::app {

void enableOrTellWhy(QWidget& control, bool enabled, const QString& whyNot) {
    control.setEnabled(enabled);
    const QString description = enabled ? QString() : whyNot;
    // Qt tells assistive tools of every description set, changed or not; views refresh often.
    if (control.accessibleDescription() != description) control.setAccessibleDescription(description);
}

}  // namespace parlanto::app
