/*
 * Formats a changed text again while reusing what earlier caches hold. Planning cuts the target
 * into words, aligns their keys with the cached formatted words and yields pieces in target order:
 * formatted text to keep or raw text to format. Rendering needs the same target the plan was made
 * from; it appends piece by piece to one output, which also supplies the context for later pieces,
 * and checks the whole against the target at the end.
 */
#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/FormattingRevision/LongestCommonSubsequence.hpp"
#include "ParlantoCore/FormattingWindow/FormattingWindow.hpp"
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {

// One word of a text: as matched, its comparison key, the text between the previous kept word
// and it, and where it stands (bytes).
struct FormattingRevision::Word {
    std::string text;
    std::string key;
    std::string leading;
    size_t location;
    size_t length;
};

namespace {

constexpr size_t wordLimit = 8192;
// Bounds the product of two compared word counts. Two texts of 8192 words each give 67,108,864 and
// are refused.
constexpr uint64_t cellLimit = 64'000'000;
constexpr size_t margin = 2;
constexpr int vocabularyLimit = 32;
constexpr int windowWords = 80;

bool isPunctuation(char32_t scalar) {
    static constexpr std::u32string_view punctuation = U".,!?;:()[]{}\"„“”";
    return punctuation.find(scalar) != std::u32string_view::npos;
}

bool isNumeric(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_N_MASK) != 0; }

// Letters (with their marks) and apostrophes only.
bool isLettersAndApostrophes(std::string_view text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    for (size_t i = 0; i < scalars.size(); ++i) {
        const auto scalar = static_cast<UChar32>(scalars[i]);
        const bool letter = u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
                            (i > 0 && (U_GET_GC_MASK(scalar) & U_GC_M_MASK) != 0);
        if (!letter && scalar != '\'' && scalar != 0x2019) return false;
    }
    return true;
}

// Words of letters and apostrophes compare by their lexical sequence, joined with a control
// character so that its boundaries stay part of the key. Others, such as "E-Mail" or "3D", compare
// as "e-mail" and "3d". The key of a non-empty word is never empty.
std::string keyOf(const std::string& trimmed) {
    const auto scalars = platform::foundation::unicodeScalars(trimmed);
    std::string key;
    if (std::none_of(scalars.begin(), scalars.end(), isNumeric) && isLettersAndApostrophes(trimmed)) {
        for (const auto& word : lexicalSequence(trimmed)) {
            if (!key.empty()) key += '\x1F';
            key += word;
        }
    } else {
        key = platform::foundation::nfc(platform::foundation::lowercased(trimmed));
    }
    return key.empty() ? trimmed : key;
}

bool holdsStandaloneDash(std::string_view text) {
    const auto pieces = platform::foundation::splitAtWhitespace(text);
    return std::find(pieces.begin(), pieces.end(), "-") != pieces.end();
}

}  // namespace

std::vector<FormattingRevision::Word> FormattingRevision::words(std::string_view text, bool preserveListMarkers) {
    const auto matches = platform::foundation::splitAtWhitespace(text);
    std::vector<Word> found;
    found.reserve(matches.size());
    size_t cursor = 0;
    for (auto raw : matches) {
        const size_t location = static_cast<size_t>(raw.data() - text.data());
        if (preserveListMarkers && raw == "-") {
            const auto before = text.substr(0, location);
            const size_t lineStart = before.rfind('\n');
            const auto line = lineStart == std::string_view::npos ? before : before.substr(lineStart + 1);
            if (line.find_first_not_of(" \t") != std::string_view::npos) continue;
        }
        auto trimmed = platform::foundation::trimming(raw, isPunctuation);
        if (trimmed.empty()) continue;
        found.push_back({std::string(raw), keyOf(trimmed), std::string(text.substr(cursor, location - cursor)), location,
                         raw.size()});
        // The cursor moves only past kept words, so a skipped token such as a lone "." becomes
        // part of the next word's leading text.
        cursor = location + raw.size();
    }
    return found;
}

// Returns nothing when there is too little to reuse or a size limit is passed. maximumWords caps
// only the pieces to be formatted and must be positive, because a run of zero words would not
// advance the piece loop.
std::optional<FormattingRevision::Plan> FormattingRevision::plan(std::string_view target,
                                                                 const std::vector<Cache>& cache, int maximumWords) {
    const auto targetWords = words(target, false);
    const size_t n = targetWords.size();
    if (n == 0 || n > wordLimit) return std::nullopt;

    std::unordered_map<std::string, uint32_t> keyNumbers;
    // One map serves inputs, outputs and target alike, so equal keys get equal numbers in all of
    // them: a, b, a become 0, 1, 0 in an empty map.
    const auto numbered = [&keyNumbers](const std::vector<Word>& words) {
        std::vector<uint32_t> numbers;
        numbers.reserve(words.size());
        for (const auto& word : words) {
            numbers.push_back(keyNumbers.try_emplace(word.key, static_cast<uint32_t>(keyNumbers.size())).first->second);
        }
        return numbers;
    };
    // What the caches formatted, and the spelling (its marks, a letter's case) of the word each
    // formatted word was made from; none for a word the formatter added. The caches usually hold
    // about as many words as the target.
    std::vector<Word> cached;
    std::vector<std::optional<std::string>> madeFrom;
    cached.reserve(n);
    madeFrom.reserve(n);
    size_t given = 0;
    for (const auto& entry : cache) {
        if (!entry.formatted) continue;
        try {
            LocalFormatter::validate(entry.output, entry.input, {}, "");
        } catch (const VoiceError&) {
            continue;
        }
        auto entryWords = words(entry.output, !holdsStandaloneDash(entry.input));
        const auto inputWords = words(entry.input, false);
        given += inputWords.size();
        if (static_cast<uint64_t>(inputWords.size()) * entryWords.size() > cellLimit) return std::nullopt;
        // The formatter keeps the words, changing their marks and case: each formatted word pairs with
        // the word it was made from.
        const auto source = longestCommonSubsequence(numbered(inputWords), numbered(entryWords));
        // One element is pushed per formatted word, so madeFrom[i] describes cached[i] once the
        // words are moved over below.
        for (const size_t index : source) {
            madeFrom.push_back(index == unmatched ? std::nullopt
                                                  : std::optional(platform::foundation::nfc(inputWords[index].text)));
        }
        std::move(entryWords.begin(), entryWords.end(), std::back_inserter(cached));
    }
    const size_t m = std::max(cached.size(), given);
    if (cached.empty() || m > wordLimit || static_cast<uint64_t>(m) * n > cellLimit) return std::nullopt;

    // Longest common subsequence of the keys, compared as numbers.
    const auto matchOf = longestCommonSubsequence(numbered(cached), numbered(targetWords));
    const auto matched = static_cast<size_t>(
        std::count_if(matchOf.begin(), matchOf.end(), [](size_t index) { return index != unmatched; }));
    // At least a fifth of the target must match: of 100 words, 19 matches give 95 and end the
    // plan, 20 give 100 and pass.
    if (5 * matched < n) return std::nullopt;

    std::vector<bool> revised(n, false);
    size_t revisedCount = 0;
    for (size_t j = 0; j < n; ++j) {
        // A word the caches formatted from another spelling is formatted again: the formatted text
        // carries what the target says.
        if (matchOf[j] != unmatched && madeFrom[matchOf[j]] == platform::foundation::nfc(targetWords[j].text)) continue;
        // A changed word takes up to two neighbours on each side with it: word 5 marks 3 to 7. The
        // test on j keeps the unsigned subtraction from wrapping near the start.
        for (size_t r = j >= margin ? j - margin : 0; r <= std::min(j + margin, n - 1); ++r) {
            revisedCount += !revised[r];
            revised[r] = true;
        }
    }
    if (revisedCount == n) return std::nullopt;

    Plan result;
    for (size_t k = 0; k < n;) {
        size_t e = k;
        if (revised[k]) {
            while (e < n && revised[e] && e - k < static_cast<size_t>(maximumWords)) ++e;
            result.pieces.push_back(revisedPiece(target, targetWords, k, e));
        } else {
            std::string kept;
            for (; e < n && !revised[e]; ++e) {
                const auto& word = cached[matchOf[e]];
                // Only a word at the very start of a cached output has no leading text; the space
                // then separates it from a word of another entry.
                kept += word.leading.empty() ? " " : word.leading;
                kept += word.text;
            }
            result.pieces.push_back(Piece::reuse(std::move(kept)));
        }
        k = e;
    }
    result.reusedWords = static_cast<int>(n - revisedCount);
    result.revisedWords = static_cast<int>(revisedCount);
    return result;
}

// The returned flag is true when unformatted text had to stand in for a piece or for the whole.
std::pair<std::string, bool> FormattingRevision::render(const Plan& plan, std::string_view target,
                                                        TextFormatting& formatter, TextStyle style,
                                                        const DictionaryMatcher& dictionary, std::stop_token stop) {
    using platform::concurrency::checkCancellation;
    std::string output;
    bool fellBack = false;
    for (const auto& piece : plan.pieces) {
        checkCancellation(stop);
        if (piece.kind == Piece::Kind::reuse) {
            output += piece.text;
            continue;
        }
        const auto& raw = piece.text;
        // With a window, its input is formatted in place of the raw piece and the result is joined
        // to prefixOutput, which replaces the output built so far.
        const auto window = FormattingWindow::continuation({output, output, true}, raw, windowWords, true);
        const std::string text = window ? window->input : platform::foundation::trimmingWhitespaceAndNewlines(raw);
        const std::string context = LocalFormatter::lastTwoSentences(window ? window->prefixOutput : output);
        const auto vocabulary = dictionary.topVocabulary(text, vocabularyLimit);
        try {
            const auto validated =
                LocalFormatter::validate(formatter.format(text, style, context, vocabulary, stop), text, vocabulary, "");
            if (window) {
                output = ParagraphLayout::joinSections({window->prefixOutput, validated});
            } else {
                // The separator was trimmed off before formatting, so it is put back here.
                output += (raw.starts_with('\n') ? "\n\n" : " ") + validated;
            }
        } catch (const platform::concurrency::CancellationError&) {
            // Cancellation must end the rendering instead of counting as a failed piece, so this
            // handler stands before the general one.
            throw;
        } catch (const std::exception&) {
            // The output is still as the previous piece left it, and raw brings its own separator,
            // so it is appended as it is.
            output += raw;
            fellBack = true;
        }
    }
    checkCancellation(stop);
    try {
        // The checks above cover single answers, not the joins or the reused text, so the joined
        // text is checked against the whole target.
        return {LocalFormatter::validate(output, target, dictionary.topVocabulary(std::string(target), vocabularyLimit), ""),
                fellBack};
    } catch (const VoiceError&) {
        return {std::string(target), true};
    }
}

// Takes the words from first up to but not including end, which must be greater than first.
// Cutting by byte offsets keeps the inner spacing and marks: a first word at 10 and a last one at
// 20 with length 4 give 14 bytes. Even a single newline before the first word becomes a paragraph
// break.
FormattingRevision::Piece FormattingRevision::revisedPiece(std::string_view target, const std::vector<Word>& targetWords,
                                                           size_t first, size_t end) {
    const auto& from = targetWords[first];
    const auto& last = targetWords[end - 1];
    const bool paragraph = from.leading.find('\n') != std::string::npos;
    return Piece::revise((paragraph ? "\n\n" : " ") +
                         std::string(target.substr(from.location, last.location + last.length - from.location)));
}

// With a maximum of 80, 200 words give pieces of 80, 80 and 40. A target without words or over the
// word limit gives a plan without pieces.
FormattingRevision::Plan FormattingRevision::revisingAll(std::string_view target, int maximumWords) {
    const auto targetWords = words(target, false);
    const size_t n = targetWords.size();
    Plan result;
    if (n > wordLimit) return result;
    for (size_t k = 0; k < n; k += static_cast<size_t>(maximumWords)) {
        result.pieces.push_back(revisedPiece(target, targetWords, k, std::min(n, k + static_cast<size_t>(maximumWords))));
    }
    result.revisedWords = static_cast<int>(n);
    return result;
}

}  // namespace parlanto::core
