/*
 * Finds dictionary phrases in a text and either writes them in their fixed form or reports them as
 * hints. The constructor compiles the entries into patterns in priority order and files each under
 * a case-folded key. Both text methods then take the same path: protected ranges first, then the
 * patterns whose key occurs in the text, then the expression of each, with matches inside words
 * dropped. Pattern indices carry the priority, so their order must survive the key lookup.
 * Matching works in UTF-16 offsets, which are turned into UTF-8 offsets when the result is put
 * together.
 */
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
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

// Marks count as part of a word, so a match of `cafe` whose e is followed by a combining accent
// does not stand apart.
bool isWordScalar(char32_t scalar) {
    return scalar == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK));
}

// The first scalar decides for the whole character, so a letter written as base plus combining
// accent has the case of its base.
bool isCased(std::string_view character, UProperty property) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    return !scalars.empty() && u_hasBinaryProperty(static_cast<UChar32>(scalars.front()), property);
}

// The second comparison excludes text without case: `SAP` passes because its lower-case form
// differs, while `4711` equals both forms and fails.
bool isWhollyCapitals(const std::string& phrase) {
    return platform::foundation::uppercased(phrase) == phrase && platform::foundation::lowercased(phrase) != phrase;
}

// A run of letters (iPhone, McKinsey, GmbH) with a lower-case letter and an upper-case letter after
// its first character.
bool hasInnerCapital(const std::string& phrase) {
    bool lower = false;
    bool innerUpper = false;
    bool first = true;
    // Each run of letters is judged alone. In `iPhone` the i sets `lower` and the P sets
    // `innerUpper`; in `Anna Maria` the space resets the state, so the M is again a first
    // character and does not count.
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

// An unpaired surrogate is returned as it stands; its category is neither letter, number nor mark,
// so it counts as a word boundary.
char32_t scalarAt(const std::u16string& units, std::size_t index) {
    if (U16_IS_LEAD(units[index]) && index + 1 < units.size() && U16_IS_TRAIL(units[index + 1])) {
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(units[index], units[index + 1]));
    }
    return units[index];
}

// Whether a match stands apart: neither preceded nor followed by a letter, number, mark or underscore.
bool standsApart(const UTF16Text& text, NSRange range) {
    const auto& units = text.units();
    if (range.location > 0) {
        std::size_t before = range.location - 1;
        // Step back onto the lead unit, since a trail unit alone would not be recognised as a
        // letter.
        if (before > 0 && U16_IS_TRAIL(units[before]) && U16_IS_LEAD(units[before - 1])) --before;
        if (isWordScalar(scalarAt(units, before))) return false;
    }
    return range.end() >= units.size() || !isWordScalar(scalarAt(units, range.end()));
}

// The matches of a phrase that stand apart, in order, as the phrase between a negative look-behind
// and look-ahead for word characters would find them. (Checked here instead: ICU builds the
// property sets of such a pattern anew for every expression, milliseconds each.)
std::vector<NSRange> wholeWordMatches(const RegularExpression& expression, const UTF16Text& text) {
    std::vector<NSRange> found;
    platform::foundation::TextCheckingResult match;
    for (std::size_t from = 0; from <= text.length() && expression.firstMatch(text, from, match);) {
        const auto range = match.range();
        if (standsApart(text, range)) {
            found.push_back(range);
            from = range.end();
        } else {
            // A rejected match is retried one scalar after its start, not after its end. For `a a`
            // in `ba a a` the match at 1 is rejected because of the b; searching on from 2 still
            // finds the one at 3, which going on from 4 would lose.
            from = range.location + (U16_IS_LEAD(text.units()[range.location]) ? 2 : 1);
        }
    }
    return found;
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
        // Ill-formed bytes come out as U+FFFD, a symbol, so they end a word.
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        const bool word = isWordScalar(static_cast<char32_t>(scalar));
        // `c++ 11` gives the runs `c`, `++ ` and `11`. No change follows the last run, so it is
        // reported after the loop.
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
    // With a link at 10 to 30, a match at 10 to 30 may be replaced because the link goes as a
    // whole, but one at 12 to 16 is refused. Without a replacement both are refused.
    return std::any_of(protectedRanges.begin(), protectedRanges.end(), [&](const NSRange& range) {
        if (!range.intersects(match)) return false;
        return !hasReplacement || range.location < match.location || range.end() > match.end();
    });
}

}  // namespace

DictionaryMatcher::DictionaryMatcher(const std::vector<DictionaryEntry>& entries) {
    std::vector<std::pair<std::size_t, DictionaryEntry>> sized;
    for (const auto& entry : entries) {
        if (!entry.phrase.empty()) sized.emplace_back(platform::foundation::graphemeCount(entry.phrase), entry);
    }
    // Order is priority: replace() gives overlapping text to the pattern that comes first, so `New
    // York City` must precede `York`.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.id < b.second.id;
    });
    for (auto& [length, entry] : sized) {
        entries_.push_back(entry);
        // All-capital phrases without a replacement match exactly, so that `IT` is not found in
        // the word `it`.
        const bool caseSensitive = !entry.replacement && isWhollyCapitals(entry.phrase);
        std::shared_ptr<const RegularExpression> expression;
        try {
            expression = std::make_shared<const RegularExpression>(
                RegularExpression::escapedPattern(entry.phrase), RegularExpression::Options{.caseInsensitive = !caseSensitive});
        } catch (const platform::foundation::RegularExpressionError&) {
            // patterns_ then has fewer elements than entries_, so an index into one must not be
            // used for the other.
            continue;
        }
        Pattern pattern{.entry = entry,
                        .expression = std::move(expression),
                        .forcesSpelling = entry.replacement.has_value() || hasInnerCapital(entry.phrase)};
        // A match starts a word of the text with the phrase's first word, when the phrase starts with one.
        const auto folded = platform::foundation::caseFolded(entry.phrase);
        pattern.key = folded;
        // `Node.js` is filed under the word `node`, while `.NET` keeps the whole key `.net` and is
        // searched for as text. The first run starts at 0, so shortening the key leaves exactly
        // that word; the runs are read from `folded`, which stays untouched.
        eachRun(folded, [&, first = true](std::size_t, std::size_t length, bool isWord) mutable {
            if (first && isWord) {
                pattern.key.resize(length);
                pattern.keyIsWord = true;
            }
            first = false;
        });
        (pattern.keyIsWord ? patternsByWord_[pattern.key] : patternsByText_).push_back(patterns_.size());
        // The index filed above is the size before this push, so the two steps must stay in this
        // order.
        patterns_.push_back(std::move(pattern));
    }
}

std::vector<std::size_t> DictionaryMatcher::candidates(const std::string& text) const {
    const auto folded = platform::foundation::caseFolded(text);
    std::vector<std::size_t> found;
    // The views point into `folded`, which must not change while they are in use. Looking up a
    // repeated word once also keeps a pattern from being listed twice, as each is filed under a
    // single key.
    std::unordered_set<std::string_view> seen;
    eachRun(folded, [&](std::size_t begin, std::size_t length, bool isWord) {
        if (!isWord) return;
        const auto word = std::string_view(folded).substr(begin, length);
        if (!seen.insert(word).second) return;
        if (const auto indices = patternsByWord_.find(std::string(word)); indices != patternsByWord_.end()) {
            found.insert(found.end(), indices->second.begin(), indices->second.end());
        }
    });
    for (const auto index : patternsByText_) {
        if (folded.find(patterns_[index].key) != std::string::npos) found.push_back(index);
    }
    // Words are met in text order; sorting brings back the priority order that both callers rely
    // on.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<NSRange> DictionaryMatcher::protectedRanges(const UTF16Text& text) {
    std::vector<NSRange> ranges;
    if (const auto& links = platform::foundation::LinkDetector::shared()) ranges = links->linkRanges(text);
    // Built once, on first use; if it does not compile, links alone are protected. In `see
    // src/Main.swift` the range covers `src/Main.swift`, since a slash may be part of the name.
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
    // Accepted matches by start: end and written form.
    std::map<std::size_t, std::pair<std::size_t, const std::string*>> accepted;
    // Accepted matches do not overlap one another, so a look at the next and the previous one is
    // enough. With 5 to 12 accepted, 8 to 10 overlaps because 12 lies beyond 8, while 12 to 15 is
    // free.
    const auto overlapsAccepted = [&](NSRange range) {
        auto after = accepted.lower_bound(range.location);
        if (after != accepted.end() && after->first < range.end()) return true;
        if (after == accepted.begin()) return false;
        return std::prev(after)->second.first > range.location;
    };
    for (const auto index : candidates(subject.utf8())) {
        const auto& pattern = patterns_[index];
        if (!pattern.forcesSpelling) continue;
        const bool hasReplacement = pattern.entry.replacement.has_value();
        const std::string& written = hasReplacement ? *pattern.entry.replacement : pattern.entry.phrase;
        // Each pattern searches the original text, so a replacement that was put in is not matched
        // again by another entry.
        for (const auto& range : wholeWordMatches(*pattern.expression, subject)) {
            if (isProtected(protectedInText, range, hasReplacement) || overlapsAccepted(range)) continue;
            // The pointer refers to a string inside patterns_, which does not change during the
            // call.
            accepted.emplace(range.location, std::make_pair(range.end(), &written));
        }
    }
    if (accepted.empty()) return subject.utf8();
    std::string result;
    std::size_t copied = 0;
    // The map runs by start, so the text between matches can be copied in one pass. For `i use
    // iphone now` the match is 6 to 12: `i use ` is copied, `iPhone` is added, and the rest from
    // 12 follows after the loop.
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
    for (const auto index : candidates(subject.utf8())) {
        const auto& pattern = patterns_[index];
        const bool hasReplacement = pattern.entry.replacement.has_value();
        // Unlike in replace(), matches may overlap here, so `New York` and `York` can both give a
        // hint. A pattern gives at most one, which is why testing the limit for equality suffices.
        for (const auto& range : wholeWordMatches(*pattern.expression, subject)) {
            if (isProtected(protectedInText, range, hasReplacement)) continue;
            // A forced spelling gives the phrase as the hint, not its replacement; otherwise the
            // hint is spelled as in the text.
            hints.push_back(pattern.forcesSpelling ? pattern.entry.phrase : subject.substring(range));
            break;
        }
        if (hints.size() == static_cast<std::size_t>(limit)) break;
    }
    return hints;
}

}  // namespace parlanto::core
