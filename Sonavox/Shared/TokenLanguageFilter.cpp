/*
 * Picks from top-K candidates the highest-scoring token whose text fits a script, and maps
 * language codes to scripts. `filterTopK` looks each id up in the vocabulary, strips the
 * word-start markers, checks what remains with `matches` against the script's ranges, and hands
 * the winner's index to `softmaxProbability`. The `Language` lookups share one constant table
 * indexed by enum value.
 */
#include "Sonavox/Shared/TokenLanguageFilter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

struct ScalarRange {
    char32_t first;
    char32_t last;
};

constexpr ScalarRange latinRanges[] = {
    {0x0020, 0x007F}, {0x00A0, 0x00FF}, {0x0100, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF},
};
// The three low ranges leave out A-Z and a-z, so spaces, digits and punctuation pass but basic
// Latin letters do not: 'B' (0x42) falls between 0x40 and 0x5B. The Greek list does the same.
constexpr ScalarRange cyrillicRanges[] = {
    {0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0400, 0x04FF},
};
constexpr ScalarRange greekRanges[] = {
    {0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0300, 0x03FF}, {0x1F00, 0x1FFF},
};

std::span<const ScalarRange> rangesOf(Script script) {
    switch (script) {
    case Script::latin: return latinRanges;
    case Script::cyrillic: return cyrillicRanges;
    case Script::greek: return greekRanges;
    }
    return {};
}

struct LanguageEntry {
    std::string_view rawValue;
    Script script;
};

// Rows must stay in the order of `Language::Value`, because `rawValue()` and `script()` index by
// it: `russian` is 22, and row 22 holds "ru".
constexpr LanguageEntry languageTable[] = {
    {"en", Script::latin},    {"es", Script::latin},    {"fr", Script::latin},    {"de", Script::latin},
    {"it", Script::latin},    {"pt", Script::latin},    {"ro", Script::latin},    {"nl", Script::latin},
    {"da", Script::latin},    {"sv", Script::latin},    {"fi", Script::latin},    {"hu", Script::latin},
    {"et", Script::latin},    {"lv", Script::latin},    {"lt", Script::latin},    {"mt", Script::latin},
    {"pl", Script::latin},    {"cs", Script::latin},    {"sk", Script::latin},    {"sl", Script::latin},
    {"hr", Script::latin},    {"bs", Script::latin},    {"ru", Script::cyrillic}, {"uk", Script::cyrillic},
    {"be", Script::cyrillic}, {"bg", Script::cyrillic}, {"sr", Script::cyrillic}, {"el", Script::greek},
};

}  // namespace

std::optional<Language> Language::fromRawValue(std::string_view rawValue) {
    for (const auto language : allCases()) {
        if (language.rawValue() == rawValue) return language;
    }
    return std::nullopt;
}

const std::array<Language, 28>& Language::allCases() {
    // Casts 0 to 27 to enum values, so the enumerators must stay contiguous from zero and the
    // count of 28 must change along with the enum and the table.
    static const auto cases = []<std::size_t... index>(std::index_sequence<index...>) {
        return std::array<Language, 28>{Language(static_cast<Value>(index))...};
    }(std::make_index_sequence<28>());
    return cases;
}

std::string_view Language::rawValue() const { return languageTable[value_].rawValue; }

Script Language::script() const { return languageTable[value_].script; }

std::string pieceWithoutWordBoundaries(std::string_view piece) {
    std::string result;
    result.reserve(piece.size());
    const auto marker = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t position = 0; position < piece.size();) {
        // Near the end, `compare` sees fewer bytes than the marker has and reports a difference,
        // so a short tail is copied.
        if (piece.compare(position, marker.size(), marker) == 0) {
            position += marker.size();
        } else {
            result += piece[position++];
        }
    }
    return result;
}

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    const auto ranges = rangesOf(script);
    for (const char32_t scalar : platform::foundation::unicodeScalars(text)) {
        const bool allowed = std::any_of(ranges.begin(), ranges.end(), [scalar](const ScalarRange& range) {
            return scalar >= range.first && scalar <= range.last;
        });
        // One scalar outside the ranges rejects the whole text, so a piece mixing scripts fails.
        if (!allowed) return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<std::int64_t>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<std::int64_t, std::string>& vocabulary, Script preferredScript) {
    const auto n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto entry = vocabulary.find(topKIds[i]);
        if (entry == vocabulary.end()) continue;
        const auto piece = pieceWithoutWordBoundaries(entry->second);
        // A piece made only of markers is empty by now and stays eligible for any script.
        if (!piece.empty() && !matches(piece, preferredScript)) continue;
        // A NaN logit never wins: any candidate with a number replaces it.
        if (!best || topKLogits[i] > topKLogits[*best] || (std::isnan(topKLogits[*best]) && !std::isnan(topKLogits[i]))) {
            // On equal logits the earlier candidate stays, as only a strictly larger one replaces
            // it.
            best = i;
        }
    }
    if (!best) return std::nullopt;
    // Rejected candidates still count in the denominator: with logits 2 and 1 and the first
    // rejected, the second gets 0.37 / 1.37, about 0.27.
    return Choice{topKIds[*best], softmaxProbability(std::span(topKLogits).first(n), *best)};
}

float TokenLanguageFilter::softmaxProbability(std::span<const float> logits, std::size_t index) {
    float largest = -std::numeric_limits<float>::infinity();
    for (const float logit : logits) {
        if (!std::isnan(logit)) largest = std::max(largest, logit);
    }
    // Also covers an empty span and one holding only NaN, where `largest` is still -infinity.
    if (!std::isfinite(largest)) return 0;
    float sum = 0;
    // Subtracting the largest keeps each exponent at or below 0: logits 100 and 99 become 1 and
    // 0.37, whereas exp(100) overflows a float.
    for (const float logit : logits) sum += std::exp(logit - largest);
    // Negated so that a NaN sum, which a single NaN logit causes, also returns 0.
    if (!(sum > 0)) return 0;
    const float probability = std::exp(logits[index] - largest) / sum;
    if (std::isnan(probability) || probability < 0) return 0;
    return std::min(probability, 1.0f);
}

}  // namespace sonavox
