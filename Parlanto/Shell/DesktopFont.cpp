/*
 * Derives every size from the pixel height of the application's font.
 */
#include "Parlanto/Shell/DesktopFont.hpp"

#include <cmath>

#include <QApplication>
#include <QFontInfo>
#include <QScreen>

namespace parlanto::app {

qreal desktopFontScale() { return QFontInfo(QApplication::font()).pixelSize() / 13.0; }

int scaledByDesktopFont(int points) { return static_cast<int>(std::lround(points * desktopFontScale())); }

qreal scaledPointSize(qreal points) {
    const auto* screen = QGuiApplication::primaryScreen();
    // At 192 dots per inch with a 26-pixel font, 10 points stay 10 * 2 * 96 / 192 = 10.
    return points * desktopFontScale() * 96 / (screen ? screen->logicalDotsPerInchY() : 96);
}

}  // namespace parlanto::app
