#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Sonavox/Shared/Download/ProgressReporter.hpp"

namespace sonavox {

// Progress of a download that fetches several files at once: the bytes of every file in
// flight plus those of the finished files, never reported smaller than before. Shared by
// the file tasks (make it with std::make_shared). The handler is called without the lock,
// by one thread at a time: a thread that finds another one delivering leaves its value to
// it, and the delivering thread passes on the latest value before it returns.
class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    // A byte callback for the file with that index, or an empty one without a handler.
    ByteProgressHandler liveBytesCallback(int fileIndex);
    // The file is done (fetched, created empty or already present) with its listed size.
    // Returns the number of files done so far, this one included.
    int completeFile(int fileIndex, std::int64_t bytes);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0.0;
        std::optional<DownloadProgress> undelivered;
        bool delivering = false;
    };

    // Computes the progress under the lock; returns whether the caller must deliver it.
    bool updateLocked(Counters& counters, int phaseFiles);
    void deliver();

    std::mutex mutex_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

}  // namespace sonavox
