#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/NSRange.hpp"
#include "platform/Foundation/UTF16Text.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace platform::foundation {

// Why a pattern did not compile.
class RegularExpressionError : public std::runtime_error {
public:
    explicit RegularExpressionError(const std::string& message) : std::runtime_error(message) {}
};

// One match: the range of the whole match (group 0) and of each capture group, in UTF-16 units.
// A group that did not take part has location `NSRange::notFound` and empty text.
struct TextCheckingResult {
    std::vector<NSRange> ranges;

    NSRange range(std::size_t group = 0) const { return ranges.at(group); }
    std::size_t numberOfRanges() const { return ranges.size(); }
};

// A compiled ICU regular expression with the original platform's semantics: look-behind, Unicode
// property classes, Unicode case folding, and match positions in UTF-16 units. Immutable; one
// expression may be used from several threads at once.
class RegularExpression {
public:
    struct Options {
        bool caseInsensitive = false;
        // `^` and `$` match at line boundaries.
        bool anchorsMatchLines = false;
        // `.` matches line separators too.
        bool dotMatchesLineSeparators = false;
    };

    // Throws `RegularExpressionError` when the pattern does not compile.
    explicit RegularExpression(const std::string& pattern, Options options);
    explicit RegularExpression(const std::string& pattern);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    const std::string& pattern() const { return pattern_; }

    // Every non-overlapping match in the whole text, in order of position.
    std::vector<TextCheckingResult> matches(const UTF16Text& text) const;
    std::vector<TextCheckingResult> matches(std::string_view text) const;
    // The first match, if any; returns false when there is none.
    bool firstMatch(const UTF16Text& text, TextCheckingResult& found) const;
    // The first match that starts at or after the UTF-16 offset `from`; look-behind still sees the
    // text before it.
    bool firstMatch(const UTF16Text& text, std::size_t from, TextCheckingResult& found) const;
    // Whether the expression matches anywhere in the text.
    bool isMatch(std::string_view text) const;
    // The text with every match replaced by `replacement` taken literally.
    std::string replacingMatches(std::string_view text, std::string_view replacement) const;

    // `text` with every metacharacter escaped, so that it matches itself literally.
    static std::string escapedPattern(std::string_view text);

private:
    std::string pattern_;
    std::unique_ptr<icu::RegexPattern> compiled_;
};

}  // namespace platform::foundation
