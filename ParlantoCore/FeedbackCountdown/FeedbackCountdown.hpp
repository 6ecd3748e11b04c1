#pragma once

namespace parlanto::core {

// A countdown that can be paused, measured in seconds of a monotonic clock the caller reads.
class FeedbackCountdown {
public:
    // A negative duration counts as 0.
    FeedbackCountdown(double now, double duration);

    double duration() const { return duration_; }
    bool isPaused() const { return isPaused_; }

    // Never more than the duration, even for a time before the start.
    double remaining(double now) const;
    bool expired(double now) const;
    // Pausing with nothing left keeps the countdown running, and so expired.
    void setPaused(bool paused, double now);

private:
    double duration_;
    bool isPaused_ = false;
    double deadline_;
    double pausedRemaining_;
};

}  // namespace parlanto::core
