/*
 * Compiles a pattern with ICU once, in the constructor, and then runs it over UTF-16 text. The
 * match queries share one loop, which makes a fresh matcher per call, turns each match into a list
 * of ranges and hands it to a callback that decides whether to go on. The matcher holds the
 * running state, so the compiled pattern is only read. UTF-8 input is converted first, and
 * replacement maps the ranges back to bytes.
 */
#include "platform/Foundation/RegularExpression.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform::foundation {
namespace {

// Runs `visit` on each match until it returns false.
template <typename Visit>
void eachMatch(const icu::RegexPattern& pattern, const UTF16Text& text, std::size_t from, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    // This constructor aliases the buffer instead of copying it, and the matcher refers to
    // `subject` in turn, so both must outlive the loop.
    const icu::UnicodeString subject(false, text.units().data(), static_cast<int32_t>(text.length()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    // The status comes first because a failed call leaves no usable matcher. A start equal to the
    // length is allowed, since an empty match can still occur there.
    if (U_FAILURE(status) || from > text.length()) return;
    // Searching from an index keeps the whole subject as the region, so without multiline mode `^`
    // still matches only at offset 0, not at `from`.
    bool found = matcher->find(static_cast<int64_t>(from), status);
    for (; found && U_SUCCESS(status); found = matcher->find(status)) {
        TextCheckingResult result;
        const int32_t groups = matcher->groupCount();
        result.ranges.reserve(static_cast<std::size_t>(groups) + 1);
        // `groupCount` leaves out group 0, hence the inclusive bound: a pattern with two groups
        // gives three ranges.
        for (int32_t group = 0; group <= groups; ++group) {
            const int32_t start = matcher->start(group, status);
            const int32_t end = matcher->end(group, status);
            // ICU reports -1 for a group that took no part. The placeholder keeps each index in
            // `ranges` equal to its group number.
            if (start < 0) {
                result.ranges.push_back(NSRange{});
            } else {
                result.ranges.push_back(
                    NSRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
            }
        }
        if (!visit(result)) return;
    }
}

}  // namespace

RegularExpression::RegularExpression(const std::string& pattern) : RegularExpression(pattern, Options{}) {}

RegularExpression::RegularExpression(const std::string& pattern, Options options) : pattern_(pattern) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) {
        compiled_.reset();
        throw RegularExpressionError("The value \"" + pattern + "\" is invalid (" + u_errorName(status) + ").");
    }
}

// Defaulted here because the header only forward-declares the ICU class, which must be complete
// where the pointer deletes it.
RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

std::vector<TextCheckingResult> RegularExpression::matches(const UTF16Text& text) const {
    std::vector<TextCheckingResult> results;
    eachMatch(*compiled_, text, 0, [&](TextCheckingResult& result) {
        results.push_back(std::move(result));
        return true;
    });
    return results;
}

std::vector<TextCheckingResult> RegularExpression::matches(std::string_view text) const {
    return matches(UTF16Text(text));
}

bool RegularExpression::firstMatch(const UTF16Text& text, TextCheckingResult& found) const {
    bool any = false;
    eachMatch(*compiled_, text, 0, [&](TextCheckingResult& result) {
        found = std::move(result);
        any = true;
        return false;
    });
    return any;
}

bool RegularExpression::firstMatch(const UTF16Text& text, std::size_t from, TextCheckingResult& found) const {
    bool any = false;
    eachMatch(*compiled_, text, from, [&](TextCheckingResult& result) {
        found = std::move(result);
        any = true;
        return false;
    });
    return any;
}

bool RegularExpression::isMatch(std::string_view text) const {
    TextCheckingResult ignored;
    return firstMatch(UTF16Text(text), ignored);
}

// Copies the gap before each match, then the replacement, then the tail. With "héllo", `l+` and
// "L", the match covers units 2 to 4, which are bytes 3 to 5, giving "héLo".
std::string RegularExpression::replacingMatches(std::string_view text, std::string_view replacement) const {
    const UTF16Text subject(text);
    std::string result;
    std::size_t copied = 0;
    for (const auto& match : matches(subject)) {
        const auto begin = subject.utf8Offset(match.range().location);
        result.append(subject.utf8(), copied, begin - copied);
        result.append(replacement);
        copied = subject.utf8Offset(match.range().end());
    }
    result.append(subject.utf8(), copied);
    return result;
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    static constexpr std::string_view metacharacters = "\\^$.|?*+()[]{}-/#&~";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // The metacharacters are all ASCII, so the bytes of multi-byte characters pass through
        // unchanged.
        if (metacharacters.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace platform::foundation
