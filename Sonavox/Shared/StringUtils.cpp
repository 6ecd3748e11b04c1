/*
 * Splits text into normalised characters and measures edit distance over them, so an accented
 * letter counts as one character whether it is stored composed or decomposed.
 */
#include "Sonavox/Shared/StringUtils.hpp"

#include <string>

#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox::StringUtils {

std::vector<std::string> normalizedCharacters(std::string_view text) {
    auto characters = platform::foundation::graphemeClusters(text);
    for (auto& character : characters) character = platform::foundation::nfc(character);
    return characters;
}

int levenshteinDistance(std::string_view a, std::string_view b) {
    // The vectors select the template overload, so this is no recursion.
    return levenshteinDistance(normalizedCharacters(a), normalizedCharacters(b));
}

}  // namespace sonavox::StringUtils
