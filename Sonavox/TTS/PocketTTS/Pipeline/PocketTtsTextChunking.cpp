/*
 * Turns a text into chunks by trying the largest unit first and cutting finer only where a piece
 * does not fit. chunkTextWithMetadata cleans the text and tries it whole, then goes through
 * sentences, clauses and finally words, and at the end merges neighbouring pieces again. Each
 * candidate is measured through Fitting, which normalises and tokenises it, so a change to
 * normalizeText also moves the chunk borders. Two further functions work out how much of the cache
 * a voice takes and what token budget is left beside it.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

namespace foundation = platform::foundation;

constexpr std::int64_t cacheCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr int shortTextMaxWords = 4;
// Put on after cleaning, because cleaning would trim these spaces away.
const std::string shortTextPrefix(8, ' ');

// Entries are lower case and without their period, the form in which splitSentences looks a word
// up.
const std::set<std::string, std::less<>>& abbreviations() {
    static const std::set<std::string, std::less<>> set = {
        "dr",  "mr",   "mrs",  "ms",   "prof",   "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt",   "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",    "maj", "cmdr", "adm", "rev", "sen", "rep"};
    return set;
}

const std::set<std::string, std::less<>>& frenchAbbreviations() {
    static const std::set<std::string, std::less<>> set = {
        "m",  "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs",  "pr",  "prs", "me",
        "mes", "st", "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit",  "ndlr", "nb", "p",
        "pp", "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",   "nos"};
    return set;
}

// The search resumes behind the inserted text, so a replacement containing `from` is not replaced
// again. `from` must not be empty, or the search would keep matching.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// Runs are collapsed last, so a French no-break space next to an ordinary one becomes a single
// space. The word splitting below knows only U+0020, so tabs and newlines have to become spaces
// here.
std::string cleaned(std::string_view text, PocketTtsLanguage language) {
    static const foundation::RegularExpression whiteSpaceRuns("\\s+");
    auto result = foundation::trimmingWhitespaceAndNewlines(text);
    replaceAll(result, "\u2018", "'");
    replaceAll(result, "\u2019", "'");
    replaceAll(result, "\u201C", "\"");
    replaceAll(result, "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        replaceAll(result, "\u00AB", "\"");
        replaceAll(result, "\u00BB", "\"");
        replaceAll(result, "\u00A0", " ");
        replaceAll(result, "\u202F", " ");
    }
    return whiteSpaceRuns.replacingMatches(result, " ");
}

// Compares by whole grapheme cluster rather than by byte; an empty text gives an empty view.
std::string_view lastCharacter(std::string_view text) {
    std::string_view last;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) { last = character; });
    return last;
}

// The non-empty pieces of a text between spaces.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> pieces;
    // At the end of the text `end` is the size and `start` becomes size + 1, which stops the loop;
    // an empty text takes one pass and yields nothing.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string_view>& pieces) {
    std::string text;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) text += ' ';
        text += pieces[index];
    }
    return text;
}

// Whether a candidate's normalised form fits the token budget and, with a voice position, the cache.
struct Fitting {
    // Held by reference, so the tokenizer must outlive the Fitting.
    const SentencePieceTokenizer& tokenizer;
    std::int64_t maxTokens;
    std::optional<std::int64_t> position;
    PocketTtsLanguage language;

    // Counts the tokens of the normalised text, including the period or prefix that normalizeText
    // adds. With a voice position, tokens and estimated audio must share the cache: position 126,
    // 60 tokens and 50 words need 126 + 60 + 338 = 524 positions, so the text is refused even if
    // 60 is within maxTokens. Without a position only the token limit applies.
    bool normalizedFits(std::string_view text, bool isMidSentence) const {
        const auto normalized = normalizeText(text, isMidSentence, language).text;
        const auto tokens = static_cast<std::int64_t>(tokenizer.encode(normalized).size());
        return tokens <= maxTokens && (!position || *position + tokens + estimateRequiredCacheFrames(normalized) <= cacheCapacity);
    }
    bool fits(std::string_view text) const { return normalizedFits(text, false); }
    // Counts the text as it stands, for comparison with the preferred budget rather than the hard
    // limit.
    std::int64_t rawTokens(std::string_view text) const { return static_cast<std::int64_t>(tokenizer.encode(text).size()); }
};

// Walks the characters of a text, ending a piece after the characters `ends` accepts (given the
// characters and the index just appended); pieces are trimmed of horizontal white space.
template <typename Ends>
std::vector<std::string> splitWhere(std::string_view text, Ends&& ends) {
    const auto characters = foundation::graphemeClusters(text);
    std::vector<std::string> pieces;
    std::string buffer;
    const auto flush = [&] {
        auto piece = foundation::trimmingWhitespace(buffer);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        buffer.clear();
    };
    for (std::size_t index = 0; index < characters.size(); ++index) {
        buffer += characters[index];
        // The character is appended before the test, so a closing mark stays with the piece it
        // ends.
        if (ends(characters, index, buffer)) flush();
    }
    // Keeps a tail that has no closing mark: "Hi! You there" gives "Hi!" and "You there".
    flush();
    return pieces;
}

}  // namespace

std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // At the highest position accepted, 510, the budget below is still 1, so the result is never
    // less than 1. A position of 126 caps the budget at 385.
    if (voiceCachePosition > cacheCapacity - 2) {
        throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                                               " of 512 cache positions, leaving too little room for generation");
    }
    return std::min(requested, cacheCapacity - 1 - voiceCachePosition);
}

// A snapshot takes precedence over the prompt length. Without one, a prompt of 125 gives 126 and a
// prompt below 1 gives 0. The empty-layers case must return before the maximum is taken, since
// there would be no element to dereference.
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (!voice.cacheSnapshot) return voice.promptLength >= 1 ? voice.promptLength + 1 : 0;
    const auto& layers = voice.cacheSnapshot->layers;
    if (layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    return std::max_element(layers.begin(), layers.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; })->offset;
}

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
    auto result = cleaned(text, language);
    // A continuation keeps its case and its closing mark, since it is spoken as part of a sentence
    // already begun.
    if (isMidSentence) return {std::move(result), 1};

    // Repeats because several marks may follow each other: "well,:" loses both.
    for (auto last = lastCharacter(result); last == "," || last == ";" || last == ":"; last = lastCharacter(result)) {
        result.resize(result.size() - last.size());
    }
    // Dropping the comma of "word ," leaves a trailing space, which would otherwise stand before
    // the added period.
    result = foundation::trimmingWhitespace(result);
    if (const auto first = foundation::firstGraphemeCluster(result); foundation::isLetter(first)) {
        result = foundation::uppercased(first) + result.substr(first.size());
    }
    // The emptiness check keeps an empty text from turning into a lone period; it then counts as
    // short and comes out as the 8 spaces alone.
    if (const auto last = lastCharacter(result); !result.empty() && last != "." && last != "!" && last != "?") result += '.';
    // Four words still get the prefix, five do not: "hello there," becomes 8 spaces and "Hello
    // there." with 3 frames after the end.
    if (words(result).size() <= shortTextMaxWords) return {shortTextPrefix + result, 3};
    return {std::move(result), 1};
}

// Counts the changes from white space to anything else, so the prefix of a short sentence adds no
// words. Three words give (1.5 + 2) x 12.5 = 43.75, so 44 frames; a blank text still gives 25.
std::int64_t estimateRequiredCacheFrames(std::string_view text) {
    std::int64_t count = 0;
    bool inWord = false;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        const auto space = foundation::hasWhiteSpaceProperty(foundation::unicodeScalars(character).front());
        if (!space && !inWord) ++count;
        inWord = !space;
    });
    return static_cast<std::int64_t>(std::ceil((static_cast<double>(count) * 0.5 + 2.0) * 12.5));
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    return splitWhere(text, [&](const std::vector<std::string>& characters, std::size_t index, const std::string& buffer) {
        const auto& character = characters[index];
        if (character == "!" || character == "?") return true;
        if (character != ".") return false;
        auto before = foundation::trimmingWhitespace(buffer);
        // Removes the period under test, which splitWhere has just appended, so that the word
        // before it can be looked up.
        before.pop_back();
        const auto pieces = words(before);
        const std::string last(pieces.empty() ? std::string_view(before) : pieces.back());
        // "Dr. Smith" stays together here, and "J. Smith" by the next test. An abbreviation at the
        // very end of the text is still kept, by splitWhere's last flush.
        if (known.contains(foundation::lowercased(last))) return false;
        if (foundation::graphemeCount(last) == 1 && foundation::isUppercase(last)) return false;
        // "3.14" is not cut, but "in 1999. 5 people" is, because the character right after the
        // period is a space.
        return index + 1 == characters.size() || !foundation::isNumber(characters[index + 1]);
    });
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    return splitWhere(text, [](const std::vector<std::string>& characters, std::size_t index, const std::string&) {
        const auto& character = characters[index];
        if (character == ";" || character == ":") return true;
        if (character != ",") return false;
        // The bounds are tested first so that both neighbours exist when read. "1, 2" is cut, as a
        // space follows the comma.
        return index == 0 || index + 1 == characters.size() || !foundation::isNumber(characters[index - 1]) ||
               !foundation::isNumber(characters[index + 1]);
    });
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language) {
    const Fitting fitting{tokenizer, maxTokens, voiceCachePosition, language};
    const auto all = words(text);
    // A single word is returned as it is, even when it exceeds the limits.
    if (all.size() < 2) return {std::string(text)};

    std::vector<std::vector<std::string_view>> groups;
    std::vector<std::string_view> current;
    for (const auto word : all) {
        auto candidate = current;
        candidate.push_back(word);
        // An empty group takes its word unmeasured, so a word too long on its own gets its own
        // group instead of being lost.
        if (current.empty() || fitting.fits(joined(candidate))) {
            current = std::move(candidate);
        } else {
            groups.push_back(std::move(current));
            current = {word};
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));

    // Avoids a chunk of one trailing word by moving a word over: "one two three" and "four" become
    // "one two" and "three four". The group before needs two words or more so that it is not left
    // empty, and the groups stay as they were if either new one fails to fit.
    if (groups.size() >= 2 && groups.back().size() == 1 && groups[groups.size() - 2].size() >= 2) {
        auto previous = groups[groups.size() - 2];
        std::vector<std::string_view> tail = {previous.back(), groups.back().front()};
        previous.pop_back();
        if (fitting.fits(joined(previous)) && fitting.fits(joined(tail))) {
            groups[groups.size() - 2] = std::move(previous);
            groups.back() = std::move(tail);
        }
    }
    std::vector<std::string> pieces;
    for (const auto& group : groups) pieces.push_back(joined(group));
    return pieces;
}

std::vector<std::string> splitOversizedSentence(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language) {
    const Fitting fitting{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> pieces;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(text)) {
        auto candidate = current.empty() ? clause : current + " " + clause;
        if (fitting.fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        // The open piece is stored before the clause is handled, which keeps the pieces in text
        // order.
        if (!current.empty()) pieces.push_back(std::move(current));
        // An empty `current` means that no piece is open, so it is reset explicitly after the
        // move.
        current.clear();
        if (fitting.fits(clause)) {
            current = clause;
        } else {
            // These pieces are stored directly, so the next clause starts afresh instead of
            // joining the last group of words.
            for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language)) pieces.push_back(std::move(piece));
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.empty()) return {std::string(text)};
    return pieces;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language) {
    const Fitting fitting{tokenizer, maxTokens, voiceCachePosition, language};
    // The preferred size can only lower the budget: 50 beside a maximum of 385 gives 50, while 400
    // is ignored.
    const auto budget = preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const auto whole = cleaned(text, language);
    if (fitting.rawTokens(whole) <= budget && fitting.fits(whole)) return {{whole, false}};

    std::vector<TextChunk> pieces;
    for (const auto& sentence : splitSentences(whole, language)) {
        // Only the hard limits force a split. A sentence of 70 tokens stays whole under a
        // preferred budget of 50 when maxTokens is 385.
        if (fitting.fits(sentence)) {
            pieces.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
            // Only the first piece counts as a sentence start; the others are marked so that
            // normalizeText neither capitalises them nor adds a period.
            pieces.push_back({std::move(piece), !first});
            first = false;
        }
    }
    // Guarantees a first piece for the merge below, which reads it unconditionally.
    if (pieces.empty()) return {{whole, false}};

    std::vector<TextChunk> chunks;
    auto current = pieces.front();
    for (std::size_t index = 1; index < pieces.size(); ++index) {
        auto& next = pieces[index];
        // A chunk has one flag for all its text, so a continuation never merges with a sentence
        // start.
        if (next.isMidSentence == current.isMidSentence) {
            auto merged = current.text + " " + next.text;
            // The merged text is tokenised afresh rather than summed, and checked in the form its
            // flag selects. With a budget of 50, pieces that merge to 40 tokens are joined, and a
            // third that would bring them to 60 opens a new chunk.
            if (fitting.rawTokens(merged) <= budget && fitting.normalizedFits(merged, current.isMidSentence)) {
                current.text = std::move(merged);
                continue;
            }
        }
        chunks.push_back(std::move(current));
        current = std::move(next);
    }
    chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace sonavox::PocketTtsSynthesizer
