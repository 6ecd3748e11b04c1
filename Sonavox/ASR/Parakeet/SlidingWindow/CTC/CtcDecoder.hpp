#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// Decoding of CTC model output: one row of natural-log probabilities per frame, one column per
// token id. Pieces that begin with U+2581 start a word.
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;
using CtcLogProbs = std::vector<std::vector<float>>;

// One hypothesis of the prefix beam search.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank;
    float pNonBlank;
    float lmScore;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const;
};

// ln(e^a + e^b), exact when either side is minus infinity.
float logAddExp(float a, float b);

// The pieces of the ids joined, word markers turned into spaces, spaces and tabs trimmed; ids
// missing from the vocabulary give nothing.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

// The best token of every frame (the lowest id among equal values; a value that is not a number
// counts as minus infinity), repeats collapsed and blanks dropped. Empty frames are passed over.
std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);
// The same over a [1, frames, tokens] array of any data type and layout; another rank gives "".
std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

struct CtcBeamSearchParameters {
    std::int64_t beamWidth;
    float lmWeight = 0;
    float wordBonus = 0;
    std::int64_t tokenCandidates;
};

// Prefix beam search over the best `tokenCandidates` tokens of each frame, with the word language
// model scoring each completed word after the one before it. The first frame's width sets the
// number of tokens; a value missing from a shorter frame, or that is not a number, counts as minus
// infinity; a negative beam width or candidate count counts as 0.
std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                          const std::optional<ARPALanguageModel>& lm, const CtcBeamSearchParameters& parameters,
                          std::int64_t blankId);
// The same over a [1, frames, tokens] array of any data type and layout; another rank gives "".
std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const std::optional<ARPALanguageModel>& lm, const CtcBeamSearchParameters& parameters,
                          std::int64_t blankId);

}  // namespace sonavox
