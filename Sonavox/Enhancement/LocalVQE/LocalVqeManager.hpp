#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeConfig.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

class LocalVqeStream;

// Removes the echo of a playback reference from 16 kHz microphone audio with a LocalVQE model:
// whole clips (arrays or audio files) here, live audio through the streams it makes. The model
// never changes after construction, so any number of threads may process at once; each clip runs
// on a stream of its own, from zero state.
class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // Loads the configured model through the model hub into the library's models folder,
    // downloading it when missing.
    LocalVqeManager(LocalVqeConfig config, DownloadProgressHandler progressHandler, std::stop_token stop);
    // Loads the configured model file from `modelDirectory`; `modelLoadingFailed` when it does not load.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // Takes the model as it is: a model without the stream's interface fails at processing.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::coreml::MLModel> model);
    ~LocalVqeManager();

    const LocalVqeConfig& config() const { return config_; }
    bool isAvailable() const { return model_ != nullptr; }

    // As many enhanced samples as `mic` has, sample i belonging to input sample i. The arrays must
    // be equally long (`lengthMismatch`).
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop) const;
    // Without a playback signal: the reference is silence.
    std::vector<float> process(std::span<const float> mic, std::stop_token stop) const;
    // Audio files of any format, rate and channel count, read as 16 kHz mono; the reference is cut
    // or padded with silence to the microphone's length, and is silence when absent.
    std::vector<float> process(const std::filesystem::path& micURL, const std::optional<std::filesystem::path>& referenceURL,
                               std::stop_token stop) const;

    // A stream over this manager's model and chunk; `notInitialized` without a model, the
    // stream's `modelLoadingFailed` for a model without its interface.
    std::unique_ptr<LocalVqeStream> makeStream() const;

private:
    AppLogger logger_{"LocalVqeManager"};
    const LocalVqeConfig config_;
    const AudioConverter audioConverter_;
    std::shared_ptr<platform::coreml::MLModel> model_;
};

}  // namespace sonavox
