/*
 * Replaces SSML elements by the text to be spoken and ties each phoneme element's pronunciation to
 * a word of the result. Elements arrive from the parser last first and are replaced in place,
 * while the byte offsets of the overrides found so far are shifted along. Words are counted only
 * after the last replacement, because an alias or a reading may hold any number of words and so
 * change the indices after it. The overrides are then sorted by word index.
 */
#include "Sonavox/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "Sonavox/TTS/SSML/SSMLTagParser.hpp"
#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {

// Entries are compared with whole grapheme clusters. The transparent comparator lets a string view
// be looked up without building a string.
const std::set<std::string, std::less<>>& phoneticApostropheCharacters() {
    static const std::set<std::string, std::less<>> characters{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return characters;
}

namespace SSMLProcessor {
namespace {

namespace foundation = platform::foundation;

// Takes one grapheme cluster, not a byte or scalar. "don't" stays one word, while the hyphen in
// "well-known" separates two.
bool isWordCharacter(std::string_view character) {
    return foundation::isLetter(character) || foundation::isNumber(character) ||
           phoneticApostropheCharacters().contains(character) || foundation::isEmoji(character);
}

// The words that end before the byte offset `index`; a word running up to it is not counted.
int countWordsBeforeIndex(std::string_view text, std::size_t index) {
    int count = 0;
    bool inWord = false;
    foundation::forEachGraphemeCluster(text.substr(0, index), [&](std::string_view character) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    });
    return count;
}

// Splits at U+0020 only and drops the empty tokens that runs of spaces would make. A text without
// inner spaces stays a single token, even when it is empty.
std::vector<std::string> tokenizePhonemes(std::string_view phonemes) {
    const auto stripped = foundation::trimmingWhitespace(phonemes);
    if (stripped.find(' ') == std::string::npos) return {stripped};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= stripped.size()) {
        const auto end = std::min(stripped.find(' ', start), stripped.size());
        if (end > start) tokens.push_back(stripped.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// One string per scalar of valid UTF-8.
std::vector<std::string> scalarTokens(std::string_view phonemes) {
    std::vector<std::string> tokens;
    const auto* bytes = phonemes.data();
    for (std::size_t offset = 0; offset < phonemes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[offset]);
        // The lead byte gives the sequence length. Unlike in tokenizePhonemes, spaces are kept: "t
        // a" yields three tokens.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        tokens.emplace_back(phonemes.substr(offset, std::min(length, phonemes.size() - offset)));
        offset += length;
    }
    return tokens;
}

// A phoneme element's override with the output offset of its content, counted in words once
// every element has been rewritten.
struct PendingOverride {
    std::size_t offset;
    TtsPhoneticOverride override;
};

}  // namespace

SSMLProcessingResult process(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
    const foundation::UTF16Text utf16(text);
    // The copy comes from the converted text, not the input, because the tag ranges are byte
    // offsets into that form. The two can differ in length: a single invalid byte may become the
    // three bytes of U+FFFD.
    std::string copy = utf16.utf8();
    std::vector<PendingOverride> pending;

    // From the last element to the first, so the ranges still to come stay valid; each
    // rewrite moves the contents already placed after it.
    for (const auto& tag : SSMLTagParser::parse(utf16)) {
        const auto [lower, upper] = tag.range;
        std::string replacement;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            replacement = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            replacement = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else {
            const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
            replacement = phoneme.content;
            // The override starts at the replaced element's own start. Its word index stays 0
            // until the final count, and its content is trimmed although the text keeps the
            // blanks.
            pending.push_back({lower,
                               {0, tokenizePhonemes(phoneme.ph), scalarTokens(phoneme.ph),
                                phoneme.ph, foundation::trimmingWhitespace(phoneme.content)}});
        }
        copy.replace(lower, upper - lower, replacement);
        for (auto& placed : pending) {
            // Replacing 30 bytes at offset 10 with 6 moves an override at 50 to 26. An override
            // just added sits at lower itself and must not move.
            if (placed.offset > lower) placed.offset = placed.offset + replacement.size() - (upper - lower);
        }
    }

    std::vector<TtsPhoneticOverride> overrides;
    for (auto& placed : pending) {
        placed.override.wordIndex = countWordsBeforeIndex(copy, placed.offset);
        overrides.push_back(std::move(placed.override));
    }
    // The overrides were gathered from last to first. The sort is stable, so those sharing a word
    // index stay in that reversed order.
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
    return {std::move(copy), std::move(overrides)};
}

}  // namespace SSMLProcessor
}  // namespace sonavox
