#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"

namespace sonavox {

// Japanese text to the phoneme string of the Japanese voices: normalisation (numbers read aloud,
// small katakana, compatibility forms), segmentation by the tokenizer, words of the word list
// kept together, kana readings mapped to IPA-style phonemes with the rules for digraphs, small
// kana, ー, っ and ん, and words laid out with spaces and punctuation. Pure functions.
class JapaneseCutlet {
public:
    struct Word {
        std::string surface;
        std::string hira;
        int charType;
    };

    // The words that are kept together when consecutive tokens of one character type spell them.
    class WordList {
    public:
        WordList() = default;
        explicit WordList(std::unordered_set<std::string> words);
        bool contains(const std::string& word) const { return words_.contains(word); }
        std::size_t longestByteCount() const { return longestByteCount_; }

    private:
        std::unordered_set<std::string> words_;
        std::size_t longestByteCount_ = 0;
    };

    static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordList& words);
    // Half-width katakana and CJK punctuation folded to their full-width forms; a full-width tilde
    // before a digit becomes the wave dash.
    static std::string foldingHalfWidthForms(std::string_view text);
    static std::string normalize(std::string_view text);
    // ァ to ヶ moved to their hiragana; everything else (ー, ヷ to ヺ, ヽ, ヾ) kept.
    static std::string katakanaToHiragana(std::string_view text);
    // One scalar of the decimal numeric type.
    static bool isDecimalDigit(std::string_view character);

    static const std::unordered_map<std::string, std::string>& kanaTable();
    static const std::unordered_set<std::string>& sutegana();
    static const std::unordered_set<std::string>& odoriji();
    static const std::map<char32_t, char32_t>& katakanaPhoneticExtensions();
};

}  // namespace sonavox
