#include "ParlantoCore/FormattingRevision/LongestCommonSubsequence.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <unordered_map>

namespace parlanto::core {

// Row i of the table is kept as bits over the target: bit j is set when the prefix length does not
// grow from column j to column j + 1, so a length is a column minus the set bits before it. Each
// row follows from the one before in a few word operations per 64 columns (Crochemore, Iliopoulos,
// Pinzon and Reid): V' = (V + (V & M)) | (V & ~M), M marking the target elements equal to the
// source element of the row.
std::vector<std::size_t> longestCommonSubsequence(const std::vector<std::uint32_t>& source,
                                                  const std::vector<std::uint32_t>& target) {
    const std::size_t m = source.size();
    const std::size_t n = target.size();
    const std::size_t words = (n + 63) / 64;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> positions;
    for (std::size_t j = 0; j < n; ++j) positions[target[j]].push_back(j);

    // Every row is written before it is read; only the first starts out flat.
    const auto rows = std::make_unique_for_overwrite<std::uint64_t[]>((m + 1) * words);
    std::fill_n(rows.get(), words, ~std::uint64_t{0});
    std::vector<std::uint64_t> match(words, 0);
    for (std::size_t i = 1; i <= m; ++i) {
        const auto found = positions.find(source[i - 1]);
        if (found != positions.end()) {
            for (const auto j : found->second) match[j / 64] |= std::uint64_t{1} << (j % 64);
        }
        const std::uint64_t* previous = &rows[(i - 1) * words];
        std::uint64_t* current = &rows[i * words];
        bool carry = false;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t v = previous[w];
            const std::uint64_t u = v & match[w];
            std::uint64_t sum = 0;
            const bool first = __builtin_add_overflow(v, u, &sum);
            const bool second = __builtin_add_overflow(sum, std::uint64_t{carry}, &sum);
            carry = first || second;
            current[w] = sum | (v & ~u);
        }
        if (found != positions.end()) {
            for (const auto j : found->second) match[j / 64] = 0;
        }
    }

    // The prefix length of row i up to column j.
    const auto length = [&](std::size_t i, std::size_t j) {
        const std::uint64_t* row = &rows[i * words];
        std::size_t flat = 0;
        for (std::size_t w = 0; w < j / 64; ++w) flat += static_cast<std::size_t>(std::popcount(row[w]));
        if (j % 64) flat += static_cast<std::size_t>(std::popcount(row[j / 64] & ((std::uint64_t{1} << (j % 64)) - 1)));
        return j - flat;
    };
    std::vector<std::size_t> matchOf(n, unmatched);
    std::size_t i = m;
    std::size_t j = n;
    std::size_t here = length(m, n);
    while (i >= 1 && j >= 1) {
        if (source[i - 1] == target[j - 1]) {
            matchOf[j - 1] = i - 1;
            --i;
            --j;
            --here;
            continue;
        }
        const std::size_t up = length(i - 1, j);
        const bool grows = ((rows[i * words + (j - 1) / 64] >> ((j - 1) % 64)) & 1) == 0;
        const std::size_t left = here - (grows ? 1 : 0);
        if (up >= left) {
            --i;
            here = up;
        } else {
            --j;
            here = left;
        }
    }
    return matchOf;
}

}  // namespace parlanto::core
