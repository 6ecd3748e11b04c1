/*
 * Loads an LS-EEND model, from a given path or through a local cache, and runs it one chunk at a
 * time. The constructors read the configuration out of the loaded model itself, so the sizes
 * `predict` uses belong to that model. A prediction leaves the new state inside the caller's input
 * and returns only the probabilities, so the same input has to be passed again to continue a
 * stream.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <sstream>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

LSEENDMetadata readMetadata(const platform::coreml::MLModel& model) {
    const auto& metadata = model.modelDescription().metadata;
    const auto config = metadata.find("config");
    if (config == metadata.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return LSEENDMetadata::fromModelConfig(config->second);
}

std::string describe(const std::vector<std::int64_t>& values) {
    std::ostringstream text;
    text << '[';
    for (std::size_t i = 0; i < values.size(); ++i) text << (i ? ", " : "") << values[i];
    text << ']';
    return text.str();
}

}  // namespace

// The model is loaded inside the delegating call, so both constructors share the metadata reading.
// The compute units must be set before `load` receives the configuration.
LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::coreml::MLComputeUnits computeUnits)
    : LSEENDModel([&] {
          platform::coreml::MLModelConfiguration configuration;
          configuration.computeUnits = computeUnits;
          return platform::coreml::MLModel::load(modelURL, configuration);
      }()) {}

// `model_` is declared before `metadata_` and so is initialised first; `readMetadata` must use the
// member, since the parameter has been moved from. The pointer must not be null.
LSEENDModel::LSEENDModel(std::shared_ptr<const platform::coreml::MLModel> model)
    : model_(std::move(model)), metadata_(readMetadata(*model_)) {}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Held until the probabilities are copied out, so another call on this model with the same
    // input cannot overwrite them first.
    const std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    // With a chunk of 10 frames and 3 warm-up frames, 7 are returned. A chunk that is all warm-up
    // returns nothing, but the prediction above must still run, because it advances the recurrent
    // state.
    const std::int64_t frames = metadata_.chunkSize - input.warmupFrames;
    if (frames < 1 || metadata_.maxSpeakers < 1) return {};
    const auto& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           describe(strides) + ".");
    }
    // Rows one row stride apart in storage, read densely.
    const auto speakers = static_cast<std::size_t>(metadata_.maxSpeakers);
    std::vector<float> result(static_cast<std::size_t>(frames) * speakers);
    // The offset counts logical elements, not padded storage: 3 warm-up frames of 4 speakers skip
    // 12 values. The length of `result` sets how many are read.
    probs.readFloats(input.warmupFrames * metadata_.maxSpeakers, result);
    return result;
}

std::unique_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::coreml::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler& progressHandler,
                                                              std::stop_token stop) {
    const fs::path base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    fs::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoDir = base / std::string(folderName(repo));
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto sub = subPath(repo);
    // The same relative path is used for the download and below `repoDir`, so the completeness
    // check and the load look where the download is expected to put the bundle.
    const std::string relPath = sub ? std::string(*sub) + "/" + fileName : fileName;
    const fs::path modelURL = repoDir / relPath;
    // A bundle left incomplete by an interrupted download counts as missing.
    const auto present = [&] { return ModelCache::incompleteFiles(repoDir, {relPath}).empty(); };
    if (present()) return std::make_unique<LSEENDModel>(modelURL, computeUnits);
    logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relPath + "\u2026");
    ModelHub::download(repo, relPath, repoDir, DownloadConfig::default_, progressHandler, {}, std::nullopt, stop);
    // Checked again because a download that returns normally does not prove that the bundle is
    // complete at the expected path.
    if (!present()) {
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                                ". Expected HF path: " + fileName);
    }
    return std::make_unique<LSEENDModel>(modelURL, computeUnits);
}

}  // namespace sonavox
