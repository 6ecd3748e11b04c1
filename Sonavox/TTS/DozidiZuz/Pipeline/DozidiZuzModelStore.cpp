/*
 * Loads and hands out the stage models, the vocabulary and the voice packs. `loadIfNeeded` gathers
 * models and vocabulary in locals and publishes them with the repository folder in one step under
 * the state lock; `voicePack` depends on that folder, so it works only afterwards. Getters return
 * shared pointers, so a caller can go on using an object after `cleanup` has dropped the store's
 * reference. The load lock or a voice's lock is taken before the state lock, which is held only
 * for short reads and writes of the members.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"

#include <chrono>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The switch has no default, so a compiler can warn when a new stage is not handled; the final
// return serves only values outside the enumeration.
platform::coreml::MLComputeUnits unitsOf(const DozidiZuzComputeUnits& units, DozidiZuzStage stage) {
    switch (stage) {
        case DozidiZuzStage::albert: return units.albert;
        case DozidiZuzStage::postAlbert: return units.postAlbert;
        case DozidiZuzStage::alignment: return units.alignment;
        case DozidiZuzStage::prosody: return units.prosody;
        case DozidiZuzStage::noise: return units.noise;
        case DozidiZuzStage::vocoder: return units.vocoder;
        case DozidiZuzStage::tail: return units.tail;
    }
    return units.albert;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// An empty `loader` is replaced by `MLModel::load`, so `loader_` can always be called. The
// multilingual model and the clock are held by reference and must outlive the store.
DozidiZuzModelStore::DozidiZuzModelStore(std::optional<fs::path> directory, DozidiZuzComputeUnits computeUnits,
                                         DozidiZuzVariant variant, ModelLoader loader,
                                         MultilingualG2PModel& multilingualG2P,
                                         const platform::concurrency::UptimeClock& clock)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      loader_(loader ? std::move(loader) : ModelLoader([](const fs::path& path, const auto& configuration) {
          return platform::coreml::MLModel::load(path, configuration);
      })),
      multilingualG2P_(multilingualG2P),
      clock_(clock) {}

DozidiZuzModelStore::~DozidiZuzModelStore() = default;

// The load lock is held for the whole call, so a second caller waits and then returns at the check
// below.
void DozidiZuzModelStore::loadIfNeeded(std::stop_token stop) {
    const std::lock_guard load(loadMutex_);
    {
        const std::lock_guard state(stateMutex_);
        if (!models_.empty()) return;
    }
    const auto repo = DozidiZuzResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    logger_.info("Loading 7 DozidiZuz CoreML models from " + repo.string() + "...");
    const auto start = Clock::now();
    // Filled locally so that an exception at any stage leaves the store as it was, and a later
    // call starts again from the first stage.
    std::map<DozidiZuzStage, std::shared_ptr<platform::coreml::MLModel>> loaded;
    for (const auto stage : allCases<DozidiZuzStage>()) {
        const std::string bundle(bundleName(stage));
        const auto url = repo / bundle;
        // With the error code overload, a failed file system query counts as a missing bundle
        // instead of throwing a file system error.
        std::error_code ignored;
        if (!fs::exists(url, ignored)) throw DozidiZuzError::modelNotLoaded(bundle);
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = unitsOf(computeUnits_, stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = Clock::now();
        // A null model adds no entry, so `model` later throws for that stage and `isLoaded` is
        // false.
        if (auto model = loader_(url, configuration)) loaded[stage] = std::move(model);
        logger_.info("  loaded " + bundle + " in " +
                     platform::foundation::formatFixed(millisecondsSince(stageStart), 0) + " ms");
    }
    logger_.info("All 7 DozidiZuz models loaded in " +
                 platform::foundation::formatFixed(millisecondsSince(start) / 1000, 2) + "s");
    // Read before anything is published: if the vocabulary fails to load, the models just loaded
    // are discarded too.
    auto vocab = std::make_shared<const DozidiZuzVocab>(DozidiZuzVocab::load(repo / "vocab.json"));
    logger_.info("Loaded vocab (" + std::to_string(vocab->map.size()) + " entries)");
    {
        const std::lock_guard state(stateMutex_);
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = repo;
    }
    // Must follow the block above: `voicePack` reads the repository folder stored there and takes
    // the state lock, which is not recursive.
    voicePack(std::string(defaultVoice(variant_)), stop);
}

std::shared_ptr<platform::coreml::MLModel> DozidiZuzModelStore::model(DozidiZuzStage stage) const {
    const std::lock_guard state(stateMutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw DozidiZuzError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

std::shared_ptr<const DozidiZuzVocab> DozidiZuzModelStore::vocabulary() const {
    const std::lock_guard state(stateMutex_);
    if (!vocab_) throw DozidiZuzError::modelNotLoaded("vocab.json");
    return vocab_;
}

// The first request for a voice creates an empty entry and fills it at once under the state lock,
// so all callers for that voice get the same mutex. The caller must lock it after this returns,
// not while holding the state lock.
std::shared_ptr<std::mutex> DozidiZuzModelStore::voiceLock(const std::string& voice) {
    const std::lock_guard state(stateMutex_);
    auto& lock = voiceLocks_[voice];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

// Different voices can load at the same time, while callers for the same voice queue on its mutex
// and the later ones find the stored pack.
std::shared_ptr<const DozidiZuzVoicePack> DozidiZuzModelStore::voicePack(const std::string& voice,
                                                                        std::stop_token stop) {
    const auto lock = voiceLock(voice);
    const std::lock_guard loading(*lock);
    std::optional<fs::path> repo;
    {
        const std::lock_guard state(stateMutex_);
        if (const auto found = voicePacks_.find(voice); found != voicePacks_.end()) return found->second;
        repo = repoDirectory_;
    }
    if (!repo) throw DozidiZuzError::modelNotLoaded("voice pack (repo not initialized)");
    const auto url = DozidiZuzResourceDownloader::ensureVoicePack(voice, *repo, variant_, stop);
    // Stored only after a successful load, so an exception here leaves the voice absent and the
    // next request tries again.
    auto pack = std::make_shared<const DozidiZuzVoicePack>(DozidiZuzVoicePack::load(url));
    {
        const std::lock_guard state(stateMutex_);
        voicePacks_[voice] = pack;
    }
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

// Needs the full set: six models with a vocabulary still count as not loaded.
bool DozidiZuzModelStore::isLoaded() const {
    const std::lock_guard state(stateMutex_);
    return models_.size() == allCases<DozidiZuzStage>().size() && vocab_;
}

// Clearing `models_` lets `loadIfNeeded` load again, and clearing the retry time lets the next
// Spanish request try at once. The voice mutexes are kept, so loads under way and later ones for a
// voice still exclude each other.
void DozidiZuzModelStore::cleanup() {
    const std::lock_guard state(stateMutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexicon_.reset();
    spanishLexiconRetryAfter_.reset();
}

std::optional<fs::path> DozidiZuzModelStore::repoDirectory() const {
    const std::lock_guard state(stateMutex_);
    return repoDirectory_;
}

}  // namespace sonavox
