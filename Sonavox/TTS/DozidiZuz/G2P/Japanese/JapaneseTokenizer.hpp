#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace sonavox {

// Splits Japanese text into words the way the MeCab analyser does: a lattice of dictionary words
// and unknown-word candidates (by character category) over the text's UTF-8 bytes, and the path
// of least word-plus-connection cost through it. White space belongs to no word. Text the
// dictionary cannot cover gives no words at all.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        // The default category of the word's first character.
        int charType;
        bool isUnknown;
        bool operator==(const Word&) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    // Invalid UTF-8 is read with U+FFFD in its place.
    std::vector<Word> tokenize(std::string_view text) const;

    const std::shared_ptr<const JapaneseMecabDictionary>& dictionary() const { return dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace sonavox
