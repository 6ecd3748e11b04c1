#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "ParlantoCore/ModelDownloads/ModelManifest.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

namespace parlanto::core {

class FileTransfer;

// Installs the files of the model manifest below a root folder and tells whether they are
// installed. A file is fetched into a ".partial" file, resumed with a range request after any
// interruption, and counts as installed only once its SHA-256 matched the manifest, which is then
// recorded in a ".verified" file beside it. A file whose digest differs is moved aside.
class ModelDownloader {
public:
    // Bytes done, bytes in total, and the group of the file being handled; from any thread.
    using Progress = std::function<void(std::int64_t, std::int64_t, const std::string&)>;

    struct Options {
        // The bytes free for new files on the volume of a folder; nothing when unknown.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> availableCapacity =
            defaultAvailableCapacity;
    };

    // Without a manifest every operation reads the shipped one anew.
    explicit ModelDownloader(std::filesystem::path root, std::optional<ModelManifest> manifest = std::nullopt,
                             std::optional<platform::network::URLSessionConfiguration> sessionConfiguration = std::nullopt);
    ModelDownloader(std::filesystem::path root, std::optional<ModelManifest> manifest,
                    std::optional<platform::network::URLSessionConfiguration> sessionConfiguration, Options options);
    ~ModelDownloader();

    // Whether every selected file has its size, its ".verified" digest and that digest when
    // hashed again. Without the formatter, the group "qwen" is left out.
    bool installed(bool includeFormatter, std::stop_token stop = {});
    // Fetches what is missing, verifies every selected file and records its digest; the first
    // error ends it and the next call resumes. A stop request works like `cancel`.
    void install(bool includeFormatter, const Progress& progress, std::stop_token stop = {});
    // Stops the transfer in progress, keeping its partial file; `install` then throws
    // `CancellationError`.
    void cancel();

    // The file's SHA-256 as 64 lower-case hexadecimal digits.
    static std::string digest(const std::filesystem::path& file);
    static std::optional<std::int64_t> defaultAvailableCapacity(const std::filesystem::path& folder);

private:
    std::vector<ModelFile> selected(bool includeFormatter) const;
    // The bytes of `files` not yet on disk, partial downloads counted.
    std::int64_t remainingBytes(const std::vector<ModelFile>& files) const;
    // Throws "Nicht genug Speicherplatz" with the amount missing for the rest of `files` and the
    // reserve: when the volume lacks it, and always after a write failed for want of space.
    void requireSpace(const std::vector<ModelFile>& files, bool writeFailed) const;

    const std::filesystem::path root_;
    const std::optional<ModelManifest> manifest_;
    const std::optional<platform::network::URLSessionConfiguration> sessionConfiguration_;
    const Options options_;
    std::mutex mutex_;
    std::shared_ptr<FileTransfer> current_;
};

}  // namespace parlanto::core
