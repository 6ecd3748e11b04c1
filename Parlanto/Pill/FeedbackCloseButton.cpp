/*
 * Draws a countdown as a shrinking ring with a number in its centre and words it for tooltip and
 * screen reader. Whoever owns the button calls setCountdown() repeatedly with the time left; the
 * button runs no countdown of its own, only the short animation between two such values. Painting
 * reads the animated share for the ring, but the last time set for the number.
 */
#include "Parlanto/Pill/FeedbackCloseButton.hpp"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QPainter>

#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

namespace {

constexpr double countdownDuration = 5;

}  // namespace

// With 2.5 seconds left the share is 0.5; above 5 it stays 1 and below 0 it stays 0.
double countdownProgress(double remaining) { return std::clamp(remaining / countdownDuration, 0.0, 1.0); }

// Rounding up keeps 1 on show until the time is over: 4.2 gives 5, 0.1 gives 1, and 0 or less
// gives 0.
int countdownSeconds(double remaining) { return std::max(0, static_cast<int>(std::ceil(remaining))); }

std::string countdownValue(double remaining, bool paused) {
    if (paused) return "Countdown pausiert";
    return "Schließt in " + std::to_string(countdownSeconds(remaining)) + " Sekunden";
}

std::string countdownToolTip(double remaining, bool paused) {
    if (paused) return "Schließen. Der Countdown pausiert beim Lesen.";
    return "Schließen. Automatisch in " + std::to_string(countdownSeconds(remaining)) + " Sekunden.";
}

FeedbackCloseButton::FeedbackCloseButton(bool reduceMotion, QWidget* parent)
    : QAbstractButton(parent), reduceMotion_(reduceMotion) {
    setFixedSize(26, 26);
    setAccessibleName(QString::fromUtf8("Ergebnis schließen"));
    setShortcut(QKeySequence("Ctrl+W"));
    animation_.setDuration(100);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
        shownProgress_ = value.toDouble();
        update();
    });
    // Gives the description and tooltip a first text before the owner sets a time.
    setCountdown(0, false);
}

void FeedbackCloseButton::setCountdown(double remaining, bool paused) {
    remaining_ = remaining;
    paused_ = paused;
    const double progress = countdownProgress(remaining);
    // Stopped before shownProgress_ is read, so a new run starts from the share drawn at this
    // moment and the ring doesn't jump.
    animation_.stop();
    // Reduced motion and a pause take the new share at once; an equal share leaves nothing to
    // animate.
    if (reduceMotion_ || paused || progress == shownProgress_) {
        shownProgress_ = progress;
    } else {
        animation_.setStartValue(shownProgress_);
        animation_.setEndValue(progress);
        animation_.start();
    }
    // Qt widgets carry no accessibility value of their own: the description holds it. Each setting
    // tells assistive technology of a change, so only a new text is set: once a second at most.
    const auto value = QString::fromStdString(countdownValue(remaining, paused));
    // The tooltip depends on the same seconds and pause state, so this one comparison serves both.
    if (value != accessibleDescription()) {
        setAccessibleDescription(value);
        setToolTip(QString::fromStdString(countdownToolTip(remaining, paused)));
    }
    update();
}

// Hovering wins over the number, so the cross appears even when no seconds are left.
std::optional<std::string> FeedbackCloseButton::centre() const {
    if (hovered_) return "xmark";
    const int seconds = countdownSeconds(remaining_);
    if (seconds < 1) return std::nullopt;
    return std::to_string(seconds);
}

void FeedbackCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = secondaryColour(palette());
    // A square of 20 pixels in the middle, drawn in by half the 1.5 pen width so that the stroke
    // stays inside it.
    const QRectF ring(width() / 2.0 - 10 + 0.75, height() / 2.0 - 10 + 0.75, 18.5, 18.5);

    QColor track = secondary;
    track.setAlphaF(secondary.alphaF() * 0.2);
    painter.setPen(QPen(track, 1.5));
    painter.drawEllipse(ring);
    if (shownProgress_ > 0) {
        // Half the ring, for example, is a span of -2880 sixteenths, which is 180 degrees
        // clockwise.
        painter.setPen(QPen(secondary, 1.5, Qt::SolidLine, Qt::RoundCap));
        // From the top, clockwise; Qt counts angles in sixteenths of a degree, anticlockwise.
        painter.drawArc(ring, 90 * 16, static_cast<int>(-360 * 16 * shownProgress_));
    }

    const auto shown = centre();
    if (!shown) return;
    if (hovered_) {
        const auto cross = symbolPixmap("xmark", secondary, 9);
        // The size without the screen's pixel ratio, since the widget's coordinates don't include
        // it either.
        const QSizeF size = cross.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), cross);
        return;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(secondary);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(*shown));
}

void FeedbackCloseButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void FeedbackCloseButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

}  // namespace parlanto::app
