#pragma once

#include <QColor>

namespace parlanto::app {

// The contrast ratio of two colours as drawn (1 to 21), from their relative luminance.
double contrastRatio(const QColor& first, const QColor& second);
// `colour` drawn over the opaque `background`, its transparency blended in.
QColor over(const QColor& colour, const QColor& background);
// Text in `colour` that can be read on `background`: the colour as drawn, darkened (on a light
// background) or lightened (on a dark one) just enough to reach `minimum`.
QColor readableOn(const QColor& colour, const QColor& background, double minimum = 4.5);

}  // namespace parlanto::app
