/*
 * Splits text into pieces of limited length, falling back to a finer boundary only where a coarser
 * one leaves a piece too long. Paragraphs that fit go out whole; longer ones are cut into
 * sentences, an oversized sentence at its commas, and an oversized comma part at whitespace. Each
 * packing step fills a running chunk greedily, and all of them append to one output list. A step
 * therefore has to flush its running chunk before it hands a long piece to the next level, or the
 * text order would be lost.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include <algorithm>
#include <array>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace sonavox {
namespace {

using platform::foundation::graphemeCount;
using platform::foundation::RegularExpression;
using platform::foundation::trimmingWhitespace;
using platform::foundation::trimmingWhitespaceAndNewlines;
using platform::foundation::UTF16Text;

// Endings after which a full stop does not end a sentence, compared case-sensitively.
constexpr std::array<std::string_view, 21> abbreviations{
    "Dr.", "Mr.", "Mrs.", "Ms.",  "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D.",
};

// A run of several blank lines is one match, since \s takes in newlines too. A single newline
// doesn't split.
const RegularExpression& paragraphBreak() {
    static const RegularExpression expression(R"(\n\s*\n)");
    return expression;
}

// The whitespace after the mark is required, so "3.5" stays in one piece.
const RegularExpression& sentenceEnd() {
    static const RegularExpression expression(R"(([.!?])\s+)");
    return expression;
}

// Limits are counted in grapheme clusters, but the cutting offsets are UTF-8 bytes, so the two
// must not be mixed.
std::int64_t length(std::string_view text) { return static_cast<std::int64_t>(graphemeCount(text)); }

// Appends the trimmed current chunk when it is not empty, and empties it.
void flush(std::string& current, std::vector<std::string>& chunks) {
    auto trimmed = trimmingWhitespaceAndNewlines(current);
    if (!trimmed.empty()) chunks.push_back(std::move(trimmed));
    current.clear();
}

}  // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, std::int64_t maxLen) {
    std::vector<std::string> chunks;
    const auto trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return chunks;
    for (const auto& piece : splitParagraphs(trimmed)) {
        auto paragraph = trimmingWhitespaceAndNewlines(piece);
        if (paragraph.empty()) continue;
        if (length(paragraph) > maxLen) {
            packSentences(splitSentences(paragraph), maxLen, chunks);
        } else {
            chunks.push_back(std::move(paragraph));
        }
    }
    return chunks;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    const UTF16Text source(text);
    const auto& bytes = source.utf8();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (const auto& match : paragraphBreak().matches(source)) {
        const auto range = match.range();
        // Match ranges are in UTF-16 units and have to be converted to byte offsets before the
        // UTF-8 string is cut.
        const auto matchStart = source.utf8Offset(range.location);
        pieces.push_back(bytes.substr(start, matchStart - start));
        start = source.utf8Offset(range.end());
    }
    if (start < bytes.size()) pieces.push_back(bytes.substr(start));
    // Reached only for an empty text, which gives one empty piece.
    if (pieces.empty()) pieces.push_back(bytes);
    return pieces;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view text) {
    const UTF16Text source(text);
    const auto& bytes = source.utf8();
    std::vector<std::string> sentences;
    std::size_t start = 0;
    for (const auto& match : sentenceEnd().matches(source)) {
        const auto matchStart = source.utf8Offset(match.range().location);
        const auto matchEnd = source.utf8Offset(match.range().end());
        // The sentence so far, with any space before the mark removed. The mark is a single ASCII
        // byte, so indexing one byte takes all of it.
        const auto candidate = trimmingWhitespace(std::string_view(bytes).substr(start, matchStart - start)) +
                               bytes[matchStart];
        const bool abbreviated = std::ranges::any_of(
            abbreviations, [&](std::string_view abbreviation) { return candidate.ends_with(abbreviation); });
        // Leaving start where it is joins the abbreviation to what follows. In "Dr. Lee left. He
        // ran." the match after "Dr." is passed over, the next one yields "Dr. Lee left. " from
        // offset 0, and "He ran." is added as the rest after the loop.
        if (abbreviated) continue;
        sentences.push_back(bytes.substr(start, matchEnd - start));
        start = matchEnd;
    }
    if (start < bytes.size()) sentences.push_back(bytes.substr(start));
    if (sentences.empty()) sentences.push_back(bytes);
    return sentences;
}

void Supertonic3TextChunker::packSentences(const std::vector<std::string>& sentences, std::int64_t maxLen,
                                           std::vector<std::string>& chunks) {
    std::string current;
    for (const auto& raw : sentences) {
        const auto sentence = trimmingWhitespaceAndNewlines(raw);
        if (sentence.empty()) continue;
        const auto sentenceLength = length(sentence);
        // The pieces of an oversized sentence are never merged with its neighbours: the running
        // chunk is flushed before it, and packCommas flushes its own at the end.
        if (sentenceLength > maxLen) {
            flush(current, chunks);
            packCommas(sentence, maxLen, chunks);
            continue;
        }
        // The extra 1 is the joining space. With maxLen 20 and sentences of 8, 9 and 5 characters,
        // the first two make 18, and 18 + 5 + 1 = 24 starts a new chunk.
        if (!current.empty() && length(current) + sentenceLength + 1 > maxLen) flush(current, chunks);
        current = current.empty() ? sentence : current + " " + sentence;
    }
    flush(current, chunks);
}

void Supertonic3TextChunker::packCommas(std::string_view sentence, std::int64_t maxLen,
                                        std::vector<std::string>& chunks) {
    std::string current;
    std::size_t start = 0;
    // The bound is inclusive because the last part ends at sentence.size(), after which start
    // becomes size + 1 and ends the loop. A trailing comma gives one more, empty part, which is
    // skipped.
    while (start <= sentence.size()) {
        auto comma = sentence.find(',', start);
        if (comma == std::string_view::npos) comma = sentence.size();
        const auto part = trimmingWhitespaceAndNewlines(sentence.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) continue;
        const auto partLength = length(part);
        if (partLength > maxLen) {
            flush(current, chunks);
            packWords(part, maxLen, chunks);
            continue;
        }
        // The extra 2 is the ", " put back between parts. With maxLen 10, "one, two, three" gives
        // "one, two" (3 + 3 + 2 = 8) and then "three", since 8 + 5 + 2 = 15. The comma at a chunk
        // border is dropped.
        if (!current.empty() && length(current) + partLength + 2 > maxLen) flush(current, chunks);
        current = current.empty() ? part : current + ", " + part;
    }
    flush(current, chunks);
}

void Supertonic3TextChunker::packWords(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    std::string current;
    for (const auto word : platform::foundation::splitAtWhitespace(text)) {
        // There is no finer level below words, so a word over the limit isn't cut; the next word
        // then finds the chunk too full and flushes it.
        if (!current.empty() && length(current) + length(word) + 1 > maxLen) flush(current, chunks);
        if (current.empty()) {
            current = word;
        } else {
            current += ' ';
            current += word;
        }
    }
    flush(current, chunks);
}

}  // namespace sonavox
