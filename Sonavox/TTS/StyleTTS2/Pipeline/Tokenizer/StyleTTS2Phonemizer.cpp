/*
 * Turns English text into a string of phonemes and that string into token ids. The text is
 * trimmed, its numerals are spelled out, and it is split into words, each of which takes the first
 * source that answers: punctuation as it stands, letter names for listed overrides, the lexicons,
 * letter names for short all-capital words, then the word model. A word that none of them resolves
 * goes through in its own spelling. The pieces are joined with single spaces and handed to the
 * text cleaner for encoding.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Shared/EnglishInitialisms.hpp"
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

std::string joined(const std::vector<std::string>& tokens) {
    std::string text;
    for (const auto& token : tokens) text += token;
    return text;
}

// An empty word would count as punctuation, but splitWords yields none. The search compares a
// character's whole byte sequence, so marks of several bytes work too.
bool isPunctuationPiece(std::string_view word) {
    bool all = true;
    foundation::forEachGraphemeCluster(word, [&](std::string_view character) {
        all = all && character != " " && StyleTTS2TextCleaner::punctuation.find(character) != std::string_view::npos;
    });
    return all;
}

// Two to five ASCII capitals: "USB" passes, while "A", "USB3" and "McD" do not.
bool isInitialism(std::string_view word) {
    if (word.size() < 2 || word.size() > 5) return false;
    for (const char character : word) {
        if (character < 'A' || character > 'Z') return false;
    }
    return true;
}

// Words of letters, numbers, "'" and "-"; white space separates; any other character is a word
// of its own.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        // A moved-from string has no specified content, hence the clear that follows.
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    };
    // "don't stop!" gives "don't", "stop" and "!".
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        const char32_t first = foundation::unicodeScalars(character).front();
        if (foundation::hasWhiteSpaceProperty(first)) {
            flush();
        } else if (foundation::isLetter(character) || foundation::isNumber(character) || character == "'" ||
                   character == "-") {
            current += character;
        } else {
            flush();
            words.emplace_back(character);
        }
    });
    flush();
    return words;
}

// Lower-cased, keeping letters, marks, decimal digits and "'".
std::string normalizeKey(std::string_view word) {
    // "Well-Known" becomes "wellknown", and a lone "-" leaves an empty key. Composing the result
    // makes letters with separate marks equal to their single-character forms.
    std::u32string kept;
    for (const char32_t scalar : foundation::unicodeScalars(foundation::lowercased(word))) {
        if (foundation::isLetterOrMark(scalar) || foundation::isDecimalDigit(scalar) || scalar == U'\'') {
            kept.push_back(scalar);
        }
    }
    return foundation::nfc(foundation::utf8(kept));
}

// Counts whole grapheme clusters, so the cut never splits a multi-byte character.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string prefix;
    std::size_t taken = 0;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (taken++ < count) prefix += character;
    });
    return prefix;
}

}  // namespace

// The maps are moved into shared, constant storage, so copies of a phonemizer can share them.
// Without a word model the process-wide G2P model is asked for each word.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes,
                                         WordModel wordModel)
    : wordToPhonemes_(std::make_shared<const WordMap>(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(std::make_shared<const WordMap>(std::move(caseSensitiveWordToPhonemes))),
      wordModel_(wordModel ? std::move(wordModel)
                           : WordModel([](const std::string& word) { return G2PModel::shared().phonemize(word); })) {}

// "sA" becomes "seɪ". Going byte by byte is sound in UTF-8, since the bytes of a multi-byte
// character are all 0x80 or above and cannot equal one of these capitals.
std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view tokens) {
    std::string expanded;
    expanded.reserve(tokens.size() + 8);
    for (const char character : tokens) {
        switch (character) {
            case 'A': expanded += "e\u026A"; break;
            case 'I': expanded += "a\u026A"; break;
            case 'O': expanded += "o\u028A"; break;
            case 'W': expanded += "a\u028A"; break;
            case 'Y': expanded += "\u0254\u026A"; break;
            default: expanded += character;
        }
    }
    return expanded;
}

// Gives all letters or nothing: one character without an entry voids the whole result, so the
// caller can try another source rather than speak a gap. Characters are looked up in the case they
// are written in, and their names are separated by spaces.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    const auto& letters = *caseSensitiveWordToPhonemes_;
    if (word.empty() || letters.empty()) return std::nullopt;
    std::string spelled;
    bool complete = true;
    foundation::forEachGraphemeCluster(word, [&](std::string_view character) {
        // Once a character has failed, the remaining ones are passed over.
        if (!complete) return;
        const auto found = letters.find(foundation::nfc(character));
        if (found == letters.end() || found->second.empty()) {
            complete = false;
            return;
        }
        if (!spelled.empty()) spelled += ' ';
        spelled += expandMisakiShorthand(joined(found->second));
    });
    if (!complete) return std::nullopt;
    return spelled;
}

// The spelling as written is tried first, so an entry for "US" wins over one for "us"; the
// normalized key follows, in the case-sensitive map and then in the general one. The pointer
// refers into a map this object shares. An entry without tokens still ends the search, and
// phonemize treats it as a miss.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    const auto& exact = *caseSensitiveWordToPhonemes_;
    if (const auto found = exact.find(foundation::nfc(word)); found != exact.end()) return &found->second;
    const auto key = normalizeKey(word);
    if (key.empty()) return nullptr;
    if (const auto found = exact.find(key); found != exact.end()) return &found->second;
    if (const auto found = wordToPhonemes_->find(key); found != wordToPhonemes_->end()) return &found->second;
    return nullptr;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return "";
    const auto normalized =
        EnglishTextNormalizer::spellNumericForms(EnglishTextNormalizer::spellRomanEnumerators(trimmed));
    const auto words = splitWords(normalized);
    std::string phonemes;
    bool anyPiece = false;
    const auto append = [&](std::string_view piece) {
        if (anyPiece) phonemes += ' ';
        phonemes += piece;
        anyPiece = true;
    };
    std::size_t lexiconHits = 0;
    std::size_t modelHits = 0;
    for (const auto& word : words) {
        if (isPunctuationPiece(word)) {
            append(word);
            continue;
        }
        // Comes before the lexicon, which could hold a pronunciation of the same letters as a word
        // and would answer first.
        if (EnglishInitialisms::letterNameOverrides().contains(word)) {
            if (const auto spelled = spellAsLetterNames(word)) {
                append(*spelled);
                ++lexiconHits;
                continue;
            }
            logger_.notice("Letter-name override '" + word +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        if (const auto* tokens = lookupLexicon(word); tokens && !tokens->empty()) {
            append(expandMisakiShorthand(joined(*tokens)));
            ++lexiconHits;
            continue;
        }
        // Comes after the lexicon, so capitals with an entry of their own keep it, and before the
        // word model, which would be given the letters as one word.
        if (isInitialism(word)) {
            if (const auto spelled = spellAsLetterNames(word)) {
                append(*spelled);
                ++lexiconHits;
                continue;
            }
        }
        std::optional<std::vector<std::string>> tokens;
        // A failure on one word does not end the text. Its spelling is appended instead, and the
        // word counts neither as a lexicon hit nor as a model hit.
        try {
            tokens = wordModel_(word);
        } catch (const std::exception& error) {
            logger_.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
            append(word);
            continue;
        }
        if (!tokens || tokens->empty()) {
            logger_.notice("G2P returned nil for '" + word + "'; passing graphemes");
            append(word);
            continue;
        }
        append(expandMisakiShorthand(joined(*tokens)));
        ++modelHits;
    }
    if (!wordToPhonemes_->empty()) {
        logger_.debug("Phonemized " + std::to_string(words.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(modelHits));
    }
    // Every path through the loop appends a piece, so this is reached only when the split found no
    // words in text that was not blank after trimming.
    if (!anyPiece) {
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  firstCharacters(text, 40) + "')");
    }
    return phonemes;
}

// Blank text reaches the cleaner as an empty string, since phonemize returns one without throwing.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace sonavox
