/*
 * Loads the dictionary and the word list once, then turns text into phonemes by passing both to
 * JapaneseCutlet. Blank input is rejected before any tokenizing starts. Both public calls that
 * tokenize take the same non-recursive mutex, so neither may call the other.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"

#include <unordered_set>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

JapaneseCutlet::WordList readWordList(const std::filesystem::path& url) {
    const auto text = foundation::readUTF8Text(url);
    std::unordered_set<std::string> words;
    for (const auto line : foundation::lines(text)) {
        if (!line.empty()) words.insert(foundation::trimmingWhitespace(line));
    }
    return JapaneseCutlet::WordList(std::move(words));
}

}  // namespace

// Members are built in declaration order, so a dictionary error surfaces before "ja_words.txt" is
// opened.
JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readWordList(directory / "ja_words.txt")) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw DozidiZuzError::inputProcessingFailed("Japanese G2P received empty text.");
    auto phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty()) {
        // The message quotes the text as passed in, not the trimmed form.
        throw DozidiZuzError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
    }
    return phonemes;
}

std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view text) {
    const std::lock_guard lock(mutex_);
    // Unlike in phonemize, the text goes in untrimmed, and an empty result is returned rather than
    // thrown.
    return tokenizer_.tokenize(text);
}

}  // namespace sonavox
