#pragma once

#include <string>

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

namespace parlanto::app {

// One of the application's own symbol images (resources/icons/NAME.svg), drawn in `colour` with a
// height of `pointSize`. Null for a name the set does not have.
QPixmap symbolPixmap(const std::string& name, const QColor& colour, qreal pointSize);
QIcon symbolIcon(const std::string& name, const QColor& colour, qreal pointSize);
// The colour of secondary text and symbols: the text colour, lighter.
QColor secondaryColour(const QPalette& palette);

}  // namespace parlanto::app
