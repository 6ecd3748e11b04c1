/*
 * Runs a compiled ICU pattern over UTF-8 text. Each call converts its text to UTF-16, makes a
 * matcher of its own and converts the result back, so calls share nothing but the compiled
 * pattern. A bad pattern throws at construction, while an ICU error during matching yields the
 * matches so far, false or the unchanged text.
 */
#include "ParlantoCore/FormattingGrammar/TextPattern.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace parlanto::core {
namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

struct TextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern::TextPattern(std::string_view pattern, bool caseInsensitive) : compiled_(new Compiled) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    compiled_->pattern.reset(
        icu::RegexPattern::compile(utf16(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, error, status));
    if (U_FAILURE(status)) {
        // The destructor does not run when a constructor throws, so the memory is released here.
        delete compiled_;
        throw std::invalid_argument(std::string("invalid pattern: ") + u_errorName(status));
    }
}

TextPattern::~TextPattern() { delete compiled_; }

std::vector<TextPattern::Match> TextPattern::matches(std::string_view text) const {
    const auto source = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to source instead of copying it, so source must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(source, status));
    std::vector<Match> found;
    if (U_FAILURE(status)) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        // ICU counts UTF-16 units, so the text before the match is converted back to measure
        // bytes: in "äb" the b is at unit 1 but byte 2.
        const size_t prefix = utf8(source.tempSubString(0, start)).size();
        found.push_back({prefix, utf8(source.tempSubString(start, end - start)).size()});
    }
    return found;
}

bool TextPattern::matchesWhole(std::string_view text) const {
    const auto source = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(source, status));
    return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

std::string TextPattern::replacingMatches(std::string_view text, std::string_view replacement) const {
    const auto source = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(source, status));
    if (U_FAILURE(status)) return std::string(text);
    const auto replaced = matcher->replaceAll(utf16(replacement), status);
    return U_SUCCESS(status) ? utf8(replaced) : std::string(text);
}

}  // namespace parlanto::core
