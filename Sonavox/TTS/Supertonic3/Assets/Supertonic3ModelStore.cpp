/*
 * Keeps the Supertonic-3 Core ML models and hands them out as shared pointers. loadIfNeeded()
 * fetches the files, reads the configuration and loads the models; until it has finished, the
 * accessors for the fixed models throw notInitialized. With the bucketed option the vector
 * estimator is instead loaded per length, on first request, and cached. One mutex guards the
 * fields but is released during downloads and loads, so results are built in locals and stored
 * afterwards.
 */
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Supertonic3;
using platform::coreml::MLComputeUnits;
using TtsModelFiles::effectiveUnits;

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator, ModelLoader loader)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      veOption_(vectorEstimator),
      loader_(TtsModelFiles::orDefault(std::move(loader))) {}

Supertonic3Config Supertonic3ModelStore::config() const {
    const std::lock_guard lock(mutex_);
    return config_;
}

std::shared_ptr<platform::coreml::MLModel> Supertonic3ModelStore::load(const fs::path& repository,
                                                                       const std::string& file,
                                                                       MLComputeUnits units) const {
    auto model = TtsModelFiles::load<Supertonic3Error>(loader_, repository, file, units);
    logger_.info("Loaded " + file);
    return model;
}

// Falls back to the configuration already held when the file is absent, unreadable or malformed,
// so a bad file does not stop loading. It takes the lock itself through config(), so call it
// without holding the lock.
Supertonic3Config Supertonic3ModelStore::readConfig(const fs::path& repository) const {
    const auto file = repository / names::configFile;
    std::error_code ignored;
    if (!fs::exists(file, ignored)) return config();
    try {
        return Supertonic3Config::fromJSON(nlohmann::json::parse(platform::foundation::readData(file)));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        return config();
    }
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        const std::lock_guard lock(mutex_);
        // The text encoder stands for the whole set, because the last step below stores the models
        // together.
        if (textEncoderModel_) return;
    }
    const auto repository = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, stop);
    const auto configuration = readConfig(repository);
    {
        // Stored ahead of the models: config() and repoDir() answer with the new values from here
        // on, even if a model load below throws.
        const std::lock_guard lock(mutex_);
        repoDirectory_ = repository;
        config_ = configuration;
    }
    logger_.info("Loading Supertonic-3 CoreML models from " + repository.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Each load goes into a local, so a failure leaves no partial set behind and the next call
    // starts again.
    auto textEncoder = load(repository, std::string(names::textEncoderFile), computeUnits_);
    auto durationPredictor = load(repository, std::string(names::durationPredictorFile), computeUnits_);
    auto vocoder = load(repository, std::string(names::vocoderFile), computeUnits_);
    std::shared_ptr<platform::coreml::MLModel> vectorEstimator;
    switch (veOption_.kind()) {
        case Supertonic3VectorEstimator::Kind::dynamic:
            // The dynamic and bucketed kinds must carry a quantization, as it is dereferenced to
            // name the file; fp16Dynamic needs none.
            vectorEstimator = load(repository, names::vectorEstimatorFile(rawValue(*veOption_.quantization())),
                                   effectiveUnits(computeUnits_, MLComputeUnits::cpuAndGPU));
            break;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            vectorEstimator = load(repository, names::vectorEstimatorFile(), computeUnits_);
            break;
        // Nothing to load yet: the right file depends on a latent length that only
        // vectorEstimator() is given.
        case Supertonic3VectorEstimator::Kind::aneBucketed: break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("Supertonic-3 models loaded in " + platform::foundation::formatFixed(seconds, 2) + "s");
    const std::lock_guard lock(mutex_);
    textEncoderModel_ = std::move(textEncoder);
    durationPredictorModel_ = std::move(durationPredictor);
    vocoderModel_ = std::move(vocoder);
    vectorEstimatorModel_ = std::move(vectorEstimator);
}

// The pointer is taken by reference so that the member is first read under the lock; by value it
// would be copied in the caller, before locking.
std::shared_ptr<platform::coreml::MLModel> Supertonic3ModelStore::loaded(
    const std::shared_ptr<platform::coreml::MLModel>& model) const {
    const std::lock_guard lock(mutex_);
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

std::shared_ptr<platform::coreml::MLModel> Supertonic3ModelStore::textEncoder() const { return loaded(textEncoderModel_); }
std::shared_ptr<platform::coreml::MLModel> Supertonic3ModelStore::durationPredictor() const {
    return loaded(durationPredictorModel_);
}
std::shared_ptr<platform::coreml::MLModel> Supertonic3ModelStore::vocoder() const { return loaded(vocoderModel_); }

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        return {loaded(vectorEstimatorModel_), latentLength};
    }
    // The first bucket that is large enough wins, which is the smallest fit only while aneBuckets
    // is ascending. A length equal to a bucket size takes that bucket; the returned pair carries
    // the bucket's size, not the requested length.
    const auto bucket = std::ranges::find_if(names::aneBuckets, [&](std::int64_t size) { return size >= latentLength; });
    if (bucket == names::aneBuckets.end()) {
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    }
    fs::path repository;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
        if (!repoDirectory_) throw Supertonic3Error::notInitialized();
        repository = *repoDirectory_;
    }
    auto model = load(repository, names::vectorEstimatorFile(rawValue(*veOption_.quantization()), *bucket),
                      effectiveUnits(computeUnits_, MLComputeUnits::cpuAndNeuralEngine));
    const std::lock_guard lock(mutex_);
    // Two threads that miss the same bucket together both load it; the map keeps the later one and
    // each caller uses its own.
    bucketModels_[*bucket] = model;
    return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    const std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / names::unicodeIndexerFile; }

void Supertonic3ModelStore::unload() {
    // The folder and configuration stay, so repoDir() still answers. Clearing the text encoder is
    // what lets the next loadIfNeeded() load again; a model already handed out lives until its
    // holder lets go.
    const std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

}  // namespace sonavox
