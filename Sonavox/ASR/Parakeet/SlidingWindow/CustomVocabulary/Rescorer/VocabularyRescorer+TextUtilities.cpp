/*
 * Reduces words to a comparable form, scores how alike two of them are, and finds where transcript
 * words sit in the transcript's bytes. Comparison works on normalised text, while the range
 * functions work on the original text, so their results can be used to cut it. Positions are
 * counted in grapheme clusters and turned into byte offsets through the Characters table, which
 * keeps a range from splitting a character. Alignment gives ranges only when the words fit the
 * text in exactly one way.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Sonavox/Shared/StringUtils.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

char32_t firstScalar(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character);
    return scalars.empty() ? 0 : scalars.front();
}

bool isOneOf(std::string_view character, std::initializer_list<std::string_view> members) {
    return std::ranges::find(members, character) != members.end();
}

bool isLetterOrNumber(std::string_view character) {
    const auto scalar = static_cast<UChar32>(firstScalar(character));
    return !character.empty() &&
           (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) || u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

// Letters, numbers and technical punctuation; otherwise math or currency symbols, with marks ignored.
bool isSafeLexicalBoundary(std::string_view character) {
    if (isLetterOrNumber(character) || VocabularyRescorer::isTechnicalPunctuation(character)) return true;
    bool sawSymbol = false;
    for (const char32_t scalar : foundation::unicodeScalars(character)) {
        const auto type = u_charType(static_cast<UChar32>(scalar));
        if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
        if (type != U_MATH_SYMBOL && type != U_CURRENCY_SYMBOL) return false;
        sawSymbol = true;
    }
    return sawSymbol;
}

// A text's characters (views into it) with their byte offsets.
struct Characters {
    std::vector<std::string_view> text;
    std::vector<std::int64_t> offsets;  // one more than the characters: the end

    // The views point into source, so it must outlive this object. For "añb" with a two-byte ñ the
    // offsets are 0, 1, 3, 4.
    explicit Characters(std::string_view source) {
        std::int64_t offset = 0;
        foundation::forEachGraphemeCluster(source, [&](std::string_view character) {
            text.push_back(character);
            offsets.push_back(offset);
            offset += static_cast<std::int64_t>(character.size());
        });
        offsets.push_back(offset);
    }
    std::int64_t count() const { return static_cast<std::int64_t>(text.size()); }
    std::string_view operator[](std::int64_t index) const { return text[static_cast<size_t>(index)]; }
};

// The byte range of characters `start..<end` without their wrapping quotes and trailing punctuation,
// when it begins and ends on a safe lexical boundary.
std::optional<VocabularyRescorer::Range> lexicalRange(const Characters& characters, std::int64_t start, std::int64_t end) {
    using R = VocabularyRescorer;
    if (start >= end) return std::nullopt;
    while (start < end && R::isLeadingQuotationWrapper(characters[start])) ++start;
    if (start >= end) return std::nullopt;
    // Quotes and punctuation come off in whatever order they appear: from the seven characters of
    // "word," with its quotes, the closing quote and then the comma go, leaving characters 1 to 4.
    while (end - start > 1 &&
           (R::isTrailingQuotationWrapper(characters[end - 1]) || R::isTrailingSentencePunctuation(characters[end - 1]))) {
        --end;
    }
    const auto last = characters[end - 1];
    // The loop cannot remove the last character, so a lone mark is refused here; a single "."
    // would otherwise pass the boundary test as technical punctuation.
    if (end - start == 1 && (R::isTrailingQuotationWrapper(last) || R::isTrailingSentencePunctuation(last))) return std::nullopt;
    if (!isSafeLexicalBoundary(characters[start]) || !isSafeLexicalBoundary(last)) return std::nullopt;
    return VocabularyRescorer::Range{characters.offsets[static_cast<size_t>(start)], characters.offsets[static_cast<size_t>(end)]};
}

}  // namespace

bool VocabularyRescorer::isLeadingQuotationWrapper(std::string_view character) {
    return isOneOf(character, {"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"});
}

bool VocabularyRescorer::isTrailingQuotationWrapper(std::string_view character) {
    return isOneOf(character, {"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"});
}

bool VocabularyRescorer::isTrailingSentencePunctuation(std::string_view character) {
    return isOneOf(character, {".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"});
}

// The full stop is also sentence punctuation. lexicalRange strips it from the end before asking
// here, so there it counts as a boundary only at the start, as in ".net".
bool VocabularyRescorer::isTechnicalPunctuation(std::string_view character) {
    return isOneOf(character, {"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"});
}

// Raises the first letter when the original began with a capital, and otherwise keeps the
// replacement's own case: "Hello" and "kernel" give "Kernel", and "hello" and "Kernel" give
// "Kernel" too.
std::string VocabularyRescorer::preserveCapitalization(const std::string& original, const std::string& replacement) const {
    const auto originalFirst = foundation::firstGraphemeCluster(original);
    const auto replacementFirst = foundation::firstGraphemeCluster(replacement);
    if (originalFirst.empty() || replacementFirst.empty()) return replacement;
    if (!u_isUUppercase(static_cast<UChar32>(firstScalar(originalFirst)))) return replacement;
    if (!u_isULowercase(static_cast<UChar32>(firstScalar(replacementFirst)))) return replacement;
    return foundation::uppercased(replacementFirst) + replacement.substr(replacementFirst.size());
}

// Keeps letters, marks, numbers, apostrophes and hyphens, lowercased. Other scalars vanish without
// parting the text around them, so "a.b" becomes "ab" and "C++ / Go!" becomes "c go".
std::string VocabularyRescorer::normalizeForSimilarity(const std::string& text) {
    std::u32string output;
    // Starts as true so that leading blanks add no space, and stays true over a run of blanks so
    // that they shrink to one; a trailing space is trimmed at the end.
    bool separator = true;
    for (const char32_t scalar : foundation::unicodeScalars(foundation::lowercased(text))) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || scalar == U'\'' || scalar == U'-') {
            output.push_back(scalar);
            separator = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            if (!separator && !output.empty()) output.push_back(U' ');
            separator = true;
        }
    }
    std::string utf8;
    for (const char32_t scalar : output) {
        char encoded[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, scalar);
        utf8.append(encoded, static_cast<size_t>(length));
    }
    return foundation::trimmingWhitespaceAndNewlines(utf8);
}

// One minus the edit distance over the longer length in characters: "kitten" and "sitting" differ
// by 3 edits in 7, giving about 0.57. Two empty texts count as equal, which also avoids dividing
// by zero.
float VocabularyRescorer::stringSimilarity(const std::string& a, const std::string& b) {
    const auto first = foundation::lowercased(a);
    const auto second = foundation::lowercased(b);
    const auto longer = std::max(foundation::graphemeClusters(first).size(), foundation::graphemeClusters(second).size());
    if (longer == 0) return 1.0f;
    return 1.0f - static_cast<float>(StringUtils::levenshteinDistance(first, second)) / static_cast<float>(longer);
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::set<std::string> normalized;
    const auto insert = [&](const std::string& text) {
        if (auto form = normalizeForSimilarity(text); !form.empty()) normalized.insert(std::move(form));
    };
    for (const auto& term : vocabulary_.terms) {
        insert(term.text());
        for (const auto& alias : term.aliases().value_or(std::vector<std::string>{})) insert(alias);
    }
    return normalized;
}

// The canonical term is added first, so an alias that normalises to the same text is dropped and
// the form keeps no alias. Texts that normalise to nothing give no form, so the list may be empty.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(const std::string& canonicalTerm,
                                                                                  const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::set<std::string> seen;
    const auto add = [&](const std::string& text, std::optional<std::string> alias) {
        auto normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second) return;
        std::int64_t words = 0;
        for (size_t start = 0; start < normalized.size();) {
            const auto end = std::min(normalized.find(' ', start), normalized.size());
            words += end > start;
            start = end + 1;
        }
        forms.push_back({std::move(normalized), words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

// Gathers aliases from every vocabulary entry with the same lowercased text and then the term's
// own, as the given term need not be one of those entries. Repeated aliases are removed by
// normalizedForms.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary_.terms) {
        if (other.textLowercased() != term.textLowercased() || !other.aliases()) continue;
        aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
    }
    if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
    return normalizedForms(term.text(), aliases);
}

// Gives nothing for a range that is out of bounds, reversed or cuts a character in two, so a base
// letter cannot be parted from its combining mark.
std::optional<std::string> VocabularyRescorer::substring(const std::string& text, Range utf8Range) {
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound > static_cast<std::int64_t>(text.size()) ||
        utf8Range.lowerBound > utf8Range.upperBound) {
        return std::nullopt;
    }
    const Characters characters(text);
    const auto isBoundary = [&](std::int64_t offset) {
        return std::ranges::binary_search(characters.offsets, offset);
    };
    if (!isBoundary(utf8Range.lowerBound) || !isBoundary(utf8Range.upperBound)) return std::nullopt;
    return text.substr(static_cast<size_t>(utf8Range.lowerBound),
                       static_cast<size_t>(utf8Range.upperBound - utf8Range.lowerBound));
}

std::optional<VocabularyRescorer::Range> VocabularyRescorer::lexicalUTF8Range(const std::string& text,
                                                                              std::int64_t start, std::int64_t end) {
    // `start` and `end` are character offsets into a piece of the text; the range is of its bytes.
    return lexicalRange(Characters(text), start, end);
}

// Linear in the text for ordinary transcripts: the characters are segmented once, every search state
// is explored at most once, and a word's start is tried only across the separators before the next
// letter or number.
std::vector<std::optional<VocabularyRescorer::Range>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
    const auto wordCount = baseWords.size();
    if (wordCount == 0) return {};
    std::vector<std::optional<Range>> absent(wordCount);
    if (std::ranges::any_of(baseWords, [](const std::string& word) { return word.empty(); })) return absent;

    const Characters characters(baseText);
    const auto characterTotal = characters.count();
    std::vector<Characters> wordCharacters;
    wordCharacters.reserve(wordCount);
    for (const auto& word : baseWords) wordCharacters.emplace_back(word);
    // The first letter-or-number at or after each position (or the end).
    std::vector<std::int64_t> nextLexical(static_cast<size_t>(characterTotal + 1), characterTotal);
    // Filled from the end, as each entry may copy the one after it: "a, b" gives 0, 3, 3, 3, 4.
    for (auto i = characterTotal - 1; i >= 0; --i) {
        nextLexical[static_cast<size_t>(i)] = isLetterOrNumber(characters[i]) ? i : nextLexical[static_cast<size_t>(i + 1)];
    }
    const auto matchesAt = [&](size_t word, std::int64_t position) {
        const auto& pieces = wordCharacters[word];
        if (position + pieces.count() > characterTotal) return false;
        for (std::int64_t k = 0; k < pieces.count(); ++k) {
            if (characters[position + k] != pieces[k]) return false;
        }
        return true;
    };

    // Depth-first over (word, cursor) states with an explicit stack; exhausted states are remembered.
    struct Frame {
        size_t word;
        std::int64_t cursor;
        std::int64_t nextStart;
        // The number of solutions when the frame was pushed; if it is unchanged at the end,
        // nothing below the frame succeeded.
        int completeBefore;
    };
    // Each word gets characterTotal + 1 numbers, one per possible cursor, so no two states share a
    // key: with 10 characters, word 2 at cursor 3 is 2 * 11 + 3 = 25.
    const auto state = [&](size_t word, std::int64_t cursor) {
        return static_cast<std::uint64_t>(word) * static_cast<std::uint64_t>(characterTotal + 1) +
               static_cast<std::uint64_t>(cursor);
    };
    std::unordered_set<std::uint64_t> exhausted;
    std::vector<Frame> stack{{0, 0, 0, 0}};
    std::vector<std::int64_t> starts(wordCount);
    std::vector<std::int64_t> solution;
    int complete = 0;
    while (!stack.empty() && complete < 2) {
        auto& frame = stack.back();
        if (frame.word == wordCount) {
            // A letter or number left over after the last word means the words do not account for
            // the whole text, so this is no solution.
            if (nextLexical[static_cast<size_t>(frame.cursor)] == characterTotal) {
                // Copied, because the search goes on and may overwrite starts.
                if (++complete == 1) solution = starts;
            }
            stack.pop_back();
            continue;
        }
        // A start may pass over blanks and punctuation but not over a letter or number: after "a"
        // in "a, b" the limit is 3, so starts 1 to 3 are tried.
        const auto limit = nextLexical[static_cast<size_t>(frame.cursor)];
        bool descended = false;
        while (frame.nextStart <= limit && frame.nextStart <= characterTotal) {
            const auto start = frame.nextStart++;
            if (!matchesAt(frame.word, start)) continue;
            const auto cursor = start + wordCharacters[frame.word].count();
            if (exhausted.contains(state(frame.word + 1, cursor))) continue;
            starts[frame.word] = start;
            const auto next = frame.word + 1;
            // push_back may move the stack's storage, so frame must not be used after this; the
            // next turn of the outer loop fetches it anew.
            stack.push_back({next, cursor, cursor, complete});
            descended = true;
            break;
        }
        if (descended) continue;
        // Only states without a solution are stored. One that led to a solution stays open, so
        // reaching it by another route counts as a second alignment.
        if (complete == frame.completeBefore) exhausted.insert(state(frame.word, frame.cursor));
        stack.pop_back();
    }
    // No fit and more than one fit end alike: the word "-" in "- -" can start at 0 or 2, so it
    // gets no range.
    if (complete != 1) return absent;

    std::vector<std::optional<Range>> ranges;
    ranges.reserve(wordCount);
    for (size_t i = 0; i < wordCount; ++i) {
        // A word may still lack a range here, when what is left of it after trimming does not
        // start and end on a lexical boundary.
        ranges.push_back(lexicalRange(characters, solution[i], solution[i] + wordCharacters[i].count()));
    }
    return ranges;
}

}  // namespace sonavox
