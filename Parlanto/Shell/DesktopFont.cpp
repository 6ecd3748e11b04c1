#include "Parlanto/Shell/DesktopFont.hpp"

#include <QApplication>
#include <QFontInfo>

namespace parlanto::app {

qreal desktopFontScale() { return QFontInfo(QApplication::font()).pixelSize() / 13.0; }

}  // namespace parlanto::app
