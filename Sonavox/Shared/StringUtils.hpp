#pragma once

#include <algorithm>
#include <concepts>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox::StringUtils {

// Edit distance with unit costs for insertion, deletion and substitution.
template <std::ranges::random_access_range Sequence>
    requires(!std::convertible_to<const Sequence&, std::string_view>) &&
            std::equality_comparable<std::ranges::range_value_t<Sequence>>
int levenshteinDistance(const Sequence& a, const Sequence& b) {
    const auto m = static_cast<size_t>(std::ranges::size(a));
    const auto n = static_cast<size_t>(std::ranges::size(b));
    if (m == 0) return static_cast<int>(n);
    if (n == 0) return static_cast<int>(m);

    const size_t width = n + 1;
    std::vector<int> table((m + 1) * width);
    for (size_t j = 0; j <= n; ++j) table[j] = static_cast<int>(j);
    for (size_t i = 0; i <= m; ++i) table[i * width] = static_cast<int>(i);

    const auto first = std::ranges::begin(a);
    const auto second = std::ranges::begin(b);
    for (size_t i = 1; i <= m; ++i) {
        for (size_t j = 1; j <= n; ++j) {
            const int substitution = first[i - 1] == second[j - 1] ? 0 : 1;
            table[i * width + j] = std::min({table[(i - 1) * width + j] + 1, table[i * width + j - 1] + 1,
                                             table[(i - 1) * width + j - 1] + substitution});
        }
    }
    return table[m * width + n];
}

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, each in
// normalisation form C, so that canonically equivalent characters are equal.
std::vector<std::string> normalizedCharacters(std::string_view text);

// Edit distance over the normalised characters of two UTF-8 texts.
int levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace sonavox::StringUtils
