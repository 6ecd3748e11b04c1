#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class RegularExpression;
}

// English text made ready for the English phonemizers: Roman-numeral list enumerators and numbers
// (clock times with a.m./p.m., decades, decimals, ordinals, digit runs with leading zeros, years,
// cardinals) written out in words. Numbers touching letters, other digits or number punctuation
// ("1,000", "A4", "7:30") stay as written; so does a number the words cannot be found for.
namespace sonavox::EnglishTextNormalizer {

std::string normalize(std::string_view text);

// "(iv)", "ii)", "I." at a line start and the like, spelled when self-evident (lower case, not a
// lone "v" or "x") or when the text holds two or more enumerators.
std::string spellRomanEnumerators(std::string_view text);
std::vector<std::string> romanEnumeratorMatches(std::string_view text);
std::string spellNumericForms(std::string_view text);

// Every match replaced, from the last to the first, by what the transform makes of its group
// texts (index 0 the whole match; "" for a group that did not take part); a match for which it
// gives nothing stays.
using Transform = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;
std::string apply(const platform::foundation::RegularExpression& pattern, std::string_view text,
                  const Transform& transform);

}  // namespace sonavox::EnglishTextNormalizer
