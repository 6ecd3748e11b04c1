/*
 * Enabling a control passes an empty description, so an earlier reason does not stay on it.
 */
#include "Parlanto/Shell/DisabledReason.hpp"

#include <QString>
#include <QWidget>

#include "Parlanto/Shell/AccessibleRole.hpp"

namespace parlanto::app {

void enableOrTellWhy(QWidget& control, bool enabled, const QString& whyNot) {
    control.setEnabled(enabled);
    updateAccessibleDescription(control, enabled ? QString() : whyNot);
}

}  // namespace parlanto::app
