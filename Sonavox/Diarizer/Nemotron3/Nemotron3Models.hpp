#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// One loaded Nemotron 3 diarization model with its learned silence embedding (and, for the split
// graph, the pre-encode projection run on the CPU), and every input array and output buffer
// allocated once. Copies share the model, arrays and buffers: two chunks must never run at once.
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;         // "speaker_preds", numSpeakers per frame
        std::vector<float> highResPredictions;  // "speaker_preds_10ms", numSpeakers per frame
        std::vector<float> chunkEmbeddings;     // the chunk window's pre-encoder features, 512 per frame
        std::int64_t chunkLength;               // valid encoder frames: ceil(valid mel frames / 8)
        double inputPrepSeconds;
        double predictSeconds;
        double readbackSeconds;
    };

    // Builds the arrays and buffers for a loaded model; each output buffer takes the element type
    // the model declares for it, float16 when it declares none.
    Nemotron3Models(Nemotron3Config config, std::shared_ptr<const platform::coreml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // The model `directory`/modelFileName (or its ".mlpackage", compiled and loaded, the compiled
    // copy deleted) with the assets of `directory`. Throws Nemotron3Error::modelLoadFailed for a
    // missing model or unreadable assets; Core ML errors pass unchanged.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);
    // Fetches what is missing into `cacheDirectory` (default: the models root)/"nemotron-3-diarization"
    // after discarding a cache of another weights release, then loads. Hub errors pass unchanged.
    static Nemotron3Models loadFromHuggingFace(
        const Nemotron3Config& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Removes `folder` unless its weights marker names the current release (blanks around it
    // ignored); a marker that cannot be read as UTF-8 text names none. Removal errors pass unchanged.
    static void discardStaleCache(const std::filesystem::path& folder);

    // One chunk on the monolithic graph: `chunk` holds chunkMelFrames x 128 mel values (frame-major),
    // `chunkLength` of its frames valid. Throws Nemotron3Error::inferenceFailed ("Missing NAME
    // output") when the model gives an output neither in its result nor in its buffer; a
    // prediction that rejects the buffers is retried once without them (and they stay off); other
    // prediction errors pass unchanged.
    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state) const;
    // One chunk on the split graph: the pre-encode projection on the CPU, then one packed sequence
    // of cache, FIFO and the chunk's valid frames. Throws Nemotron3Error::invalidState on a
    // monolithic instance.
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state) const;

    const Nemotron3Config& config() const { return config_; }
    const std::shared_ptr<const platform::coreml::MLModel>& model() const { return model_; }
    const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const { return preEncodeProjection_; }
    double compilationDuration() const { return compilationDuration_; }

private:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    struct Buffers;

    std::shared_ptr<platform::coreml::MLFeatureProvider> predict(
        const platform::coreml::MLFeatureProvider& input) const;
    // Predicts and reads the outputs; the chunk's embeddings are the model's unless given.
    Output predictAndRead(const platform::coreml::MLFeatureProvider& input, double inputPrepSeconds,
                          std::optional<std::vector<float>> chunkEmbeddings, std::int64_t chunkLength) const;
    // The result's array of that name, else its buffer.
    Array output(const platform::coreml::MLFeatureProvider& outputs, const std::string& name) const;

    Nemotron3Config config_;
    std::shared_ptr<const platform::coreml::MLModel> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_;
    std::shared_ptr<Buffers> buffers_;
};

}  // namespace sonavox
