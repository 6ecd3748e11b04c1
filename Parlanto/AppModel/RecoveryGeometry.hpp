#pragma once

#include <optional>

namespace parlanto::app {

// A rectangle on the desktop in points, y growing downwards.
struct DesktopRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const DesktopRect&) const = default;
};

// Where the recovery window goes and how tall its text area is.
struct RecoveryGeometry {
    DesktopRect frame;
    double textHeight = 0;

    bool operator==(const RecoveryGeometry&) const = default;

    static constexpr double preferredWidth = 420;

    // The window's width on a screen's visible area.
    static double width(const DesktopRect& screen);
    // `measuredText` is the height of the shown result's text (none: no text), `measuredReason`
    // the height of a failure report's reason (none: not a failure), `measuredCause` the height of
    // why a shown text was not inserted (none: no cause told), all measured at `width`; `pill` the
    // pill's frame, if there is a pill. The window stands centred 8 points above the
    // pill (or a 32-point anchor at the bottom centre) and keeps 12 points from every edge.
    static RecoveryGeometry place(const DesktopRect& screen, const std::optional<DesktopRect>& pill,
                                  std::optional<double> measuredText, std::optional<double> measuredReason,
                                  std::optional<double> measuredCause);
};

}  // namespace parlanto::app
