#pragma once

#include <QtGlobal>

namespace parlanto::app {

// How much larger the desktop's font is than the 13 pixels the views are laid out for: every size
// of the views grows and shrinks with it.
qreal desktopFontScale();
// A width of `points` laid out for the 13-pixel font, grown or shrunk with the desktop's font.
int scaledByDesktopFont(int points);
// A font size of `points` laid out for the 13-pixel font on a screen of 96 dots per inch, grown or
// shrunk with the desktop's font. Points grow with the screen's dots per inch by themselves, and the
// desktop's font has grown with them: they count once.
qreal scaledPointSize(qreal points);

}  // namespace parlanto::app
