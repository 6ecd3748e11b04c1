/*
 * Merges byte counts from parallel file downloads into one fraction and hands it to the reporter's
 * handler. Both entry points change the counters under the lock and let updateLocked store the
 * newest value; when it returns true, the calling thread runs deliver after releasing the lock.
 */
#include "Sonavox/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

// The callback holds a shared pointer, so the object lives as long as the callback does.
ByteProgressHandler ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    return [self = shared_from_this(), fileIndex](std::int64_t written, std::int64_t) {
        if (self->totalBytes_ < 1) return;
        bool mustDeliver = false;
        {
            std::lock_guard lock(self->mutex_);
            // `written` is the file's running total, so it replaces the earlier count instead of
            // adding to it.
            self->state_.inFlightBytes[fileIndex] = written;
            mustDeliver = self->updateLocked(self->state_, self->state_.completedFiles);
        }
        if (mustDeliver) self->deliver();
    };
}

int ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes) {
    int completed = 0;
    bool mustDeliver = false;
    {
        std::lock_guard lock(mutex_);
        // Leaves the in-flight map under the same lock that adds the listed size, or the file
        // would count twice.
        state_.inFlightBytes.erase(fileIndex);
        state_.completedBytes = platform::foundation::saturatingAdd(state_.completedBytes, std::max<std::int64_t>(0, bytes));
        completed = ++state_.completedFiles;
        mustDeliver = updateLocked(state_, completed);
    }
    if (mustDeliver) deliver();
    return completed;
}

void ConcurrentProgress::deliver() {
    while (true) {
        std::optional<DownloadProgress> value;
        {
            std::lock_guard lock(mutex_);
            // Finding no value and clearing the flag share one lock, so a value stored by another
            // thread is either seen here or delivered by that thread.
            if (!state_.undelivered) {
                state_.delivering = false;
                return;
            }
            value.swap(state_.undelivered);
        }
        try {
            reporter_.handler(*value);
        } catch (...) {
            // Without this reset, later updates would wait on a delivery that has ended.
            std::lock_guard lock(mutex_);
            state_.delivering = false;
            throw;
        }
    }
}

bool ConcurrentProgress::updateLocked(Counters& counters, int phaseFiles) {
    std::int64_t sum = counters.completedBytes;
    for (const auto& [index, bytes] : counters.inFlightBytes) sum = platform::foundation::saturatingAdd(sum, bytes);
    double fraction = 1.0;
    if (totalFiles_ > 0) {
        // With no known byte total, finished files are the measure: 2 of 4 give 0.5.
        fraction = totalBytes_ < 1 ? static_cast<double>(phaseFiles) / totalFiles_
                                   : static_cast<double>(sum) / static_cast<double>(totalBytes_);
        fraction = std::min(1.0, fraction);
    }
    // Keeps the highest value so far, as a file's byte count may fall.
    counters.maxFraction = std::max(counters.maxFraction, reporter_.downloadPhaseWeight * fraction);
    if (!reporter_.handler) return false;
    // Overwrites a value not yet delivered, so a slow handler skips intermediate steps.
    counters.undelivered = DownloadProgress{counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)};
    if (counters.delivering) return false;
    counters.delivering = true;
    return true;
}

}  // namespace sonavox
