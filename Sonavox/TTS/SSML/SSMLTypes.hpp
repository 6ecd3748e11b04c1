#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonavox {

// One recognised SSML element of a text.
struct SSMLParsedTag {
    // A `phoneme` element: the pronunciation `ph` exactly as written, in `alphabet` ("ipa" when
    // the attribute is absent).
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
    };
    struct Sub {
        std::string alias;
        std::string content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    // Byte offsets in the parsed text: from the "<" of the opening tag to just past the ">" of
    // the closing tag.
    struct Range {
        std::size_t lowerBound;
        std::size_t upperBound;
    };

    TagType type;
    Range range;
};

// The pronunciation a `phoneme` element gives one word.
struct TtsPhoneticOverride {
    // Zero-based index of the word the element's content starts in the processed text.
    int wordIndex;
    // The pronunciation split at spaces.
    std::vector<std::string> tokens;
    // The pronunciation split into single Unicode scalars.
    std::vector<std::string> scalarTokens;
    // The pronunciation exactly as written.
    std::string raw;
    // The element's content without surrounding blanks.
    std::string word;
};

// SSML input turned into plain text and the pronunciations of its `phoneme` elements.
struct SSMLProcessingResult {
    std::string text;
    // In ascending word-index order.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
};

}  // namespace sonavox
