#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesisResult.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"

namespace sonavox {

class DozidiZuzEnglishPhonemizer;
class DozidiZuzModelStore;
class G2PModel;
class MandarinCustomLexicon;

// The Kokoro engine for one language variant: text or a ready phoneme string to 24 kHz mono
// speech, as a detailed result or as WAV bytes. Long phoneme strings are synthesised in pieces of
// at most 510 scalars, joined back to back. Thread-safe: the state lock is never held across the
// store, downloader, G2P or synthesizer calls.
class DozidiZuzManager {
public:
    struct FrontendResolution {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    // Nothing is loaded here. Without a store, one is made from `directory` and `computeUnits`;
    // `englishG2P` is the fallback of English words no lexicon knows (tests pass their own).
    explicit DozidiZuzManager(DozidiZuzVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              DozidiZuzComputeUnits computeUnits = DozidiZuzComputeUnits::default_(),
                              std::shared_ptr<DozidiZuzModelStore> modelStore = nullptr);
    DozidiZuzManager(DozidiZuzVariant variant, std::optional<std::string> defaultVoice,
                     std::shared_ptr<DozidiZuzModelStore> modelStore, G2PModel& englishG2P);
    ~DozidiZuzManager();

    // Loads the store, warms the variant's front end (English: G2P model and lexicon; Spanish: the
    // lexicon; French: the pipeline and the multilingual model's files), then loads the named voices
    // in order; the first error ends it, keeping what was loaded.
    void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    // Drops the store's models, packs and pipelines and the English phonemizer.
    void cleanup();

    // Text to WAV bytes (16-bit, not normalised) or to the detailed result. Cancellation is
    // honoured between pieces.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = DozidiZuzConstants::defaultSpeed, std::stop_token stop = {});
    DozidiZuzSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = DozidiZuzConstants::defaultSpeed,
                                                std::stop_token stop = {});
    // A phoneme string in one pass, not cut: more than 510 scalars fail.
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = DozidiZuzConstants::defaultSpeed);
    DozidiZuzSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = DozidiZuzConstants::defaultSpeed);

    // The variant's phoneme string of a text.
    std::string phonemes(const std::string& text);
    // Normalised text and phonemes. Mandarin text without ideographs (after writing its digits as
    // numerals) and Japanese text written in phoneme symbols pass through as phonemes with no
    // normalised text. Spanish and French phonemes without a letter are `inputProcessingFailed`.
    FrontendResolution resolveFrontend(const std::string& text);
    // English phonemes whatever the variant; prepares the English front end first.
    std::string englishPhonemes(const std::string& text);
    // Fetches and loads the English G2P model and fetches the English lexicon, once.
    void prepareEnglishFrontend();
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    // Pronunciation overrides of the Mandarin front end, for the built one at once.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    DozidiZuzVariant variant() const { return variant_; }

private:
    DozidiZuzSynthesisResult synthesisPass(const std::string& phonemes, const std::optional<std::string>& voice,
                                           float speed);
    std::shared_ptr<const DozidiZuzEnglishPhonemizer> ensureEnglishPhonemizer();
    std::string englishPhonemize(const std::string& normalized);
    FrontendResolution resolveMandarin(const std::string& text);
    FrontendResolution resolveJapanese(const std::string& text);
    FrontendResolution resolveSpanish(const std::string& text);
    FrontendResolution resolveFrench(const std::string& text);

    AppLogger logger_{"DozidiZuzManager"};
    const std::shared_ptr<DozidiZuzModelStore> store_;
    const DozidiZuzVariant variant_;
    G2PModel& englishG2P_;
    LexiconAssetCache englishLexiconCache_;
    std::mutex prepareMutex_;

    mutable std::mutex stateMutex_;
    std::string defaultVoice_;
    std::shared_ptr<const DozidiZuzEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
};

}  // namespace sonavox
