/*
 * Finds phoneme, sub and say-as elements with regular expressions and returns them with their byte
 * ranges, last element first. For each kind, collect passes the captured attribute text and
 * content to a builder, which reads the attributes it needs and may turn the element down.
 * Matching works in UTF-16 offsets, so ranges are converted before a tag is stored. The compiled
 * patterns are function-local statics, built on first use and reused by later calls.
 */
#include "Sonavox/TTS/SSML/SSMLTagParser.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox::SSMLTagParser {
namespace {

namespace foundation = platform::foundation;
using foundation::RegularExpression;

const RegularExpression::Options caseInsensitive{.caseInsensitive = true};

// The content may not contain "<", so an element that wraps another one does not match, though the
// inner one still can. The blank and the attribute text are required, so a start tag without
// attributes is passed over. The other two patterns follow the same rules.
const RegularExpression& phonemePattern() {
    static const RegularExpression pattern(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", caseInsensitive);
    return pattern;
}

const RegularExpression& subPattern() {
    static const RegularExpression pattern(R"(<sub\s+([^>]+)>([^<]*)</sub>)", caseInsensitive);
    return pattern;
}

const RegularExpression& sayAsPattern() {
    static const RegularExpression pattern(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", caseInsensitive);
    return pattern;
}

// The attribute at a word boundary, "=" with optional blanks, and a value between quotes, each of
// which may be " or '.
RegularExpression attributePattern(const std::string& name) {
    // The word boundary keeps "ph" from being found inside "alphabet". The name goes into the
    // pattern unescaped, so it must hold no characters special to regular expressions; the hyphen
    // of "interpret-as" is literal here. An empty value matches.
    return RegularExpression(R"(\b)" + name + R"(\s*=\s*["']([^"']*)["'])", caseInsensitive);
}

// Compiled once instead of each time an element is examined: nothing observable changes.
struct AttributePatterns {
    RegularExpression ph = attributePattern("ph");
    RegularExpression alphabet = attributePattern("alphabet");
    RegularExpression alias = attributePattern("alias");
    RegularExpression interpretAs = attributePattern("interpret-as");
    RegularExpression format = attributePattern("format");
};

const AttributePatterns& attributePatterns() {
    static const AttributePatterns patterns;
    return patterns;
}

// The value of the first match in the attribute text.
std::optional<std::string> attribute(const std::string& attributes, const RegularExpression& pattern) {
    const foundation::UTF16Text text(attributes);
    foundation::TextCheckingResult match;
    if (!pattern.firstMatch(text, match)) return std::nullopt;
    return text.substring(match.range(1));
}

// Without a ph attribute there is no pronunciation to apply, so the element is not reported and
// its markup stays in the text. A missing alphabet is read as "ipa".
std::optional<SSMLParsedTag::TagType> phoneme(const std::string& attributes, const std::string& content) {
    auto ph = attribute(attributes, attributePatterns().ph);
    if (!ph) return std::nullopt;
    return SSMLParsedTag::Phoneme{attribute(attributes, attributePatterns().alphabet).value_or("ipa"), std::move(*ph), content};
}

std::optional<SSMLParsedTag::TagType> sub(const std::string& attributes, const std::string& content) {
    auto alias = attribute(attributes, attributePatterns().alias);
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), content};
}

std::optional<SSMLParsedTag::TagType> sayAs(const std::string& attributes, const std::string& content) {
    auto interpretAs = attribute(attributes, attributePatterns().interpretAs);
    if (!interpretAs) return std::nullopt;
    // The format is passed on as an optional, so the reader of the tag can tell a missing format
    // from an empty one.
    return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, attributePatterns().format), content};
}

// The byte offset of a UTF-16 offset when it falls on a character boundary.
std::optional<std::size_t> byteOffset(const foundation::UTF16Text& text, std::size_t utf16Offset) {
    const auto offset = text.utf8Offset(utf16Offset);
    if (text.utf16Offset(offset) != utf16Offset) return std::nullopt;
    return offset;
}

using Builder = std::optional<SSMLParsedTag::TagType> (*)(const std::string&, const std::string&);

void collect(const foundation::UTF16Text& text, const RegularExpression& pattern, Builder build,
             std::vector<SSMLParsedTag>& tags) {
    for (const auto& match : pattern.matches(text)) {
        // Both groups must have taken part in the match before their ranges are used to cut
        // substrings.
        if (match.range(1).location == foundation::NSRange::notFound ||
            match.range(2).location == foundation::NSRange::notFound) {
            continue;
        }
        auto type = build(text.substring(match.range(1)), text.substring(match.range(2)));
        if (!type) continue;
        // The range covers the whole element including its start and end tags, so replacing it
        // also removes the markup.
        const auto whole = match.range();
        const auto lower = byteOffset(text, whole.location);
        const auto upper = byteOffset(text, whole.location + whole.length);
        if (!lower || !upper) continue;
        tags.push_back({std::move(*type), {*lower, *upper}});
    }
}

}  // namespace

std::vector<SSMLParsedTag> parse(const foundation::UTF16Text& text) {
    std::vector<SSMLParsedTag> tags;
    collect(text, phonemePattern(), phoneme, tags);
    collect(text, subPattern(), sub, tags);
    collect(text, sayAsPattern(), sayAs, tags);
    // The tags arrive grouped by kind, and the sort merges them into one descending order that
    // SSMLProcessor::process depends on. With elements at 0 to 20 and 30 to 50, replacing the
    // later one first leaves the range 0 to 20 valid.
    std::stable_sort(tags.begin(), tags.end(), [](const SSMLParsedTag& a, const SSMLParsedTag& b) {
        return a.range.lowerBound > b.range.lowerBound;
    });
    return tags;
}

}  // namespace sonavox::SSMLTagParser
