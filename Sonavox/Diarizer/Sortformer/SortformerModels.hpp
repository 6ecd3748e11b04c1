#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/Shared/SystemInfo.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// The streaming Sortformer diarizer's main model with its six input arrays, allocated once and
// refilled for every chunk. Copies share the model and the arrays: two inferences on one set must
// never overlap.
class SortformerModels {
public:
    // The streaming geometry a model file was exported with (its creator metadata).
    struct EmbeddedConfig {
        std::int64_t chunkLen;
        std::int64_t chunkLeftContext;
        std::int64_t chunkRightContext;
        std::int64_t fifoLen;
        std::int64_t spkcacheLen;

        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        // Speaker probabilities of cache, FIFO and chunk frames, `numSpeakers` per frame.
        std::vector<float> predictions;
        // The chunk's pre-encoder embeddings, `preEncoderDims` per frame; may run past the valid ones.
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength;  // valid pre-encoder frames
    };

    // Throws DiarizerError::memoryAllocationFailed when an input array cannot be made.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::coreml::MLModel> main,
                     double compilationDuration);

    // Compiles the package, loads it and deletes the compiled copy. Errors pass unchanged.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    // The configuration's bundle through the hub, below `cacheDirectory` (default: the models
    // root). Throws SortformerError::modelLoadFailed for a configuration without a variant, before
    // any request.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                                                const DownloadProgressHandler& progressHandler = {},
                                                std::stop_token stop = {});

    // cpuOnly, with a warning, for the fp16 high-context variants on machines under 8 GiB (their
    // Neural Engine compile takes minutes); all otherwise.
    static platform::coreml::MLComputeUnits recommendedComputeUnits(
        const SortformerConfig& config, std::uint64_t physicalMemoryBytes = SystemInfo::physicalMemoryBytes());
    // Low-precision GPU accumulation allowed; CPU and Neural Engine when the environment has "CI".
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    // "chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len" and "spkcache_len" of
    // the model's metadata; nothing when one is missing or not a decimal integer.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // Runs one chunk: mel features (frame-major), speaker cache and FIFO embeddings, each cut or
    // zero-padded to its array, with their valid lengths (32-bit). Throws
    // SortformerError::inferenceFailed for missing outputs; prediction errors pass unchanged.
    // `config` is not consulted.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    const std::shared_ptr<const platform::coreml::MLModel>& mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }

private:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    std::shared_ptr<const platform::coreml::MLModel> mainModel_;
    double compilationDuration_;
    Array chunkArray_;
    Array chunkLengthArray_;
    Array fifoArray_;
    Array fifoLengthArray_;
    Array spkcacheArray_;
    Array spkcacheLengthArray_;
};

}  // namespace sonavox
