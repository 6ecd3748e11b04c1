/*
 * Keeps a deadline while running and the remaining seconds while paused; resuming turns those
 * seconds into a new deadline.
 */
#include "ParlantoCore/FeedbackCountdown/FeedbackCountdown.hpp"

#include <algorithm>

namespace parlanto::core {

FeedbackCountdown::FeedbackCountdown(double now, double duration)
    : duration_(std::max(duration, 0.0)), deadline_(now + duration_), pausedRemaining_(duration_) {}

double FeedbackCountdown::remaining(double now) const {
    if (isPaused_) return pausedRemaining_;
    return std::min(std::max(deadline_ - now, 0.0), duration_);
}

bool FeedbackCountdown::expired(double now) const { return !isPaused_ && remaining(now) == 0; }

void FeedbackCountdown::setPaused(bool paused, double now) {
    if (paused == isPaused_) return;
    if (!paused) {
        // Paused time does not count: with 3 seconds left, resuming at 20 sets the deadline to 23.
        deadline_ = now + pausedRemaining_;
        isPaused_ = false;
        return;
    }
    pausedRemaining_ = remaining(now);
    if (pausedRemaining_ > 0) isPaused_ = true;
}

}  // namespace parlanto::core
