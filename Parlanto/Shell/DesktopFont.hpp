#pragma once

#include <QtGlobal>

namespace parlanto::app {

// How much larger the desktop's font is than the 13 pixels the views are laid out for: every size
// of the views grows and shrinks with it.
qreal desktopFontScale();

}  // namespace parlanto::app
