/*
 * Turns the current file's bytes plus those of earlier files into a fraction, capped at 1.0 and
 * weighted for the download phase, both during a transfer and when a file completes.
 */
#include "Sonavox/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

ByteProgressHandler ProgressReporter::liveBytesCallback(std::int64_t base, std::int64_t total, int fileIndex,
                                                        int totalFiles) const {
    if (!handler) return {};
    // The callback holds its own copy of the reporter, so it may outlive this one.
    return [reporter = *this, base, total, fileIndex, totalFiles](std::int64_t written, std::int64_t) {
        if (total < 1) return;
        // 600 earlier bytes plus 150 of 1000 give 0.75, reported as 0.375 at weight 0.5.
        const double fraction =
            totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(platform::foundation::saturatingAdd(base, written)) / static_cast<double>(total));
        reporter.handler({fraction * reporter.downloadPhaseWeight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

void ProgressReporter::reportFileCompleted(int completedFiles, int totalFiles, std::int64_t completedBytes,
                                           std::int64_t totalBytes) const {
    if (!handler) return;
    double fraction = 1.0;
    if (totalFiles > 0) {
        // Without a byte total the file count stands in: 1 of 4 files gives 0.25.
        fraction = totalBytes < 1 ? static_cast<double>(completedFiles) / totalFiles
                                  : static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
        fraction = std::min(1.0, fraction);
    }
    handler({fraction * downloadPhaseWeight, DownloadPhase::downloading(completedFiles, totalFiles)});
}

}  // namespace sonavox
