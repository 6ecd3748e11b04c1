/*
 * Turns text or a ready phoneme string into speech for one language variant. Text passes through
 * the variant's front end to phonemes, is cut into pieces that fit the model, and each piece takes
 * one synthesis pass; the results are joined and, for the byte-returning calls, wrapped as WAV.
 * Models, vocabulary and voice packs come from the store, while the manager guards its default
 * voice and English phonemizer with the state lock. A pass asks the store to load itself, so
 * `initialize` warms things up but is not a precondition.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesizer.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

// The result is computed before this is called, so the handler relabels encoding failures and
// leaves synthesis errors with their own type.
std::vector<std::uint8_t> wavBytes(const DozidiZuzSynthesisResult& result) {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& error) {
        throw DozidiZuzError::audioConversionFailed(error.what());
    }
}

}  // namespace

// With a store passed in, `directory` and `computeUnits` have no effect.
DozidiZuzManager::DozidiZuzManager(DozidiZuzVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, DozidiZuzComputeUnits computeUnits,
                                   std::shared_ptr<DozidiZuzModelStore> modelStore)
    : DozidiZuzManager(variant, std::move(defaultVoice),
                       modelStore ? std::move(modelStore)
                                  : std::make_shared<DozidiZuzModelStore>(std::move(directory), computeUnits, variant),
                       G2PModel::shared()) {}

// The parameter hides the free function of the same name, hence the qualified call for the
// variant's own default.
DozidiZuzManager::DozidiZuzManager(DozidiZuzVariant variant, std::optional<std::string> defaultVoice,
                                   std::shared_ptr<DozidiZuzModelStore> modelStore, G2PModel& englishG2P)
    : store_(std::move(modelStore)),
      variant_(variant),
      englishG2P_(englishG2P),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(sonavox::defaultVoice(variant))) {}

DozidiZuzManager::~DozidiZuzManager() = default;

void DozidiZuzManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices) {
    const auto version = platform::foundation::ProcessInfo::operatingSystemVersion();
    // Matches 26.4 and 26.5 exactly, so 26.3 and 26.6 log nothing. It is a warning and no more:
    // loading goes on.
    if (version.majorVersion == 26 && (version.minorVersion == 4 || version.minorVersion == 5)) {
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS "
            "in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes. "
            "See https://github.com/Velarim/Sonavox/issues");
    }
    store_->loadIfNeeded();
    switch (variant_) {
        case DozidiZuzVariant::english: prepareEnglishFrontend(); break;
        case DozidiZuzVariant::spanish: store_->spanishLexicon(); break;
        case DozidiZuzVariant::french:
            store_->frenchG2PPipeline();
            DozidiZuzResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
            break;
        case DozidiZuzVariant::mandarin:
        case DozidiZuzVariant::japanese: break;  // built on first use
    }
    if (preloadVoices) {
        for (const auto& voice : *preloadVoices) store_->voicePack(voice);
    }
}

bool DozidiZuzManager::isAvailable() const { return store_->isLoaded(); }

void DozidiZuzManager::setDefaultVoice(std::string voice) {
    const std::lock_guard state(stateMutex_);
    defaultVoice_ = std::move(voice);
}

// The store is emptied before the lock is taken, which keeps store calls outside it. Resetting the
// pointer does not destroy a phonemizer that a running call still shares. The default voice and
// the custom English lexicon stay.
void DozidiZuzManager::cleanup() {
    store_->cleanup();
    const std::lock_guard state(stateMutex_);
    englishPhonemizer_.reset();
}

DozidiZuzSynthesisResult DozidiZuzManager::synthesisPass(const std::string& phonemes,
                                                         const std::optional<std::string>& voice, float speed) {
    // Asked on each pass, so synthesis also works without `initialize` or after `cleanup`.
    store_->loadIfNeeded();
    const auto vocabulary = store_->vocabulary();
    std::string voiceName;
    if (voice) {
        voiceName = *voice;
    } else {
        // Copied under the lock, which is released before the pack is fetched. When no voice is
        // named, a `setDefaultVoice` between two pieces of one text takes effect from the next
        // piece.
        const std::lock_guard state(stateMutex_);
        voiceName = defaultVoice_;
    }
    const auto pack = store_->voicePack(voiceName);
    const auto ids = vocabulary->encode(phonemes);
    // The style is picked by the length of this phoneme string, so pieces of 480 and 35 from one
    // text look up a slice each.
    const auto slice = pack->slice(DozidiZuzVocab::phonemeLength(phonemes));
    return DozidiZuzSynthesizer::synthesize(ids, slice.styleS, slice.styleTimbre, speed, *store_);
}

DozidiZuzSynthesisResult DozidiZuzManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
    const auto resolution = resolveFrontend(text);
    const auto chunks = PhonemeChunker::chunk(resolution.phonemes, DozidiZuzConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation(), true);
    // Nothing to speak: no model runs on the framing ids alone.
    if (chunks.empty()) throw DozidiZuzError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
    // A lone piece needs no joining, and the stop token is not consulted on this path.
    if (chunks.size() == 1) {
        // The untrimmed string when it fits, else the chunk (the string's blanks made it too long).
        const bool fits = DozidiZuzVocab::phonemeLength(resolution.phonemes) <= DozidiZuzConstants::maxPhonemeLength;
        auto result = synthesisPass(fits ? resolution.phonemes : chunks.front(), voice, speed);
        result.normalizedText = resolution.normalizedText;
        result.phonemes = resolution.phonemes;
        return result;
    }
    std::vector<DozidiZuzSynthesisResult> results;
    results.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        // Looked at before each piece, the first included. The pass itself does not receive the
        // token, so a running piece finishes first, and a stop discards the pieces already made.
        platform::concurrency::checkCancellation(stop);
        auto result = synthesisPass(chunk, voice, speed);
        result.normalizedText.reset();
        result.phonemes = chunk;
        results.push_back(std::move(result));
    }
    auto joined = DozidiZuzSynthesisResult::concatenating(results);
    // Each piece carried its own chunk as phonemes; the joined result reports the whole string and
    // the text it came from.
    joined.normalizedText = resolution.normalizedText;
    joined.phonemes = resolution.phonemes;
    return joined;
}

std::vector<std::uint8_t> DozidiZuzManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
    return wavBytes(synthesizeDetailed(text, voice, speed, stop));
}

DozidiZuzSynthesisResult DozidiZuzManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed) {
    // The phonemes skip the front end and the chunker, so the caller answers for their alphabet
    // and length, and there is no normalised text to report.
    auto result = synthesisPass(phonemes, voice, speed);
    result.normalizedText.reset();
    result.phonemes = phonemes;
    return result;
}

std::vector<std::uint8_t> DozidiZuzManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                                   const std::optional<std::string>& voice, float speed) {
    return wavBytes(synthesizeFromPhonemesDetailed(phonemes, voice, speed));
}

}  // namespace sonavox
