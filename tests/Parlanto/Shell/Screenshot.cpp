/*
 * Draws a widget as it currently looks into a PNG in the screenshot folder, creating that folder
 * first.
 */
#include "tests/Parlanto/Shell/Screenshot.hpp"

#include <QDir>
#include <QWidget>

namespace parlanto::app {

void saveScreenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(PARLANTO_SCREENSHOT_DIR);
    widget.grab().save(QString(PARLANTO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace parlanto::app
