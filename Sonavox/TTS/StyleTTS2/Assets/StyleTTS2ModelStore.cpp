/*
 * Gets the CoreML stage models loaded and hands them out as shared pointers. `loadIfNeeded` makes
 * sure the default files are on disk, notes the repository folder and publishes the eight models
 * in one assignment. The plain accessors index that vector, while `bucketModel` chooses by token
 * count between it and the two bucket maps. One mutex guards the vector, the maps and the folder,
 * and is released around downloads and loads. `loadIfNeeded` has to succeed first: until then the
 * accessors throw `notInitialized`.
 */
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using platform::coreml::MLComputeUnits;
using TtsModelFiles::effectiveUnits;

struct Stage {
    std::string_view file;
    // The units when the store's are not CPU only.
    MLComputeUnits units;
};

// In load order; the accessors index it.
constexpr std::array<Stage, 8> stages{{
    {names::textEncoderFile, MLComputeUnits::cpuOnly},
    {names::bertFile, MLComputeUnits::all},
    {names::refEncoderFile, MLComputeUnits::cpuAndGPU},
    {names::fusedDiffusionSamplerFile, MLComputeUnits::all},
    {names::durationPredictorFile, MLComputeUnits::cpuOnly},
    {names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
    {names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
    {names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
}};
// The position counts: each value indexes both `stages` and `models_`. A stage that is added or
// moved must change in both lists alike, since a mismatch still compiles and hands out the wrong
// model.
enum : std::size_t { textEncoderStage, bertStage, refEncoderStage, samplerStage, durationStage, f0Stage, decoderPreStage,
                     decoderUpsampleStage };

// A stem `x` with t = 128 gives "x_t128.mlmodelc".
std::string bucketFile(std::string_view stem, std::int64_t t) {
    return std::string(stem) + "_t" + std::to_string(t) + ".mlmodelc";
}

}  // namespace

// Loads nothing yet. An empty `loader` is replaced here, so `load` can call `loader_` without
// testing it.
StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                         ModelLoader loader)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      loader_(TtsModelFiles::orDefault(std::move(loader))) {}

// Reads no state guarded by the mutex, so callers run it unlocked. A failure leaves as a
// `StyleTTS2Error` before the log line is written.
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::load(const fs::path& repository,
                                                                     const std::string& file,
                                                                     MLComputeUnits units) const {
    auto model = TtsModelFiles::load<StyleTTS2Error>(loader_, repository, file, units);
    logger_.info("Loaded " + file);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        // The lock covers only the test. Two first callers can both get past it and load; the
        // later assignment to `models_` then stands.
        const std::lock_guard lock(mutex_);
        if (!models_.empty()) return;
    }
    const auto repository = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, stop);
    {
        // Stored before the models load, so `repoDir` answers even if a load below throws. A known
        // folder therefore does not prove that models are loaded.
        const std::lock_guard lock(mutex_);
        repoDirectory_ = repository;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + repository.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Gathered locally because a non-empty `models_` means loaded: a partial set there would stop
    // the next `loadIfNeeded` early and let `loaded` index past the end.
    std::vector<std::shared_ptr<platform::coreml::MLModel>> models;
    for (const auto& stage : stages) {
        // A CPU-only store gives every stage `cpuOnly`; with any other setting the reference
        // encoder, for one, gets its own `cpuAndGPU`.
        models.push_back(load(repository, std::string(stage.file), effectiveUnits(computeUnits_, stage.units)));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("StyleTTS2 default models loaded in " + platform::foundation::formatFixed(seconds, 2) + "s");
    const std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

// Returns a shared pointer, so a model already handed out outlives an `unload` for as long as its
// caller holds it.
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::loaded(std::size_t stage) const {
    const std::lock_guard lock(mutex_);
    // Testing for empty is enough, as `models_` holds either nothing or one model per stage.
    if (models_.empty()) throw StyleTTS2Error::notInitialized();
    return models_[stage];
}

std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::textEncoder() const { return loaded(textEncoderStage); }
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::bert() const { return loaded(bertStage); }
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::refEncoder() const { return loaded(refEncoderStage); }
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return loaded(samplerStage);
}
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::durationPredictor() const {
    return loaded(durationStage);
}
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::fusedF0nHarSource() const { return loaded(f0Stage); }
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::decoderPre() const { return loaded(decoderPreStage); }
std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::decoderUpsample() const {
    return loaded(decoderUpsampleStage);
}

std::int64_t StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    // Returns the first size that fits, which is the smallest only while the sizes are listed in
    // ascending order. A count of 65 passes over 64 and gets 128; 257 fits none and throws.
    for (const std::int64_t bucket : StyleTTS2Constants::bucketTokenSizes) {
        if (bucket >= tokenCount) return bucket;
    }
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::bucketModel(Kind kind, std::int64_t tokenCount,
                                                                            std::stop_token stop) {
    // 57 tokens still use the base model, 58 go on to bucket 64. The base models are already in
    // `models_`, so this path never downloads.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return loaded(kind == Kind::bert ? bertStage : samplerStage);
    // Resolved before any state is read, so a count above the largest bucket throws
    // `noBucketAvailable` whether or not the models are loaded.
    const std::int64_t t = resolveBucket(tokenCount);
    fs::path repository;
    {
        const std::lock_guard lock(mutex_);
        const auto& map = kind == Kind::bert ? bucketBertModels_ : bucketSamplerModels_;
        if (const auto found = map.find(t); found != map.end()) return found->second;
        // Both are tested because `unload` empties `models_` but keeps the folder.
        if (models_.empty() || !repoDirectory_) throw StyleTTS2Error::notInitialized();
        // Copied, as the member may only be read under the lock and the path is needed after it is
        // released.
        repository = *repoDirectory_;
    }
    StyleTTS2ResourceDownloader::ensureBucket(t, repository, stop);
    const auto stem = kind == Kind::bert ? names::bert : names::fusedDiffusionSampler;
    auto model = load(repository, bucketFile(stem, t), effectiveUnits(computeUnits_, MLComputeUnits::all));
    // Locked again only to store the result. When two callers loaded the same bucket, each returns
    // its own model and the map keeps the one stored last.
    const std::lock_guard lock(mutex_);
    (kind == Kind::bert ? bucketBertModels_ : bucketSamplerModels_)[t] = model;
    return model;
}

std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::bertModel(std::int64_t tokenCount,
                                                                          std::stop_token stop) {
    return bucketModel(Kind::bert, tokenCount, stop);
}

std::shared_ptr<platform::coreml::MLModel> StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount,
                                                                             std::stop_token stop) {
    return bucketModel(Kind::sampler, tokenCount, stop);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    const std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// `repoDirectory_` is left alone, so `repoDir` still answers. The empty `models_` makes the next
// `loadIfNeeded` load again.
void StyleTTS2ModelStore::unload() {
    const std::lock_guard lock(mutex_);
    models_.clear();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace sonavox
