#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace sonavox {

// One operation at a time per cache folder, across the whole process: a lock keyed by the
// folder's absolute path (lexically normalised). The thread that holds a folder's lock may take
// it again (a repair called from inside a download check); others wait.
class FolderOperationLock {
public:
    // Waits until the folder is free, then holds it until destroyed. Throws
    // `platform::concurrency::CancellationError` when `stop` is requested while waiting.
    explicit FolderOperationLock(const std::filesystem::path& folder, std::stop_token stop = {});
    ~FolderOperationLock();
    FolderOperationLock(const FolderOperationLock&) = delete;
    FolderOperationLock& operator=(const FolderOperationLock&) = delete;

private:
    std::string key_;
};

}  // namespace sonavox
