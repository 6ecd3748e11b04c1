/*
 * Finds, loads and hands out the CoreML models of one Inflect variant. loadIfNeeded() must come
 * first: it settles the repository folder and the encoder, which synthesizer() and encoder() then
 * depend on. The state lock guards the encoder, the folder and the bucket map, and is released
 * before slow work. Each bucket has a second lock, under which its model is loaded.
 */
#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Inflect/Assets/InflectResourceDownloader.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

namespace fs = std::filesystem;

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     platform::coreml::MLComputeUnits computeUnits, ModelLoader loader)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      loader_(TtsModelFiles::orDefault(std::move(loader))) {}

std::shared_ptr<platform::coreml::MLModel> InflectModelStore::loadModel(const fs::path& repository,
                                                                        const std::string& file) const {
    return TtsModelFiles::load<InflectError>(loader_, repository, file, computeUnits_);
}

void InflectModelStore::loadIfNeeded(std::stop_token stop) {
    {
        const std::lock_guard lock(mutex_);
        // The encoder is stored last, so it marks a finished load; after a failure it is still
        // null and the next call tries again.
        if (encoder_) return;
    }
    const auto repository = InflectResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    {
        const std::lock_guard lock(mutex_);
        // synthesizer() checks this folder, whereas encoder() checks the encoder pointer, so the
        // two can be ready at different moments.
        repoDirectory_ = repository;
    }
    auto encoder = loadModel(repository, std::string(ModelNames::Inflect::encoderFile));
    {
        const std::lock_guard lock(mutex_);
        encoder_ = std::move(encoder);
    }
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " encoder loaded from " + repository.string());
}

std::shared_ptr<platform::coreml::MLModel> InflectModelStore::encoder() const {
    const std::lock_guard lock(mutex_);
    if (!encoder_) throw InflectError::notInitialized();
    return encoder_;
}

// Takes the first bucket that is large enough, relying on the ascending order of the list: 700
// frames get 768, 1025 get 2048, and 2049 leave the bucket at 0 and throw.
InflectModelStore::Synthesizer InflectModelStore::synthesizer(std::int64_t frames) {
    std::int64_t bucket = 0;
    for (const std::int64_t candidate : InflectConstants::frameBuckets) {
        if (candidate >= frames) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) throw InflectError::durationOverflow(frames, InflectConstants::maxFrames);
    std::shared_ptr<Bucket> slot;
    fs::path repository;
    {
        const std::lock_guard lock(mutex_);
        if (!repoDirectory_) throw InflectError::notInitialized();
        repository = *repoDirectory_;
        auto& entry = buckets_[bucket];
        if (!entry) entry = std::make_shared<Bucket>();
        // The shared copy keeps the slot and its mutex alive if unload() clears the map while this
        // call is still loading.
        slot = entry;
    }
    // One load per bucket: later callers wait on the bucket's own lock, never on the state lock.
    const std::lock_guard loading(slot->loading);
    if (!slot->model) {
        slot->model = loadModel(repository, ModelNames::Inflect::synthesizerFile(bucket));
        logger_.info("Inflect " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
                     " loaded");
    }
    return {slot->model, bucket};
}

// Only the store's own references go; a model already handed out lives until its last holder
// releases it.
void InflectModelStore::unload() {
    const std::lock_guard lock(mutex_);
    encoder_.reset();
    buckets_.clear();
}

}  // namespace sonavox
