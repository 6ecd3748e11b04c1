#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"

namespace sonavox {

// The Japanese front end of the Kokoro engine: text to the Japanese voices' phoneme string, over
// the MeCab dictionary and the word list "ja_words.txt" of the Japanese asset folder. Calls are
// serialised; the dictionary and the word list never change after construction.
class JapaneseG2P {
public:
    // Dictionary errors and the read errors of "ja_words.txt" (missing, not UTF-8) pass unchanged.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Throws DozidiZuzError::inputProcessingFailed for a text that is empty after trimming or that
    // gives no phonemes.
    std::string phonemize(std::string_view text);
    std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

    const JapaneseCutlet::WordList& dictionaryWords() const { return dictionaryWords_; }

private:
    std::mutex mutex_;
    const JapaneseTokenizer tokenizer_;
    const JapaneseCutlet::WordList dictionaryWords_;
};

}  // namespace sonavox
