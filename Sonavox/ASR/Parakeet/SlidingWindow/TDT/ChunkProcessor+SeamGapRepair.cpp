/*
 * Looks for long stretches without tokens whose audio is loud enough to be speech, decodes a
 * window over each again and adds the tokens it recovers. The loudness threshold is derived from
 * the recording itself and handed back to the repair by the caller. Each pass collects its
 * additions separately and sorts them in afterwards, so that the next pass sees the smaller gaps
 * that remain. Existing tokens are not removed or changed.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
// Serves both as the result for a recording without any energy and as the upper limit of the
// adaptive threshold.
constexpr float silentRecordingThreshold = 0.008f;
constexpr float minimumSpeechThreshold = 0.0005f;
constexpr float speechThresholdShare = 0.3f;
constexpr double minimumSpeechSeconds = 0.5;
// Counts gaps that were decoded again, whether or not this recovered anything, over all passes
// together, and so limits the extra decoding.
constexpr std::int64_t maxRepairedGaps = 32;
constexpr int maxPasses = 3;
// A re-decoded neighbour of the gap within this many frames of its first occurrence is a repeat.
constexpr std::int64_t repeatFrames = 6;
// Blocks read at once by the loudness passes.
constexpr std::int64_t blocksPerRead = 256;

bool isPunctuationOrSymbol(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isSymbol(scalar);
}

// Null for an id the vocabulary lacks; otherwise a pointer into the vocabulary, valid as long as
// that entry is.
const std::string* pieceOf(const ChunkProcessor::Vocabulary& vocabulary, std::int64_t id) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? nullptr : &found->second;
}

// An unknown id or an empty piece does not count as punctuation, so the search for a neighbour
// stops there.
bool isPurePunctuation(const ChunkProcessor::Vocabulary& vocabulary, std::int64_t id) {
    const auto* piece = pieceOf(vocabulary, id);
    return piece && !piece->empty() &&
           std::ranges::all_of(platform::foundation::unicodeScalars(*piece), isPunctuationOrSymbol);
}

// The RMS of every whole 1280-sample block from `start` while the block ends by `end`, in order.
template <typename Visit>
void forEachBlockRms(const AudioSampleSource& source, std::int64_t start, std::int64_t end, Visit visit) {
    std::vector<float> scratch;
    for (auto blockStart = start; blockStart + frameSamples <= end;) {
        // The loop condition guarantees at least one whole block, so each round moves forward. A
        // rest shorter than a block is not visited.
        const auto blocks = std::min(blocksPerRead, (end - blockStart) / frameSamples);
        // Samples beyond the recording count as silence.
        const auto samples = source.sampleRange(blockStart, blocks * frameSamples, scratch);
        const auto held = static_cast<std::int64_t>(samples.size());
        for (std::int64_t block = 0; block < blocks; ++block) {
            // Blocks beyond the samples held become empty spans. If 1920 samples are held, block 0
            // gets 1280, block 1 gets 640 and block 2 none.
            const auto first = std::min(block * frameSamples, held);
            const auto blockSamples = samples.subspan(static_cast<std::size_t>(first))
                                          .first(static_cast<std::size_t>(std::min(frameSamples, held - first)));
            const float sum = platform::accelerate::dotProduct(blockSamples, blockSamples);
            // Divided by the full block length even when fewer samples are held, which is what
            // makes the missing ones count as silence.
            visit(sum, std::sqrt(sum / static_cast<float>(frameSamples)));
        }
        blockStart += blocks * frameSamples;
    }
}

}  // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    forEachBlockRms(*sampleSource, 0, totalSamples, [&](float sumOfSquares, float rms) {
        // Blocks of pure zeros are left out, so that digital silence does not pull the percentile
        // down.
        if (sumOfSquares > 0) levels.push_back(rms);
    });
    if (levels.empty()) return silentRecordingThreshold;
    std::ranges::sort(levels);
    // The level about three quarters of the way up: index 6 of 8, or index 0 when there is just
    // one.
    const auto position = std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    // A level of 0.02 gives 0.006; 0.05 would give 0.015 and is capped at 0.008; 0.001 would give
    // 0.0003 and is raised to 0.0005.
    return std::min(std::max(levels[position] * speechThresholdShare, minimumSpeechThreshold), silentRecordingThreshold);
}

// Adds up the loud blocks wherever they lie in the range; they need not be adjacent. A block
// exactly at the threshold is not loud.
double ChunkProcessor::speechLikeSeconds(std::int64_t start, std::int64_t end, float threshold) const {
    std::int64_t loudBlocks = 0;
    forEachBlockRms(*sampleSource, start, end, [&](float, float rms) {
        if (rms > threshold) ++loudBlocks;
    });
    return static_cast<double>(loudBlocks) * frameSeconds;
}

Tokens ChunkProcessor::repairSeamGaps(const Tokens& tokens, AsrManager& manager, std::int64_t decoderLayers,
                                      std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                                      const std::optional<TokenIdSet>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                                      std::optional<Language> language, std::stop_token stop) const {
    // Truncated to whole frames: with frames of 0.08 seconds, 1.5 seconds become 18.
    const auto minGapFrames = std::max<std::int64_t>(2, static_cast<std::int64_t>(minGapSeconds / frameSeconds));
    // Leaves room for one mel hop within the model's limit, then rounds down to whole frames. A
    // limit of 240000 with a hop of 160 and frames of 1280 gives 187 frames, or 239360 samples.
    const auto windowSamples =
        std::max(frameSamples, (maxModelSamples - ASRConstants::melHopSize) / frameSamples * frameSamples);
    const auto startsWord = [&](const Token& token) {
        const auto* piece = pieceOf(vocabulary, token.token);
        return piece && std::ranges::any_of(platform::foundation::unicodeScalars(*piece),
                                            [](char32_t scalar) { return !isPunctuationOrSymbol(scalar); });
    };
    // A re-decoded token that is the neighbour `anchor` again; absent when that cannot be told.
    const auto repeats = [&](const Token& token, const Token& anchor) -> std::optional<bool> {
        // The same id further away is a new occurrence of the word, not a repeat: with the anchor
        // at frame 100, one at 106 repeats it and one at 107 does not.
        if (token.token == anchor.token) return std::llabs(token.timestamp - anchor.timestamp) <= repeatFrames;
        const auto* piece = pieceOf(vocabulary, token.token);
        const auto* anchorPiece = pieceOf(vocabulary, anchor.token);
        if (!piece || !anchorPiece) return std::nullopt;
        return platform::foundation::lowercased(*piece) == platform::foundation::lowercased(*anchorPiece) &&
               std::llabs(token.timestamp - anchor.timestamp) <= repeatFrames;
    };

    // The tokens a window decoded from `candidate` adds to the gap after position `j` of `list`.
    const auto recover = [&](const Tokens& list, std::size_t j, std::int64_t gapStart, std::int64_t gapEnd,
                             std::int64_t candidate) -> Tokens {
        // Pulls the window back so that it does not start too late to be filled, then keeps it
        // from starting before the recording, which matters when the recording is shorter than the
        // window.
        const auto start = std::max<std::int64_t>(0, std::min(totalSamples - windowSamples, candidate));
        const auto aligned = start / frameSamples * frameSamples;
        const auto windowEnd = aligned + windowSamples;
        const auto end = std::min(totalSamples, windowEnd);
        if (aligned >= end) return {};
        const auto count = end - aligned;
        // The frame count is rounded up, so a partial last frame counts. The offset may be taken
        // from `start` because `aligned` lies in the same frame.
        const WindowPlacement placement{.actualAudioFrames = (count + frameSamples - 1) / frameSamples,
                                        .isLastChunk = windowEnd >= totalSamples,
                                        .globalFrameOffset = start / frameSamples};
        const auto decoded = decodeWindow(manager, decoderLayers, read(aligned, count), maxModelSamples, placement,
                                          language, stop);
        if (!decoded) return {};

        // Steps over punctuation on both sides, so that repeats are judged against the nearest
        // spoken token; it stops at the ends of the list if there is none.
        auto left = j;
        while (left > 0 && isPurePunctuation(vocabulary, list[left].token)) --left;
        auto right = j + 1;
        while (right + 1 < list.size() && isPurePunctuation(vocabulary, list[right].token)) ++right;
        const auto& leftAnchor = list[left];
        const auto& rightAnchor = list[right];

        Tokens found;
        for (const auto& token : *decoded) {
            // The window also covers audio around the gap, whose tokens the list already has. For
            // a gap from 100 to 120, timestamps 101 to 118 are kept.
            if (gapStart < token.timestamp && token.timestamp < gapEnd - 1) found.push_back(token);
        }
        auto first = found.begin();
        auto last = found.end();
        if (spliceSafeTokenIds) {
            first = std::find_if(first, last, [&](const Token& token) { return spliceSafeTokenIds->contains(token.token); });
        }
        while (first != last && repeats(*first, leftAnchor).value_or(false)) ++first;
        while (first != last && repeats(*(last - 1), rightAnchor).value_or(false)) --last;
        if (spliceSafeTokenIds && !vocabulary.empty()) {
            // Removing repeats can leave a word's tail or a mark in front. After "Hello", a
            // decoded "hello", "," and "there" lose the repeat and then the comma, so the addition
            // begins at "there", provided that token is splice-safe.
            first = std::find_if(first, last, [&](const Token& token) {
                if (!spliceSafeTokenIds->contains(token.token)) return false;
                const auto* piece = pieceOf(vocabulary, token.token);
                return !piece || piece->empty() || startsWord(token);
            });
        }
        return {first, last};
    };

    Tokens result = tokens;
    // Gaps already tried, by start frame, across passes. If a gap from 100 to 200 gains tokens
    // covering 110 to 130, the next pass skips the gap still starting at 100 but may try the one
    // from 130.
    std::set<std::int64_t> attempted;
    std::int64_t attempts = 0;
    for (int pass = 0; pass < maxPasses; ++pass) {
        Tokens additions;
        // The list stays unchanged during a pass, so the positions and neighbours that recover
        // works with remain valid.
        const auto& list = result;
        for (std::size_t j = 0; j + 1 < list.size(); ++j) {
            if (attempts >= maxRepairedGaps) break;
            const auto gapStart = list[j].endFrame();
            const auto gapEnd = list[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const auto start = gapStart * frameSamples;
            const auto end = std::min(gapEnd * frameSamples, totalSamples);
            // Measuring loudness is the cheaper test, so it comes before any decoding. A gap
            // rejected here uses up no attempt.
            if (start >= end || speechLikeSeconds(start, end, speechRmsThreshold) < minimumSpeechSeconds) continue;

            // First a window that begins at the gap, then one centred on it with audio before it.
            // For frames 100 to 200 and a window of 187 frames, the second starts at frame 56. The
            // first to recover anything wins.
            for (const auto candidate : {start, (start + end) / 2 - windowSamples / 2}) {
                auto recovered = recover(list, j, gapStart, gapEnd, candidate);
                if (recovered.empty()) continue;
                logger.info("Seam-gap repair: recovered " + std::to_string(recovered.size()) + " tokens in " +
                            platform::foundation::formatFixed(static_cast<double>(gapStart) * frameSeconds, 2) +
                            "s\u2013" +
                            platform::foundation::formatFixed(static_cast<double>(gapEnd) * frameSeconds, 2) +
                            "s gap");
                additions.insert(additions.end(), recovered.begin(), recovered.end());
                break;
            }
            attempted.insert(gapStart);
            ++attempts;
        }
        // Without additions the list is the same as before, so another pass would find nothing new
        // to try.
        if (additions.empty()) break;
        result.insert(result.end(), additions.begin(), additions.end());
        // Stable, so at equal timestamps the tokens already in the list stay ahead of the added
        // ones.
        std::ranges::stable_sort(result, {}, &Token::timestamp);
    }
    return result;
}

}  // namespace sonavox
