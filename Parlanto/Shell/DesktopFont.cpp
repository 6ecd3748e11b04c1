#include "Parlanto/Shell/DesktopFont.hpp"

#include <cmath>

#include <QApplication>
#include <QFontInfo>

namespace parlanto::app {

qreal desktopFontScale() { return QFontInfo(QApplication::font()).pixelSize() / 13.0; }

int scaledByDesktopFont(int points) { return static_cast<int>(std::lround(points * desktopFontScale())); }

}  // namespace parlanto::app
