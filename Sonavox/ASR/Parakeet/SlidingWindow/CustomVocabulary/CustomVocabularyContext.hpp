#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <utility>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace sonavox {

// A list of custom terms with the thresholds of boosting them.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    std::int64_t minTermLength;

    // Reads a JSON vocabulary file. Each term is sanitised; a term empty afterwards is skipped
    // with a warning. Throws the file-reading or JSON decoding error.
    static CustomVocabularyContext load(const std::filesystem::path& from);
    // Reads a text file of one term per line, "term: alias, alias". Throws the file-reading
    // error, or `CocoaError` when the text is not UTF-8.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // JSON when the first byte after a byte-order mark and blanks is "{", else the simple format.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);
    // Makes sure the variant's CTC models are present, loads them, reads the vocabulary file and
    // writes each term in the CTC model's tokens; a term without tokens is dropped.
    static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& from,
                                                                          CtcModelVariant ctcVariant,
                                                                          std::stop_token stop = {});
};

}  // namespace sonavox
