#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// The comparable word sequence of a text: composed, lower-cased, typographic apostrophes made
// straight, and split at everything but letters, marks, numbers and the apostrophe.
// "Das ist’s, Herr Müller!" gives "das", "ist's", "herr", "müller".
std::vector<std::string> lexicalSequence(std::string_view text);

// Whether `scalar` belongs to a word of `lexicalSequence`: a letter, mark, number or apostrophe.
bool isLexicalScalar(char32_t scalar);

}  // namespace parlanto::core
