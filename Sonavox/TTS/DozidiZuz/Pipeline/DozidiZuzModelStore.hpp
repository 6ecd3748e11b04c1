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
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PModel.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
}  // namespace platform::coreml

namespace sonavox {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;
struct DozidiZuzLexicon;

// Everything one Kokoro engine instance loads for its variant, on demand: the seven stage models
// (each with its stage's compute units), the vocabulary, the voice packs and the language front
// ends. Thread-safe: the state lock is never held across downloads or model loads; first loads run
// one at a time (a second caller waits and finds the work done), and so do the loads of each voice
// and the builds of each front end.
class DozidiZuzModelStore {
public:
    using ModelLoader = std::function<std::shared_ptr<platform::coreml::MLModel>(
        const std::filesystem::path& compiledModel, const platform::coreml::MLModelConfiguration& configuration)>;

    // `directory` is the models folder given to the downloader (nil: its default). `loader`
    // loads a compiled model (default: `MLModel::load`); tests stand in their own, and one that
    // gives no model leaves that stage (or g2pW) unloaded. `multilingualG2P` answers the French
    // front end's unknown words; `clock` times the Spanish lexicon's retries.
    DozidiZuzModelStore(std::optional<std::filesystem::path> directory, DozidiZuzComputeUnits computeUnits,
                        DozidiZuzVariant variant, ModelLoader loader = {},
                        MultilingualG2PModel& multilingualG2P = MultilingualG2PModel::shared(),
                        const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());
    ~DozidiZuzModelStore();

    // Downloads what is missing, then loads the seven stages in order and the vocabulary, storing
    // them together; then the variant's default voice (whose failure keeps the models loaded).
    // Does nothing once models are loaded.
    void loadIfNeeded(std::stop_token stop = {});

    // `modelNotLoaded` with the stage's bundle name when not loaded.
    std::shared_ptr<platform::coreml::MLModel> model(DozidiZuzStage stage) const;
    // `modelNotLoaded("vocab.json")` when not loaded.
    std::shared_ptr<const DozidiZuzVocab> vocabulary() const;
    // Loaded once per voice and kept; `modelNotLoaded("voice pack (repo not initialized)")` before
    // the models are loaded; a failed pack is not kept.
    std::shared_ptr<const DozidiZuzVoicePack> voicePack(const std::string& voice, std::stop_token stop = {});
    bool isLoaded() const;
    // Drops everything loaded and built; the folder, compute units, variant and the Mandarin
    // custom lexicon stay.
    void cleanup();

    // The language front ends, each built on its first successful request and kept. The French
    // and Spanish lexicons and the multilingual model always come from the default shared folder.
    // Mandarin: after `loadIfNeeded` only; jieba and g2pW are optional (failures logged).
    std::shared_ptr<const MandarinG2P> mandarinG2PPipeline();
    // Japanese: also before `loadIfNeeded`.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    // Any variant; never throws: an unavailable lexicon gives the empty one (not kept), and no new
    // attempt is made for 300 s.
    std::shared_ptr<const DozidiZuzLexicon> spanishLexicon();
    // Kept for later Mandarin pipelines and put into a built one at once.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const DozidiZuzComputeUnits& computeUnits() const { return computeUnits_; }
    DozidiZuzVariant variant() const { return variant_; }
    // The repository folder the models were loaded from, once loaded.
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    std::shared_ptr<std::mutex> voiceLock(const std::string& voice);
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory);

    AppLogger logger_{"DozidiZuzModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const DozidiZuzComputeUnits computeUnits_;
    const DozidiZuzVariant variant_;
    const ModelLoader loader_;
    MultilingualG2PModel& multilingualG2P_;
    const platform::concurrency::UptimeClock& clock_;

    std::mutex loadMutex_;
    std::mutex mandarinBuildMutex_;
    std::mutex japaneseBuildMutex_;
    std::mutex frenchBuildMutex_;
    std::mutex spanishBuildMutex_;
    mutable std::mutex stateMutex_;
    std::map<DozidiZuzStage, std::shared_ptr<platform::coreml::MLModel>> models_;
    std::shared_ptr<const DozidiZuzVocab> vocab_;
    std::map<std::string, std::shared_ptr<const DozidiZuzVoicePack>> voicePacks_;
    std::map<std::string, std::shared_ptr<std::mutex>> voiceLocks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const DozidiZuzLexicon> spanishLexicon_;
    std::optional<double> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_ = MandarinCustomLexicon::empty();
};

}  // namespace sonavox
