// The words and marks of the windows that the whole decode lost, put back into its text.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"

namespace parlanto::core {
namespace {

// A word or a single mark of a text.
struct Unit {
    std::string text;
    // Compared form: a word's lexical form, a mark as written.
    std::string key;
    bool spaced;
    bool word;
    std::size_t window;
};

// The units of `text`; `windowStarts` holds the offset in `text` at which each window's text begins.
std::vector<Unit> units(const std::string& text, const std::vector<std::size_t>& windowStarts = {0}) {
    std::vector<Unit> result;
    bool spaced = false;
    bool inWord = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        const auto start = static_cast<std::size_t>(index);
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        const auto piece = text.substr(start, static_cast<std::size_t>(index) - start);
        if (u_isUWhiteSpace(scalar)) {
            spaced = true;
            inWord = false;
            continue;
        }
        const bool letter = isLexicalScalar(static_cast<char32_t>(scalar));
        if (letter && inWord) {
            result.back().text += piece;
            continue;
        }
        const auto window = static_cast<std::size_t>(std::upper_bound(windowStarts.begin(), windowStarts.end(), start) -
                                                     windowStarts.begin()) - 1;
        result.push_back({piece, {}, spaced, letter, window});
        spaced = false;
        inWord = letter;
    }
    for (auto& unit : result) {
        const auto words = lexicalSequence(unit.text);
        unit.key = words.empty() ? unit.text : words.front();
    }
    return result;
}

// The positions of equal units in both texts, in order: their longest common subsequence, of
// those the one with the most units written alike, and of those the one with the most pairs that
// follow each other directly (what one text has in place of the other's words stands together,
// so a compound that one text split at a word said twice before it stays a compound), sought
// within a band around the diagonal. Both texts tell one recording in order, and the band keeps
// the tables proportional to their length.
std::vector<std::pair<std::size_t, std::size_t>> align(const std::vector<Unit>& windows, const std::vector<Unit>& decoded) {
    const auto n = windows.size();
    const auto m = decoded.size();
    if (n == 0 || m == 0) return {};
    const std::size_t band = 256 + (m + n - 1) / n;
    const auto first = [&](std::size_t row) {
        const auto centre = row * m / n;
        return centre > band ? centre - band : 0;
    };
    const auto last = [&](std::size_t row) { return std::min(m, row * m / n + band); };
    // A score holds the number of equal units in its high bits, of those written alike in its
    // middle ones and the pairs that directly follow another in its low ones. `best` holds the best
    // score of the prefixes, `paired` the best of those that end in the pair of their last units.
    constexpr std::int64_t unreachable = -1;
    std::vector<std::vector<std::int64_t>> best(n + 1);
    std::vector<std::vector<std::int64_t>> paired(n + 1);
    // Cells outside the band are unreachable; the first row and column are empty prefixes.
    const auto cell = [&](const std::vector<std::vector<std::int64_t>>& table, std::size_t row, std::size_t column,
                          std::int64_t empty) -> std::int64_t {
        if (row == 0 || column == 0) return empty;
        if (column < first(row) || column > last(row)) return unreachable;
        return table[row][column - first(row)];
    };
    // What pairing the units adds, or nothing when they differ.
    const auto gain = [&](std::size_t row, std::size_t column) -> std::optional<std::int64_t> {
        const auto& one = windows[row - 1];
        const auto& other = decoded[column - 1];
        if (one.key != other.key) return std::nullopt;
        return (std::int64_t{1} << 40) + (one.text == other.text ? std::int64_t{1} << 20 : 0);
    };
    // The best score of prefixes ending in the pair (row, column) before its gain, and whether it
    // follows the pair before directly.
    const auto before = [&](std::size_t row, std::size_t column) -> std::pair<std::int64_t, bool> {
        const auto apart = cell(best, row - 1, column - 1, 0);
        const auto previous = cell(paired, row - 1, column - 1, unreachable);
        if (previous >= 0 && previous + 1 > apart) return {previous + 1, true};
        return {apart, false};
    };
    for (std::size_t row = 1; row <= n; ++row) {
        best[row].resize(last(row) - first(row) + 1, 0);
        paired[row].resize(last(row) - first(row) + 1, unreachable);
        for (auto column = std::max<std::size_t>(1, first(row)); column <= last(row); ++column) {
            auto score = std::max(cell(best, row - 1, column, 0), cell(best, row, column - 1, 0));
            if (const auto pairing = gain(row, column); pairing) {
                if (const auto preceding = before(row, column).first; preceding >= 0) {
                    paired[row][column - first(row)] = preceding + *pairing;
                    score = std::max(score, preceding + *pairing);
                }
            }
            best[row][column - first(row)] = score;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    bool mustPair = false;
    for (auto row = n, column = m; row > 0 && column > 0;) {
        const auto score = cell(best, row, column, 0);
        const auto ending = cell(paired, row, column, unreachable);
        if (mustPair || (ending >= 0 && ending == score)) {
            mustPair = before(row, column).second;
            pairs.emplace_back(--row, --column);
        } else if (cell(best, row - 1, column, 0) == score) {
            --row;
        } else {
            --column;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

std::string letters(std::span<const Unit> units) {
    std::string joined;
    for (const auto& unit : units) joined += unit.key;
    return joined;
}

bool isProperSubsequence(const std::string& part, const std::string& whole) {
    if (part.size() >= whole.size()) return false;
    std::size_t at = 0;
    for (const char byte : whole) {
        if (at < part.size() && part[at] == byte) ++at;
    }
    return at == part.size();
}

}  // namespace

std::string ProcessingPipeline::wholeDecodeKeepingWindowWords(const std::vector<std::string>& windows, const std::string& decoded) {
    std::string windowText;
    std::vector<std::size_t> windowStarts;
    for (const auto& window : windows) {
        windowStarts.push_back(windowText.size());
        appendWindowText(windowText, window);
    }
    if (windowStarts.empty()) windowStarts.push_back(0);
    const auto heard = units(windowText, windowStarts);
    const auto kept = units(decoded);
    auto pairs = align(heard, kept);
    pairs.emplace_back(heard.size(), kept.size());

    std::string text;
    bool mended = false;
    const auto write = [&](const Unit& unit, bool spaced) {
        if (!text.empty() && spaced) text += ' ';
        text += unit.text;
    };
    // A word two windows both wrote, as written, at their seam is written once (a word said twice is
    // mostly written otherwise the second time: "Sie sie", "Ja, ja"), and so is a mark the windows
    // wrote twice after one word.
    const auto doubled = [&](std::size_t one, std::size_t other) {
        const auto& earlier = heard[std::min(one, other)];
        const auto& later = heard[std::max(one, other)];
        return earlier.text == later.text && (earlier.window < later.window || (!later.word && !later.spaced));
    };
    const auto doubledAtSeam = [&](std::size_t index) {
        return (index > 0 && doubled(index - 1, index)) || (index + 1 < heard.size() && doubled(index, index + 1));
    };
    std::size_t nextHeard = 0;
    std::size_t nextKept = 0;
    for (const auto& [matchHeard, matchKept] : pairs) {
        const std::span<const Unit> lost(heard.begin() + static_cast<std::ptrdiff_t>(nextHeard),
                                         heard.begin() + static_cast<std::ptrdiff_t>(matchHeard));
        const std::span<const Unit> instead(kept.begin() + static_cast<std::ptrdiff_t>(nextKept),
                                            kept.begin() + static_cast<std::ptrdiff_t>(matchKept));
        if (instead.empty()) {
            for (auto index = nextHeard; index < matchHeard; ++index) {
                if (doubledAtSeam(index)) continue;
                write(heard[index], heard[index].spaced);
                mended = true;
            }
        } else {
            // In place of the windows' words the decode heard only some of their letters, or the same
            // letters split into more words: the windows' words stand. Otherwise it heard them otherwise.
            const auto windowLetters = letters(lost);
            const auto decodedLetters = letters(instead);
            const bool windowsStand = isProperSubsequence(decodedLetters, windowLetters) ||
                                      (decodedLetters == windowLetters && lost.size() < instead.size());
            mended = mended || windowsStand;
            for (auto index = nextKept; !windowsStand && index < matchKept; ++index) {
                // A mark the decode wrote twice after one word where the windows wrote it once.
                const auto& unit = kept[index];
                const bool doubledMark = !unit.word && ((index > 0 && !unit.spaced && kept[index - 1].text == unit.text) ||
                                                        (index + 1 < kept.size() && !kept[index + 1].spaced &&
                                                         kept[index + 1].text == unit.text));
                if (lost.empty() && doubledMark) {
                    mended = true;
                    continue;
                }
                write(unit, unit.spaced);
            }
            if (windowsStand) {
                for (const auto& unit : lost) write(unit, unit.spaced);
            }
        }
        if (matchHeard < heard.size()) write(kept[matchKept], matchKept > 0 ? kept[matchKept].spaced : heard[matchHeard].spaced);
        nextHeard = matchHeard + 1;
        nextKept = matchKept + 1;
    }
    return mended ? text : decoded;
}

}  // namespace parlanto::core
