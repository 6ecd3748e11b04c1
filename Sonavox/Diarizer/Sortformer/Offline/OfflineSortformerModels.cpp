/*
 * Loads the offline Sortformer model, from a local path or through the model hub, and runs it on
 * one window of mel features at a time. Both loaders end in the constructor, which allocates the
 * two input arrays that later predictions reuse. A prediction rearranges the features into the
 * model's layout, fills those arrays and returns the speaker output as a flat list.
 */
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include <chrono>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

const AppLogger& logger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

// The steady clock keeps the measured time unaffected by changes to the system time.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// The arrays are sized for a full window and kept for the object's life. runOffline writes into
// them although it is const, so calls on one object must not overlap; OfflineSortformerDiarizer
// ensures this by holding its lock.
OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config,
                                                 std::shared_ptr<const platform::coreml::MLModel> main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), config_(config) {
    const ANEMemoryOptimizer optimizer;
    melArray_ = optimizer.createAlignedArray(
        {1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames},
        MLMultiArrayDataType::float32);
    melLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A .mlmodelc bundle is already compiled and loads directly; any other path is compiled first.
    // The measured time covers whichever route was taken.
    auto model = modelPath.extension() == ".mlmodelc" ? platform::coreml::MLModel::load(modelPath, configuration)
                                                      : platform::coreml::compileAndLoad(modelPath, configuration);
    const double elapsed = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + platform::foundation::formatFixed(elapsed, 2) +
                  "s (computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     MLComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler,
                                                                     std::stop_token stop) {
    const auto start = Clock::now();
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // The precision decides the bundle name, which serves both to request the model and to find it
    // in the returned map.
    const auto bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + bundle + "...");
    auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, root, computeUnits, bundle, DownloadConfig::default_,
                                       progressHandler, stop);
    const auto found = loaded.find(bundle);
    // A missing entry and a null model are treated alike, so the constructor does not receive a
    // null model from here.
    if (found == loaded.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    }
    // This duration includes the hub's work as well as loading, unlike the one measured for a
    // local path.
    const double elapsed = secondsSince(start);
    logger().info("Offline Sortformer model loaded from HuggingFace in " +
                  platform::foundation::formatFixed(elapsed, 2) + "s");
    return OfflineSortformerModels(config, found->second, elapsed);
}

// `melTimeMajor` must hold at least 128 values for each valid frame, up to 3072 frames; anything
// after that is ignored, so a caller may pass the whole rest of a recording.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    constexpr std::int64_t T = OfflineSortformerConfig::windowMelFrames, M = OfflineSortformerConfig::melFeatures;
    const std::int64_t n = std::min(T, validMelFrames);
    // Mel-major by logical index: the aligned array may pad its rows.
    std::vector<float> melMajor(static_cast<std::size_t>(M * T), 0.0f);
    for (std::int64_t t = 0; t < n; ++t) {
        // Frame 2, band 5 moves from index 2 * 128 + 5 = 261 to 5 * 3072 + 2 = 15362.
        for (std::int64_t m = 0; m < M; ++m) melMajor[m * T + t] = melTimeMajor[t * M + m];
    }
    melArray_->writeFloats(0, melMajor);
    // Tells the model how many frames are real, since zero padding alone does not mark where the
    // audio ends.
    melLengthArray_->set(0, static_cast<double>(n));
    const platform::coreml::MLDictionaryFeatureProvider input({{"mel", melArray_}, {"mel_length", melLengthArray_}});
    const auto outputs = mainModel_->prediction(input);
    const auto predictions = outputs->multiArray("speaker_preds");
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds");
    // The values are returned without a size check; diarizeLocked compares their number with what
    // its window needs.
    return predictions->floats();
}

}  // namespace sonavox
