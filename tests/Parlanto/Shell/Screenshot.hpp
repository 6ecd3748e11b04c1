#pragma once

#include <string>

#include <QDir>
#include <QWidget>

namespace parlanto::app {

// Keeps what a window looks like as a test artifact (build/tests/screenshots/NAME.png).
inline void saveScreenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(PARLANTO_SCREENSHOT_DIR);
    widget.grab().save(QString(PARLANTO_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace parlanto::app
