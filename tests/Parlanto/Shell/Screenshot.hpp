#pragma once

#include <string>

class QWidget;

namespace parlanto::app {

// Keeps what a window looks like as a test artifact (build/tests/screenshots/NAME.png).
void saveScreenshot(QWidget& widget, const std::string& name);

}  // namespace parlanto::app
