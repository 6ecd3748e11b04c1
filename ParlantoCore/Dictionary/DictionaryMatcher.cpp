#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/LinkDetector.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::NSRange;
using platform::foundation::RegularExpression;
using platform::foundation::UTF16Text;

bool isWordScalar(char32_t scalar) {
    return scalar == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK));
}

bool isCased(std::string_view character, UProperty property) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    return !scalars.empty() && u_hasBinaryProperty(static_cast<UChar32>(scalars.front()), property);
}

bool isWhollyCapitals(const std::string& phrase) {
    return platform::foundation::uppercased(phrase) == phrase && platform::foundation::lowercased(phrase) != phrase;
}

// A run of letters (iPhone, McKinsey, GmbH) with a lower-case letter and an upper-case letter after
// its first character.
bool hasInnerCapital(const std::string& phrase) {
    bool lower = false;
    bool innerUpper = false;
    bool first = true;
    for (const auto& character : platform::foundation::graphemeClusters(phrase)) {
        if (!platform::foundation::isLetter(character)) {
            if (lower && innerUpper) return true;
            lower = innerUpper = false;
            first = true;
            continue;
        }
        lower = lower || isCased(character, UCHAR_LOWERCASE);
        innerUpper = innerUpper || (!first && isCased(character, UCHAR_UPPERCASE));
        first = false;
    }
    return lower && innerUpper;
}

std::string expressionText(const std::string& phrase) {
    return R"((?<![\p{L}\p{N}\p{M}_]))" + RegularExpression::escapedPattern(phrase) + R"((?![\p{L}\p{N}\p{M}_]))";
}

// The byte lengths of the runs of a UTF-8 text: each run is either word scalars (letters, numbers,
// marks, underscores) or other scalars; `visit(begin, length, isWord)` sees them in order.
template <typename Visit>
void eachRun(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t runStart = 0;
    bool runIsWord = false;
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        const bool word = isWordScalar(static_cast<char32_t>(scalar));
        if (start > 0 && word != runIsWord) {
            visit(static_cast<std::size_t>(runStart), static_cast<std::size_t>(start - runStart), runIsWord);
            runStart = start;
        }
        runIsWord = word;
    }
    if (length > 0) visit(static_cast<std::size_t>(runStart), static_cast<std::size_t>(length - runStart), runIsWord);
}

// Whether a protected range forbids the match: it touches the match and either the entry only
// fixes spelling or the range reaches beyond the match.
bool isProtected(const std::vector<NSRange>& protectedRanges, NSRange match, bool hasReplacement) {
    return std::any_of(protectedRanges.begin(), protectedRanges.end(), [&](const NSRange& range) {
        if (!range.intersects(match)) return false;
        return !hasReplacement || range.location < match.location || range.end() > match.end();
    });
}

struct Prefilter {
    std::string folded;
    std::unordered_set<std::string> words;

    explicit Prefilter(const std::string& text) : folded(platform::foundation::caseFolded(text)) {
        eachRun(folded, [&](std::size_t begin, std::size_t length, bool isWord) {
            if (isWord) words.insert(folded.substr(begin, length));
        });
    }

    bool mayMatch(const DictionaryMatcher::Pattern& pattern) const {
        return pattern.keyIsWord ? words.contains(pattern.key) : folded.find(pattern.key) != std::string::npos;
    }
};

}  // namespace

DictionaryMatcher::DictionaryMatcher(const std::vector<DictionaryEntry>& entries) {
    std::vector<std::pair<std::size_t, DictionaryEntry>> sized;
    for (const auto& entry : entries) {
        if (!entry.phrase.empty()) sized.emplace_back(platform::foundation::graphemeClusters(entry.phrase).size(), entry);
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.id < b.second.id;
    });
    for (auto& [length, entry] : sized) {
        entries_.push_back(entry);
        const bool caseSensitive = !entry.replacement && isWhollyCapitals(entry.phrase);
        std::shared_ptr<const RegularExpression> expression;
        try {
            expression = std::make_shared<const RegularExpression>(
                expressionText(entry.phrase), RegularExpression::Options{.caseInsensitive = !caseSensitive});
        } catch (const platform::foundation::RegularExpressionError&) {
            continue;
        }
        Pattern pattern{.entry = entry,
                        .expression = std::move(expression),
                        .forcesSpelling = entry.replacement.has_value() || hasInnerCapital(entry.phrase)};
        // A match starts a word of the text with the phrase's first word, when the phrase starts with one.
        const auto folded = platform::foundation::caseFolded(entry.phrase);
        pattern.key = folded;
        eachRun(folded, [&, first = true](std::size_t, std::size_t length, bool isWord) mutable {
            if (first && isWord) {
                pattern.key.resize(length);
                pattern.keyIsWord = true;
            }
            first = false;
        });
        patterns_.push_back(std::move(pattern));
    }
}

std::vector<NSRange> DictionaryMatcher::protectedRanges(const UTF16Text& text) {
    std::vector<NSRange> ranges;
    if (const auto& links = platform::foundation::LinkDetector::shared()) ranges = links->linkRanges(text);
    static const std::optional<RegularExpression> files = []() -> std::optional<RegularExpression> {
        try {
            return RegularExpression(
                R"([^\s<>\"()]+\.(?:swift|md|json|txt|csv|pdf|html|js|ts|py|app|sqlite|plist|toml)\b)",
                {.caseInsensitive = true});
        } catch (const platform::foundation::RegularExpressionError&) {
            return std::nullopt;
        }
    }();
    if (files) {
        for (const auto& match : files->matches(text)) ranges.push_back(match.range());
    }
    return ranges;
}

std::string DictionaryMatcher::replace(const std::string& text) const {
    if (patterns_.empty()) return text;
    const UTF16Text subject(text);
    const auto protectedInText = protectedRanges(subject);
    const Prefilter prefilter(subject.utf8());
    // Accepted matches by start: end and written form.
    std::map<std::size_t, std::pair<std::size_t, const std::string*>> accepted;
    const auto overlapsAccepted = [&](NSRange range) {
        auto after = accepted.lower_bound(range.location);
        if (after != accepted.end() && after->first < range.end()) return true;
        if (after == accepted.begin()) return false;
        return std::prev(after)->second.first > range.location;
    };
    for (const auto& pattern : patterns_) {
        if (!pattern.forcesSpelling || !prefilter.mayMatch(pattern)) continue;
        const bool hasReplacement = pattern.entry.replacement.has_value();
        const std::string& written = hasReplacement ? *pattern.entry.replacement : pattern.entry.phrase;
        for (const auto& match : pattern.expression->matches(subject)) {
            const auto range = match.range();
            if (isProtected(protectedInText, range, hasReplacement) || overlapsAccepted(range)) continue;
            accepted.emplace(range.location, std::make_pair(range.end(), &written));
        }
    }
    if (accepted.empty()) return subject.utf8();
    std::string result;
    std::size_t copied = 0;
    for (const auto& [location, match] : accepted) {
        const auto begin = subject.utf8Offset(location);
        result.append(subject.utf8(), copied, begin - copied);
        result += *match.second;
        copied = subject.utf8Offset(match.first);
    }
    result.append(subject.utf8(), copied);
    return result;
}

std::vector<std::string> DictionaryMatcher::topVocabulary(const std::string& text, int limit) const {
    std::vector<std::string> hints;
    if (limit <= 0 || patterns_.empty()) return hints;
    const UTF16Text subject(text);
    const auto protectedInText = protectedRanges(subject);
    const Prefilter prefilter(subject.utf8());
    for (const auto& pattern : patterns_) {
        if (!prefilter.mayMatch(pattern)) continue;
        const bool hasReplacement = pattern.entry.replacement.has_value();
        for (const auto& match : pattern.expression->matches(subject)) {
            if (isProtected(protectedInText, match.range(), hasReplacement)) continue;
            hints.push_back(pattern.forcesSpelling ? pattern.entry.phrase : subject.substring(match.range()));
            break;
        }
        if (hints.size() == static_cast<std::size_t>(limit)) break;
    }
    return hints;
}

}  // namespace parlanto::core
