/*
 * Turns text or phonemes into audio by joining the model store, the synthesizer and the English
 * front end. Text becomes phonemes first and then takes the same path as phoneme input: chunks,
 * symbol ids, audio, and pauses in between. The three shared pointers are guarded by one mutex and
 * copied out before use, so slow work runs unlocked. initialize() has to succeed in loading the
 * models before either synthesis call works, while the front end may still be absent.
 */
#include "Sonavox/TTS/Inflect/InflectManager.hpp"

#include <unordered_set>

#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"
#include "Sonavox/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

using TtsModelFiles::unitsName;

}  // namespace

// The empty loader makes the store fall back to its default one.
InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed)
    : InflectManager(variant, std::move(directory), computeUnits, noiseScale, speed, {}, G2PModel::shared()) {}

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed, InflectModelStore::ModelLoader loader, G2PModel& g2p)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      loader_(std::move(loader)),
      g2p_(g2p) {}

InflectManager::~InflectManager() = default;

std::unique_ptr<InflectManager> InflectManager::downloadAndCreate(InflectVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits) {
    auto manager = std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                                    InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    manager->initialize();
    return manager;
}

bool InflectManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

// Prepares the assets, then the G2P model, then the lexicon. Only a lexicon failure is tolerated
// here; the other steps throw to the caller.
std::shared_ptr<const StyleTTS2Phonemizer> InflectManager::prepareFrontEnd(std::stop_token stop) {
    StyleTTS2ResourceDownloader::ensureG2PAssets({}, stop);
    const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    g2p_.ensureModelsAvailable();
    std::unordered_set<std::string> allowedTokens;
    for (const char32_t symbol : InflectSymbols::symbols()) {
        // Views the single scalar as a one-element string to get its UTF-8 form, so the lexicon
        // load is given exactly the symbols the models have ids for.
        allowedTokens.insert(platform::foundation::utf8(std::u32string_view(&symbol, 1)));
    }
    LexiconAssetCache lexicon;
    LexiconAssetCache::Lexicons maps;
    try {
        lexicon.ensureLoaded(lexiconFolder, allowedTokens);
        maps = lexicon.lexicons();
    } catch (const platform::concurrency::CancellationError&) {
        // Cancellation passes through, so a stopped load neither discards the lexicon nor ends in
        // a phonemizer with empty word lists.
        throw;
    } catch (const std::exception& error) {
        // As StyleTTS2 does: the G2P model alone, and a broken file fetched again next time.
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        StyleTTS2ResourceDownloader::discardUnreadableLexicon(lexiconFolder, error);
        maps = {};
    }
    // Counted now because the map is moved into the phonemizer below.
    const auto entries = maps.word.size();
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(
        std::move(maps.word), std::move(maps.caseSensitive),
        [&g2p = g2p_](const std::string& word) { return g2p.phonemize(word); });
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " + std::to_string(entries) +
                 " entries, compute " + unitsName(computeUnits_));
    return phonemizer;
}

void InflectManager::initialize(std::stop_token stop) {
    if (isAvailable()) return;
    // The store stays local until its encoder has loaded, so a failure here leaves the manager as
    // it was.
    auto store = std::make_shared<InflectModelStore>(variant_, directory_, computeUnits_, loader_);
    store->loadIfNeeded(stop);
    auto synthesizer = std::make_shared<const InflectSynthesizer>(store, variant_);
    {
        const std::lock_guard lock(mutex_);
        // The models are published before the front end is prepared, so phonemes can be spoken
        // even if that fails or is cancelled. A later initialize() then returns at once, and
        // synthesize() prepares the front end instead.
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
        phonemizer_.reset();
    }
    try {
        auto phonemizer = prepareFrontEnd(stop);
        const std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.warning(std::string("English frontend load failed (") + error.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
    }
}

std::shared_ptr<const InflectSynthesizer> InflectManager::synthesizer() const {
    const std::lock_guard lock(mutex_);
    if (!synthesizer_) throw InflectError::notInitialized();
    return synthesizer_;
}

std::vector<float> InflectManager::synthesize(std::string_view text, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        const std::lock_guard lock(mutex_);
        if (!synthesizer_) throw InflectError::notInitialized();
        // The copy keeps the phonemizer alive for this call even if cleanup() drops the member
        // meanwhile.
        phonemizer = phonemizer_;
    }
    if (!phonemizer) {
        // The front end failed at initialisation: one more try before text is refused.
        try {
            // The default stop token can never be triggered, so this second try cannot be stopped
            // through it.
            phonemizer = prepareFrontEnd({});
        } catch (const platform::concurrency::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throw InflectError::phonemizationFailed(error.what());
        }
        const std::lock_guard lock(mutex_);
        // If cleanup() ran during the preparation, the phonemizer is not stored again;
        // synthesizeIpa() then finds no synthesizer and throws.
        if (synthesizer_) phonemizer_ = phonemizer;
    }
    std::string phonemes;
    try {
        phonemes = phonemizer->phonemize(text);
    } catch (const std::exception& error) {
        throw InflectError::phonemizationFailed(error.what());
    }
    return synthesizeIpa(phonemes, noiseSeed);
}

std::vector<float> InflectManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) {
    // Called only for its check, so an uninitialised manager is reported before any problem with
    // the input.
    synthesizer();
    const auto chunks = PhonemeChunker::chunk(ipa, static_cast<int>(InflectConstants::maxPhonemeChunkChars),
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty()) throw InflectError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Blanks around n ids give 2n + 1 tokens: 240 ids become 481, which fits the encoder's
        // 512.
        const auto tokens = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[i]));
        // A single token is just the blank, meaning that no scalar of the chunk is in the symbol
        // table.
        if (tokens.size() < 2) continue;
        if (i > 0) samples.insert(samples.end(), pauseSamples(chunks[i - 1]), 0.0F);
        // The synthesizer is fetched anew for each chunk, which is how a cleanup() in between is
        // noticed. Adding the index gives each chunk its own noise while the whole stays
        // repeatable for one seed.
        const auto audio = synthesizer()->synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    if (samples.empty()) throw InflectError::inputProcessingFailed("synthesis produced no audio");
    return samples;
}

// At 24 kHz, 6720 samples are 0.28 s and the default 1920 are 0.08 s. Only the last byte is
// compared, and since a multi-byte UTF-8 character never ends in an ASCII byte, such endings take
// the default.
std::size_t InflectManager::pauseSamples(std::string_view chunk) {
    const auto end = chunk.find_last_not_of(" \t");
    if (end == std::string_view::npos) return 1920;
    switch (chunk[end]) {
        case '?': return 6720;
        case '!': return 5760;
        case '.': return 5280;
        case ';': return 3840;
        case ':': return 3120;
        case ',': return 2160;
        default: return 1920;
    }
}

void InflectManager::cleanup() {
    std::shared_ptr<InflectModelStore> store;
    {
        const std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
        phonemizer_.reset();
    }
    // Unloading happens outside the manager's lock. It also reaches a synthesis in progress, whose
    // synthesizer shares this store and finds no encoder at its next chunk.
    if (store) store->unload();
}

}  // namespace sonavox
