#pragma once

#include "platform/NaturalLanguage/NLLanguage.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::naturallanguage {

// A stretch of a UTF-8 text, in bytes.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// Splits a text into sentences or words with the Unicode break rules of a language (ICU). A period
// followed by a capital ends a sentence, also after an abbreviation ("Dr. Meier"); a sentence
// keeps the white space that follows it. Word tokens are the runs of letters, marks and numbers; spaces and
// punctuation between them are no tokens.
class NLTokenizer {
public:
    enum class Unit { word, sentence };

    explicit NLTokenizer(Unit unit);

    // German until set otherwise.
    void setLanguage(NLLanguage language);

    std::vector<TextRange> tokens(std::string_view text) const;

private:
    Unit unit_;
    NLLanguage language_ = NLLanguage::german;
};

}  // namespace platform::naturallanguage
