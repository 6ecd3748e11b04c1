#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"

#include <algorithm>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

// The manager's Mandarin, Japanese, Spanish and French text paths.
namespace sonavox {
namespace {

// Symbols of the Japanese voices' phoneme strings: ASCII letters and punctuation, Latin and IPA
// letters, modifiers, combining marks, Greek, phonetic extensions and general punctuation.
bool isPhonemeSymbol(char32_t scalar) {
    return (scalar >= 0x20 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x7E) || scalar == 0xAB ||
           scalar == 0xBB || (scalar >= 0xC0 && scalar <= 0x3FF) || (scalar >= 0x1D00 && scalar <= 0x1DBF) ||
           (scalar >= 0x2010 && scalar <= 0x2027) || scalar == 0x2039 || scalar == 0x203A;
}

bool isPhonemeString(const std::string& text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), isPhonemeSymbol);
}

// The phonemes when they hold a letter at all; `text` is the caller's text for the message.
std::string nonEmpty(std::string phonemes, const std::string& text) {
    for (const auto& character : platform::foundation::graphemeClusters(phonemes)) {
        if (platform::foundation::isLetter(character)) return phonemes;
    }
    throw DozidiZuzError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

}  // namespace

DozidiZuzManager::FrontendResolution DozidiZuzManager::resolveMandarin(const std::string& text) {
    store_->loadIfNeeded();
    // Ideographs go to the G2P with their digits, which it reads itself; digits alone become
    // numerals here so that they reach it too.
    auto working = MandarinG2P::looksLikeHanzi(text) ? text : MandarinNumberNormalizer::normalize(text);
    if (!MandarinG2P::looksLikeHanzi(working)) return {std::nullopt, std::move(working)};
    auto phonemes = store_->mandarinG2PPipeline()->phonemize(working);
    return {std::move(working), std::move(phonemes)};
}

DozidiZuzManager::FrontendResolution DozidiZuzManager::resolveJapanese(const std::string& text) {
    if (isPhonemeString(text)) return {std::nullopt, text};
    auto folded = JapaneseCutlet::foldingHalfWidthForms(text);
    auto phonemes = store_->japaneseG2PPipeline()->phonemize(folded);
    return {std::move(folded), std::move(phonemes)};
}

DozidiZuzManager::FrontendResolution DozidiZuzManager::resolveSpanish(const std::string& text) {
    auto working = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
    const auto lexicon = store_->spanishLexicon();
    auto phonemes = nonEmpty(SpanishG2P::phonemize(working, *lexicon), text);
    return {std::move(working), std::move(phonemes)};
}

DozidiZuzManager::FrontendResolution DozidiZuzManager::resolveFrench(const std::string& text) {
    auto working = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
    auto phonemes = nonEmpty(store_->frenchG2PPipeline()->phonemize(working), text);
    return {std::move(working), std::move(phonemes)};
}

void DozidiZuzManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

}  // namespace sonavox
