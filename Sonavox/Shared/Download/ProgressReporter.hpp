#pragma once

#include <cstdint>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace sonavox {

// Turns byte and file counts of a download that fetches files one after another into
// fractions of the whole operation, of which downloading takes `downloadPhaseWeight`.
struct ProgressReporter {
    DownloadProgressHandler handler;
    double downloadPhaseWeight;

    // A byte callback for the file being transferred, or an empty one without a handler.
    // `base`: bytes of the files finished before it; `total`: bytes of all files;
    // `fileIndex`: the number of files finished before it.
    ByteProgressHandler liveBytesCallback(std::int64_t base, std::int64_t total, int fileIndex, int totalFiles) const;
    void reportFileCompleted(int completedFiles, int totalFiles, std::int64_t completedBytes,
                             std::int64_t totalBytes) const;
};

}  // namespace sonavox
