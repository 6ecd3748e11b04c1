#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class LuxTtsTokenizer;

// The LuxTTS assets of one manager: the text encoder and flow-matching decoder of a variant and
// the phoneme tokenizer, loaded together, and the two vocoders, each loaded on first use.
// Thread-safe; no lock is held across a download or a load.
class LuxTtsModelStore {
public:
    using ModelLoader = std::function<std::shared_ptr<platform::coreml::MLModel>(
        const std::filesystem::path& compiledModel, const platform::coreml::MLModelConfiguration& configuration)>;

    // `directory` is the cache root (nil: the downloader's default). `variant` names the folder of
    // the encoder and decoder ("ane" runs them on CPU and Neural Engine, any other on CPU and
    // GPU, unless `computeUnitsOverride` is given). `loader` loads a compiled model (default
    // `MLModel::load`). Touches no file.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride, ModelLoader loader = {});

    // Downloads what is missing, then loads the encoder, the decoder and the tokenizer. All or
    // nothing: a call that fails keeps none of what it loaded. Does nothing once loaded.
    void loadIfNeeded(DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

    // The loaded value, or `notInitialized`.
    std::shared_ptr<platform::coreml::MLModel> textEncoder() const;
    std::shared_ptr<platform::coreml::MLModel> fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;

    // The vocoder for a bucket: "Vocoder282" for 282, "Vocoder555" for any other; loaded on first
    // use from the folder of the last load (`notInitialized` before any), then kept.
    std::shared_ptr<platform::coreml::MLModel> vocoder(int bucket);

    // Drops every model and the tokenizer; the folder stays known.
    void unload();

private:
    std::shared_ptr<platform::coreml::MLModel> loadModel(const std::filesystem::path& repoDir,
                                                         const std::string& fileName,
                                                         platform::coreml::MLComputeUnits units) const;

    AppLogger logger_{"LuxTtsModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::coreml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::coreml::MLModel> fmDecoderModel_;
    std::map<int, std::shared_ptr<platform::coreml::MLModel>> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace sonavox
