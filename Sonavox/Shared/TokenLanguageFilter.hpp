#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

enum class Script { latin, cyrillic, greek };

// A language the multilingual models transcribe, named by its two-letter code.
class Language {
public:
    enum Value {
        english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
        finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
        croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
    };

    constexpr Language(Value value) : value_(value) {}  // NOLINT: the cases convert implicitly

    // Exactly the 28 lower-case codes; nothing for any other text.
    static std::optional<Language> fromRawValue(std::string_view rawValue);
    static const std::array<Language, 28>& allCases();

    std::string_view rawValue() const;
    Script script() const;
    Value value() const { return value_; }

    bool operator==(const Language&) const = default;

private:
    Value value_;
};

// Keeps decoded tokens in the script of the requested language.
struct TokenLanguageFilter {
    struct Choice {
        std::int64_t tokenId;
        float probability;
    };

    // Whether every Unicode scalar of `text` is allowed for `script` (an empty text matches).
    static bool matches(std::string_view text, Script script);

    // The best top-K candidate whose piece (word-start markers removed) is empty or in the
    // preferred script, with its softmax probability over all the considered logits.
    static std::optional<Choice> filterTopK(const std::vector<std::int64_t>& topKIds, const std::vector<float>& topKLogits,
                                            const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                            Script preferredScript);

    // The softmax of `logits[index]` over all `logits`, guarded: 0 when the largest logit (NaN
    // passed over) is not finite or the sum is not positive, and always within [0, 1].
    static float softmaxProbability(std::span<const float> logits, std::size_t index);
};

// A vocabulary piece without its word-start markers.
std::string pieceWithoutWordBoundaries(std::string_view piece);

}  // namespace sonavox

template <>
struct std::hash<sonavox::Language> {
    std::size_t operator()(const sonavox::Language& language) const noexcept {
        return std::hash<int>()(language.value());
    }
};
