#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// Cuts a text into chunks of at most a given number of characters (grapheme clusters) along
// paragraph, sentence, comma and word boundaries.
class Supertonic3TextChunker {
public:
    Supertonic3TextChunker() = delete;

    // The chunks in text order, trimmed and never empty; none for a blank text. A paragraph
    // boundary always ends a chunk. A single word longer than `maxLen` is a chunk of its own.
    static std::vector<std::string> chunk(std::string_view text, std::int64_t maxLen);

private:
    static std::vector<std::string> splitParagraphs(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text);
    static void packSentences(const std::vector<std::string>& sentences, std::int64_t maxLen,
                              std::vector<std::string>& chunks);
    static void packCommas(std::string_view sentence, std::int64_t maxLen, std::vector<std::string>& chunks);
    static void packWords(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks);
};

}  // namespace sonavox
