/*
 * Turns per-frame CTC scores into text, either greedily or by a prefix beam search with an
 * optional word language model. The array overloads copy their input into nested vectors and call
 * the vector overloads, and both methods finish by joining vocabulary pieces. Each beam keeps
 * separate acoustic scores for paths ending in blank and in a token, because a repeated token is
 * treated differently after each, and holds its language model score apart from them. Frame
 * columns, vocabulary keys and blankId must share one numbering.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = "\u2581";

// Mapping NaN to minus infinity also keeps the comparisons in the candidate sort consistent, as
// NaN would break the ordering that the sort requires.
float valueAt(const std::vector<float>& frame, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(frame.size())) return minusInfinity;
    const float value = frame[static_cast<size_t>(index)];
    return std::isnan(value) ? minusInfinity : value;
}

// The frames of a [1, frames, tokens] array, read through its strides and converted to floats.
std::optional<CtcLogProbs> framesOf(const platform::coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    // Only index 0 of the first dimension is read, so further batch entries are ignored.
    if (shape.size() != 3 || shape[0] < 1) return std::nullopt;
    CtcLogProbs frames(static_cast<size_t>(shape[1]), std::vector<float>(static_cast<size_t>(shape[2])));
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        for (std::int64_t v = 0; v < shape[2]; ++v) {
            frames[static_cast<size_t>(t)][static_cast<size_t>(v)] = static_cast<float>(array.get({0, t, v}));
        }
    }
    return frames;
}

std::string joined(const std::vector<std::string>& pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

struct LanguageModelStep {
    float delta = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;
};

LanguageModelStep languageModelStep(const CtcBeam& beam, std::int64_t token, const CtcVocabulary& vocabulary,
                                    const std::optional<ARPALanguageModel>& lm, const CtcBeamSearchParameters& parameters) {
    LanguageModelStep step{0, beam.wordPieces, beam.prevWord};
    if (!lm) return step;
    const auto entry = vocabulary.find(token);
    // A token missing from the vocabulary counts as an empty piece, so it continues the current
    // word and adds no letters.
    const std::string piece = entry == vocabulary.end() ? std::string() : entry->second;
    if (!piece.starts_with(wordMarker)) {
        step.wordPieces.push_back(piece);
        return step;
    }
    // No word is pending at the start of the text or after a bare marker, so nothing is scored and
    // prevWord stays.
    if (const auto word = joined(beam.wordPieces); !word.empty()) {
        step.delta = parameters.lmWeight * lm->score(word, beam.prevWord) + parameters.wordBonus;
        step.prevWord = word;
    }
    step.wordPieces.clear();
    if (piece.size() > wordMarker.size()) step.wordPieces.push_back(piece.substr(wordMarker.size()));
    return step;
}

}  // namespace

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<std::int64_t> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

float logAddExp(float a, float b) {
    // These two returns also keep minus infinity out of the subtraction below, where two such
    // values would give NaN.
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    // Factoring out the larger value avoids underflow. For a = b = -1000 both plain exponentials
    // would be 0, whereas this gives -1000 + ln 2, about -999.31.
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (const auto id : ids) {
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end()) continue;
        std::string_view rest = piece->second;
        for (auto marker = rest.find(wordMarker); marker != std::string_view::npos; marker = rest.find(wordMarker)) {
            text.append(rest.substr(0, marker)).push_back(' ');
            rest.remove_prefix(marker + wordMarker.size());
        }
        text.append(rest);
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    // No column has index -1, so the first frame's token cannot be mistaken for a repeat.
    std::int64_t previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        std::int64_t best = 0;
        for (std::int64_t v = 1; v < static_cast<std::int64_t>(frame.size()); ++v) {
            if (valueAt(frame, v) > valueAt(frame, best)) best = v;
        }
        if (best != blankId && best != previous) ids.push_back(best);
        // Updated for blanks too, which is what lets a blank separate two equal tokens: 5 5 blank
        // 5 gives 5 5, while 5 5 5 gives a single 5.
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    const auto frames = framesOf(logProbs);
    return frames ? ctcGreedyDecode(*frames, vocabulary, blankId) : "";
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                          const std::optional<ARPALanguageModel>& lm, const CtcBeamSearchParameters& parameters,
                          std::int64_t blankId) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const auto tokenCount = static_cast<std::int64_t>(logProbs.front().size());
    const auto beamWidth = static_cast<size_t>(std::max<std::int64_t>(parameters.beamWidth, 0));
    const auto candidateCount = static_cast<size_t>(std::max<std::int64_t>(parameters.tokenCandidates, 0));
    // The search starts from the empty prefix with probability 1, that is ln 1 = 0, counted as
    // ending in blank. No path ends in a token yet, hence minus infinity.
    std::vector<CtcBeam> beams{{{}, 0.0f, minusInfinity, 0.0f, {}, std::nullopt}};

    for (const auto& frame : logProbs) {
        const float blank = valueAt(frame, blankId);
        std::vector<std::int64_t> candidates;
        for (std::int64_t v = 0; v < tokenCount; ++v) {
            if (v != blankId) candidates.push_back(v);
        }
        // The stable sort keeps lower ids first among equal values, so the cut below is
        // repeatable.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](std::int64_t a, std::int64_t b) { return valueAt(frame, a) > valueAt(frame, b); });
        if (candidates.size() > candidateCount) candidates.resize(candidateCount);

        // Keyed by prefix so that different paths to the same tokens meet in one beam. The map's
        // order also settles ties in the later stable sort: the lexicographically smaller prefix
        // comes first.
        std::map<std::vector<std::int64_t>, CtcBeam> next;
        // Only the acoustic scores are added up. The language model score, pieces and previous
        // word follow from the prefix alone, so those of the first arrival already hold for the
        // later ones.
        const auto merge = [&](CtcBeam beam) {
            const auto [entry, inserted] = next.try_emplace(beam.prefix, beam);
            if (inserted) return;
            entry->second.pBlank = logAddExp(entry->second.pBlank, beam.pBlank);
            entry->second.pNonBlank = logAddExp(entry->second.pNonBlank, beam.pNonBlank);
        };
        for (const auto& beam : beams) {
            const float total = beam.totalAcoustic();
            // A blank leaves the prefix as it is, whichever way the beam ended, so both kinds of
            // path count.
            merge({beam.prefix, total + blank, minusInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
            for (const auto token : candidates) {
                const float p = valueAt(frame, token);
                auto step = languageModelStep(beam, token, vocabulary, lm, parameters);
                auto extended = beam.prefix;
                extended.push_back(token);
                // A repeat straight after the same token collapses into the existing prefix, while
                // one after a blank adds a second token. If prefix "a" has probability 0.3 ending
                // in blank and 0.2 ending in "a", and "a" has 0.5 in this frame, "a" receives 0.2
                // * 0.5 = 0.10 and "aa" receives 0.3 * 0.5 = 0.15.
                if (beam.lastToken() == token) {
                    merge({beam.prefix, minusInfinity, beam.pNonBlank + p, beam.lmScore, beam.wordPieces, beam.prevWord});
                    merge({std::move(extended), minusInfinity, beam.pBlank + p, beam.lmScore + step.delta,
                           std::move(step.wordPieces), std::move(step.prevWord)});
                } else {
                    merge({std::move(extended), minusInfinity, total + p, beam.lmScore + step.delta,
                           std::move(step.wordPieces), std::move(step.prevWord)});
                }
            }
        }
        beams.clear();
        for (auto& [prefix, beam] : next) beams.push_back(std::move(beam));
        std::stable_sort(beams.begin(), beams.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        // With a width of 0 no beam survives the first frame, and the result is an empty string.
        if (beams.size() > beamWidth) beams.resize(beamWidth);
    }

    const CtcBeam* best = nullptr;
    for (auto& beam : beams) {
        // No marker follows the last word, so the loop above has not scored it; it is scored here,
        // once for each surviving beam.
        if (const auto word = joined(beam.wordPieces); lm && !word.empty()) {
            beam.lmScore += parameters.lmWeight * lm->score(word, beam.prevWord) + parameters.wordBonus;
        }
        // The final word scores can change the order, so the best beam is sought anew instead of
        // taking the first. On a tie the earlier beam stays.
        if (!best || beam.total() > best->total()) best = &beam;
    }
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const std::optional<ARPALanguageModel>& lm, const CtcBeamSearchParameters& parameters,
                          std::int64_t blankId) {
    const auto frames = framesOf(logProbs);
    return frames ? ctcBeamSearch(*frames, vocabulary, lm, parameters, blankId) : "";
}

}  // namespace sonavox
