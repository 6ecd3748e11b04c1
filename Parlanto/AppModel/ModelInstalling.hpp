#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace parlanto::app {

// The model downloader as the model uses it. Calls block and may come from any thread.
class ModelInstalling {
public:
    // Bytes done, bytes in total, group of the file in transfer ("parakeet" for speech).
    using Progress = std::function<void(std::int64_t done, std::int64_t total, const std::string& group)>;

    virtual ~ModelInstalling() = default;

    // Whether every model file is present and complete; throws when the manifest cannot be read.
    virtual bool installed(bool includeFormatter) = 0;
    // Downloads what is missing, resuming partial files; `progress` may be called on any thread.
    // Throws `CancellationError` when cancelled, errors with a German description otherwise.
    virtual void install(bool includeFormatter, Progress progress, std::stop_token stop) = 0;
    // Stops the transfer in progress; nothing when none runs.
    virtual void cancel() = 0;

    // No speech model set in the application's model format is published, so none is downloaded:
    // the user places one in this folder.
    virtual std::filesystem::path speechFolder() const = 0;
    // The files of the speech model set missing from its folder, by name; empty when it is complete.
    virtual std::vector<std::string> missingSpeechFiles() = 0;
};

}  // namespace parlanto::app
