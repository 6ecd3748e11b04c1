#include "Sonavox/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressHandler ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    return [self = shared_from_this(), fileIndex](std::int64_t written, std::int64_t) {
        if (self->totalBytes_ < 1) return;
        std::lock_guard lock(self->mutex_);
        self->state_.inFlightBytes[fileIndex] = written;
        self->emitLocked(self->state_, self->state_.completedFiles);
    };
}

int ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes = platform::foundation::saturatingAdd(state_.completedBytes, std::max<std::int64_t>(0, bytes));
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles) {
    std::int64_t sum = counters.completedBytes;
    for (const auto& [index, bytes] : counters.inFlightBytes) sum = platform::foundation::saturatingAdd(sum, bytes);
    double fraction = 1.0;
    if (totalFiles_ > 0) {
        fraction = totalBytes_ < 1 ? static_cast<double>(phaseFiles) / totalFiles_
                                   : static_cast<double>(sum) / static_cast<double>(totalBytes_);
        fraction = std::min(1.0, fraction);
    }
    counters.maxFraction = std::max(counters.maxFraction, reporter_.downloadPhaseWeight * fraction);
    if (reporter_.handler) {
        reporter_.handler({counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace sonavox
