/*
 * Measures contrast from relative luminance and moves a colour towards black or white until it
 * reads. Colours are first blended onto their background, because luminance ignores alpha.
 */
#include "Parlanto/Shell/Contrast.hpp"

#include <cmath>

namespace parlanto::app {

namespace {

double channel(double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QColor mix(const QColor& from, const QColor& to, double share) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

}  // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = luminance(first), b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor over(const QColor& colour, const QColor& background) {
    return mix(background, QColor::fromRgbF(colour.redF(), colour.greenF(), colour.blueF()), colour.alphaF());
}

// A colour that already reads comes back with its alpha; an adjusted one is opaque.
QColor readableOn(const QColor& colour, const QColor& background, double minimum) {
    const QColor drawn = over(colour, background);
    if (contrastRatio(drawn, background) >= minimum) return colour;
    // Near 0.18 both extremes contrast about equally: black gives 0.23 / 0.05 = 4.6, white 1.05 /
    // 0.23 = 4.57, so the default minimum can be reached on either side.
    const QColor extreme = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // The least step towards the extreme that reads, found by halving; measured as it is drawn, in
    // eight bits a channel.
    const auto step = [&](double share) { return QColor(mix(drawn, extreme, share).rgb()); };
    // `high` is the share to use, `low` one too small. If even the extreme falls short of
    // `minimum`, `high` stays 1 and the extreme is returned.
    double low = 0, high = 1;
    for (int halving = 0; halving < 20; ++halving) {
        const double share = (low + high) / 2;
        (contrastRatio(step(share), background) >= minimum ? high : low) = share;
    }
    return step(high);
}

}  // namespace parlanto::app
