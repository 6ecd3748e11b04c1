/*
 * Computes the recovery window's frame and the height of its text area from heights measured
 * beforehand, clamping both to the screen.
 */
#include "Parlanto/AppModel/RecoveryGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace parlanto::app {

// A screen 1440 wide gives 420, one 400 wide gives 376.
double RecoveryGeometry::width(const DesktopRect& screen) { return std::min(screen.width - 24, preferredWidth); }

RecoveryGeometry RecoveryGeometry::place(const DesktopRect& screen, const std::optional<DesktopRect>& pill,
                                         std::optional<double> measuredText, std::optional<double> measuredReason,
                                         std::optional<double> measuredCause) {
    const double w = width(screen);
    double textHeight = 0;
    if (measuredReason) {
        textHeight = std::min(std::max(std::ceil(*measuredReason) + 4, 30.0), 160.0);
    } else if (measuredText) {
        textHeight = std::min(std::max(std::ceil(*measuredText) + 8, 22.0), 144.0);
    }
    // The cause stands above the text, 10 points apart.
    const double causeHeight = measuredCause && !measuredReason ? std::ceil(*measuredCause) + 10 : 0;
    // A text of 50.3 gives 59 and a cause of 15.2 gives 26, so the window is 149 high.
    const double h = textHeight + causeHeight + 64;
    const auto anchor = pill.value_or(DesktopRect{screen.x + screen.width / 2, screen.maxY() - 32, 0, 32});
    const double x = std::min(std::max(screen.x + 12, anchor.x + anchor.width / 2 - w / 2), screen.maxX() - w - 12);
    // The top margin wins over the bottom one.
    const double y = std::max(std::min(screen.maxY() - 12 - h, anchor.y - 8 - h), screen.y + 12);
    return {{x, y, w, h}, textHeight};
}

}  // namespace parlanto::app
