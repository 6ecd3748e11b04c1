/*
 * Runs the phonology twice over the same text, with the fallback in between. The first pass throws
 * its string away and only records the words that lookup cannot find; phonemize then asks the
 * fallback for them, and the second pass reads the answers from the cache. Both passes use the
 * same entry test, so words are cut the same way each time.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"

#include <vector>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;
using FrenchPhonology::Pronunciation;

// A word with a hyphen or an apostrophe fails here, so the fallback gets no whole compounds. The
// phonology asks again for their pieces, which can pass.
bool isLettersOnly(std::string_view word) {
    bool letters = true;
    foundation::forEachGraphemeCluster(word, [&](std::string_view character) {
        letters = letters && foundation::isLetter(character);
    });
    return letters;
}

}  // namespace

FrenchG2P::FrenchG2P(DozidiZuzLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

const std::map<std::string, std::string, std::less<>>& FrenchG2P::citationOverrides() {
    static const std::map<std::string, std::string, std::less<>> forms{
        {"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"}, {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},   {"os", "ɔs"},   {"ai", "e"},  {"es", "ɛ"},    {"as", "a"},
        {"eu", "y"},  {"eus", "y"},    {"eut", "y"},   {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"}};
    return forms;
}

std::optional<Pronunciation> FrenchG2P::lookup(const std::string& word, const DozidiZuzLexicon& lexicon) {
    if (const auto citation = citationOverrides().find(word); citation != citationOverrides().end()) {
        // An ipa pronunciation is later run through mapToEspeak, while a lexicon entry is taken as
        // already in the voice's symbols.
        return Pronunciation::ipa(citation->second);
    }
    const auto key = foundation::nfc(word);
    const auto lowered = foundation::nfc(foundation::lowercased(word));
    const bool hAspire = lexicon.hAspireWords.contains(lowered);
    if (const auto found = lexicon.caseSensitive.find(key); found != lexicon.caseSensitive.end()) {
        return Pronunciation::entry(found->second, hAspire);
    }
    if (const auto found = lexicon.lower.find(lowered); found != lexicon.lower.end()) {
        return Pronunciation::entry(found->second, hAspire);
    }
    return std::nullopt;
}

bool FrenchG2P::isLexiconEntry(const std::string& word) const {
    return lexicon_.caseSensitive.contains(foundation::nfc(word)) ||
           lexicon_.lower.contains(foundation::nfc(foundation::lowercased(word)));
}

// Nothing means the word was never asked; an empty string means it was asked and the fallback had
// no answer.
std::optional<std::string> FrenchG2P::cachedAnswer(const std::string& word) const {
    const std::lock_guard lock(cacheMutex_);
    const auto found = fallbackCache_.find(word);
    if (found == fallbackCache_.end()) return std::nullopt;
    return found->second;
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const auto isEntry = [this](const std::string& word) { return isLexiconEntry(word); };

    std::vector<std::string> missing;
    FrenchPhonology::phonemize(text, isEntry, [&](const std::string& word) {
        auto found = lookup(word, lexicon_);
        if (!found) missing.push_back(word);
        return found;
    });

    for (const auto& word : missing) {
        // A word that occurs twice in the text is listed twice, and the cache test skips the
        // second one. Stored empty answers count as cached too.
        if (cachedAnswer(word) || !isLettersOnly(word)) continue;
        auto answer = fallback_(word);
        const std::lock_guard lock(cacheMutex_);
        fallbackCache_[word] = answer.value_or("");
    }

    return FrenchPhonology::phonemize(text, isEntry, [&](const std::string& word) -> std::optional<Pronunciation> {
        if (auto found = lookup(word, lexicon_)) return found;
        const auto cached = cachedAnswer(word);
        // An empty answer has to become nothing again, or the word would count as found with no
        // phonemes.
        if (!cached || cached->empty()) return std::nullopt;
        return Pronunciation::ipa(*cached);
    });
}

}  // namespace sonavox
