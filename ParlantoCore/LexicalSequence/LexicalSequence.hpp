#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// The comparable word sequence of a text: composed, lower-cased, typographic apostrophes made
// straight, and split at everything but letters, marks, numbers and the apostrophe.
// "Das ist’s, Herr Müller!" gives "das", "ist's", "herr", "müller".
std::vector<std::string> lexicalSequence(std::string_view text);

}  // namespace parlanto::core
