#pragma once

#include "platform/NaturalLanguage/NLLanguage.hpp"
#include "platform/NaturalLanguage/NLTokenizer.hpp"

#include <string_view>
#include <vector>

namespace platform::naturallanguage {

// ICU's sentence segments of a text (white space after a sentence included), in byte ranges.
std::vector<TextRange> sentenceRanges(std::string_view text, NLLanguage language);

// ICU's word segments that hold letters or numbers, in byte ranges.
std::vector<TextRange> wordRanges(std::string_view text, NLLanguage language);

}  // namespace platform::naturallanguage
