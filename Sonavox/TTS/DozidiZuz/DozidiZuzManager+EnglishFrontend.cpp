/*
 * Turns text into phonemes: other variants are sent to their own resolvers, while English text is
 * normalized and run through a phonemizer that is built on demand and cached. Preparation fetches
 * the G2P model and the lexicon once, under one mutex, while a second mutex guards the ready flag,
 * the custom lexicon and the cached phonemizer. When the vocabulary or lexicon cannot be used, a
 * phonemizer with empty word maps takes over, so words are left to the custom lexicon and the G2P
 * model.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"

#include <unordered_set>

#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

// The manager's English front end: the phonemizer over the English lexicon, with the English G2P
// model as the fallback, and the text resolution of every variant.
namespace sonavox {

DozidiZuzManager::FrontendResolution DozidiZuzManager::resolveFrontend(const std::string& text) {
    switch (variant_) {
        // English leaves the switch and is handled below. This path does not call
        // `prepareEnglishFrontend()`, unlike `englishPhonemes()`.
        case DozidiZuzVariant::english: break;
        case DozidiZuzVariant::mandarin: return resolveMandarin(text);
        case DozidiZuzVariant::japanese: return resolveJapanese(text);
        case DozidiZuzVariant::spanish: return resolveSpanish(text);
        case DozidiZuzVariant::french: return resolveFrench(text);
    }
    auto normalized = EnglishTextNormalizer::normalize(text);
    // The phonemes are computed before the return statement moves the normalized text into the
    // result.
    auto phonemes = englishPhonemize(normalized);
    return {std::move(normalized), std::move(phonemes)};
}

std::string DozidiZuzManager::phonemes(const std::string& text) { return resolveFrontend(text).phonemes; }

// Takes the English path whatever the manager's variant is, which is why it prepares the front end
// itself.
std::string DozidiZuzManager::englishPhonemes(const std::string& text) {
    prepareEnglishFrontend();
    return englishPhonemize(EnglishTextNormalizer::normalize(text));
}

std::string DozidiZuzManager::englishPhonemize(const std::string& normalized) {
    // The local shared pointer keeps the phonemizer alive for this call even if
    // `setEnglishCustomLexicon()` drops the cached one meanwhile.
    const auto phonemizer = ensureEnglishPhonemizer();
    return phonemizer->phonemize(normalized, [this](const std::string& word) { return englishG2P_.phonemize(word); });
}

void DozidiZuzManager::prepareEnglishFrontend() {
    // Held for the whole preparation, so a second caller waits and then finds the flag set instead
    // of downloading again. The order is this mutex first, then `stateMutex_`; taking them the
    // other way round elsewhere could deadlock.
    const std::lock_guard preparing(prepareMutex_);
    {
        // Held just for the look at the flag, so the downloads below do not block users of the
        // shared state.
        const std::lock_guard state(stateMutex_);
        if (englishFrontendReady_) return;
    }
    DozidiZuzResourceDownloader::ensureG2PAssets(std::nullopt);
    englishG2P_.ensureModelsAvailable();
    // The result is ignored because the lexicon is optional: without it the front end still counts
    // as ready.
    DozidiZuzResourceDownloader::ensureEnglishLexicon(std::nullopt);
    const std::lock_guard state(stateMutex_);
    // Set last, so an exception from a step above leaves it false and the next call tries again.
    englishFrontendReady_ = true;
}

void DozidiZuzManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    const std::lock_guard state(stateMutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // The phonemizer holds the lexicon it was built with, so it is dropped and the next use builds
    // a new one.
    englishPhonemizer_.reset();
}

std::shared_ptr<const DozidiZuzEnglishPhonemizer> DozidiZuzManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> custom;
    {
        const std::lock_guard state(stateMutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        // Copied under the lock so that the slow loading below can run without it.
        custom = englishCustomLexicon_;
    }
    std::unordered_set<std::string> punctuation;
    // Captures by reference, so it uses the punctuation gathered by the time it is called: none if
    // the vocabulary fails to load, the full set if the lexicon does. Its result is not cached, so
    // the next call tries the full build again.
    const auto fallBack = [&](const std::string& reason) {
        logger_.warning("English lexicon unavailable (" + reason + "); using BART G2P only");
        return std::make_shared<const DozidiZuzEnglishPhonemizer>(DozidiZuzEnglishPhonemizer::WordMap{},
                                                                  DozidiZuzEnglishPhonemizer::WordMap{}, custom,
                                                                  punctuation);
    };
    std::shared_ptr<const DozidiZuzVocab> vocabulary;
    try {
        store_->loadIfNeeded();
        vocabulary = store_->vocabulary();
    } catch (const std::exception& error) {
        return fallBack(error.what());
    }
    std::unordered_set<std::string> symbols;
    for (const auto& [symbol, id] : vocabulary->map) {
        symbols.insert(symbol);
        const auto scalars = platform::foundation::unicodeScalars(symbol);
        // A symbol counts as blank by its first scalar. So "," joins the punctuation, while "a"
        // and a space go into `symbols` only.
        const bool blank = !scalars.empty() && platform::foundation::hasWhiteSpaceProperty(scalars.front());
        if (!platform::foundation::isLetter(symbol) && !platform::foundation::isNumber(symbol) && !blank) {
            punctuation.insert(symbol);
        }
    }
    const auto folder = DozidiZuzResourceDownloader::ensureEnglishLexicon(std::nullopt);
    // `ensureEnglishLexicon` has already logged a warning in this case, so this return adds none.
    if (!folder) {
        return std::make_shared<const DozidiZuzEnglishPhonemizer>(DozidiZuzEnglishPhonemizer::WordMap{},
                                                                  DozidiZuzEnglishPhonemizer::WordMap{}, custom,
                                                                  punctuation);
    }
    try {
        // The cache gets the vocabulary's symbols along with the folder, so they must be complete
        // before this call.
        englishLexiconCache_.ensureLoaded(*folder, symbols);
    } catch (const std::exception& error) {
        return fallBack(error.what());
    }
    auto lexicons = englishLexiconCache_.lexicons();
    auto phonemizer = std::make_shared<const DozidiZuzEnglishPhonemizer>(
        std::move(lexicons.word), std::move(lexicons.caseSensitive), std::move(custom), std::move(punctuation));
    const std::lock_guard state(stateMutex_);
    // Only a phonemizer built with the lexicon is stored here.
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

}  // namespace sonavox
