#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/Sleeper.hpp"

namespace sonavox {

// An exclusive hold on a download's ".partial" file, shared by every process and thread that
// downloads into the same cache. The downloader takes it before its first attempt and keeps it
// across the retries and the final move; the holder may truncate the file but never removes
// it, so a waiter that wakes up on a removed or moved file starts over on the new one.
class PartialFileLock {
public:
    // Creates the file when missing. While another holder has it, waits in steps through
    // `sleeper`; a stop request ends the wait with `CancellationError`.
    PartialFileLock(std::filesystem::path partial, const std::string& label, std::stop_token stop, Sleeper& sleeper);
    // Removes the file (and its ".etag" validator) when it is still the held one and empty,
    // then lets go.
    ~PartialFileLock();
    PartialFileLock(const PartialFileLock&) = delete;
    PartialFileLock& operator=(const PartialFileLock&) = delete;

private:
    bool stillNamesHeldFile() const;

    std::filesystem::path partial_;
    int handle_ = -1;
};

}  // namespace sonavox
