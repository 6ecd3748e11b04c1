#pragma once

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QVariantAnimation>

namespace parlanto::app {

// The share of the ring still drawn with `remaining` seconds of a 5-second countdown.
double countdownProgress(double remaining);
// The whole seconds left, rounded up, never below 0.
int countdownSeconds(double remaining);
// What the button says about the countdown: its accessibility value and its tooltip.
std::string countdownValue(double remaining, bool paused);
std::string countdownToolTip(double remaining, bool paused);

// The recovery panel's close button: a ring that shrinks as the automatic closing approaches, with
// the seconds left in its centre, or a cross while the pointer is over it.
class FeedbackCloseButton : public QAbstractButton {
public:
    FeedbackCloseButton(bool reduceMotion, QWidget* parent);

    void setCountdown(double remaining, bool paused);
    // The share of the ring drawn now (it follows the countdown linearly over 0.1 s).
    double shownProgress() const { return shownProgress_; }
    // What the centre shows: "xmark" while hovered, the seconds left, or nothing.
    std::optional<std::string> centre() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool reduceMotion_;
    double remaining_ = 0;
    bool paused_ = false;
    bool hovered_ = false;
    double shownProgress_ = 0;
    QVariantAnimation animation_;
};

}  // namespace parlanto::app
