#pragma once

#include <set>
#include <string>
#include <string_view>

#include "Sonavox/TTS/SSML/SSMLTypes.hpp"

namespace sonavox {

// The characters that join the letters around them into one word: the apostrophe U+0027, the
// modifier letter apostrophe U+02BC, U+201B, the reversed prime U+2035 and the prime U+2032.
const std::set<std::string, std::less<>>& phoneticApostropheCharacters();

// SSML input for speech synthesis: `sub` elements become their alias, `say-as` elements their
// English reading, and `phoneme` elements their content, each with a phonetic override for the
// word it starts. Other markup and entities stay in the text.
namespace SSMLProcessor {

// Never fails. A text without "<" comes back unchanged. Invalid UTF-8 in a text with markup
// reads as U+FFFD. An override's word index counts the words of the returned text before the
// element's content: letters, numbers, emoji and the apostrophes above make words, anything
// else separates them.
SSMLProcessingResult process(std::string_view text);

}  // namespace SSMLProcessor

}  // namespace sonavox
