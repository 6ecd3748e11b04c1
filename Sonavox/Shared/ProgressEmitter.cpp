/*
 * Runs one progress session at a time under a mutex. Calls to ensureSession() share the session's
 * stream until it is finished or failed, and the next call opens a new one. Reports go to the
 * stream through the stored continuation.
 */
#include "Sonavox/Shared/ProgressEmitter.hpp"

namespace sonavox {

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    return startSession();
}

// Must be called with mutex_ held: it does not lock by itself, and ensureSession() already has.
ProgressStream ProgressEmitter::startSession() {
    if (streamStorage_) return *streamStorage_;
    auto [stream, continuation] = ProgressStream::makeStream();
    streamStorage_ = stream;
    continuation_.emplace(std::move(continuation));
    isActive_ = true;
    continuation_->yield(0.0);
    return stream;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !continuation_) return;
    // 1.7 becomes 1.0 and -0.2 becomes 0.0; not-a-number fails both comparisons and ends as 0.0.
    const double clamped = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    continuation_->yield(clamped);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (continuation_) {
        // 1.0 must go first, because a yield after finish is dropped.
        continuation_->yield(1.0);
        continuation_->finish();
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (continuation_) continuation_->finish(std::move(error));
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

}  // namespace sonavox
