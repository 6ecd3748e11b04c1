#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// Turns text chunks into the text encoder's input: normalised, framed with language tags, mapped
// scalar by scalar to model ids through the model set's unicode indexer.
struct Supertonic3UnicodeProcessor {
    // Per text: one row of `Supertonic3Constants::textTFixed` ids, and a [1, textTFixed] mask.
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // The model id of the scalar whose value is the position; negative entries are passed on.
    std::vector<std::int64_t> indexer;

    // The processor of a model set's "unicode_indexer.json", a JSON array of integers. A read or
    // decode error throws `unicodeIndexerLoadFailed` with its description.
    static Supertonic3UnicodeProcessor load(const std::filesystem::path& indexerFile);

    // Texts and their language codes, paired by position. Throws `unsupportedLanguage` for a code
    // outside the available languages (before its text is normalised), `textTooLong` when a
    // normalised text has more scalars than the encoder takes, and `invalidTensorShape` (stage
    // "encode") when the two lists differ in length. A scalar past the indexer's end gets id -1.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // The text normalised for the model and framed as "<lang>" + text + "</lang>".
    static std::string preprocess(std::string_view text, std::string_view lang);
    // Per length L, a row of `maxLen` zeros whose first min(L, maxLen) entries are 1.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);
};

}  // namespace sonavox
