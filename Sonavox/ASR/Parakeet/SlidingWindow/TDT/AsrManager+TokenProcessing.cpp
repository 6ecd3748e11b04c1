/*
 * Turns decoded token ids into timed pieces of text, rates a result's confidence, and removes
 * tokens that a window repeats from the one before. The work is done by free functions that take
 * the vocabulary or logger as arguments; the `AsrManager` methods at the end only supply the
 * manager's own. Frame numbers become seconds only when timings are built, while duplicate removal
 * compares ids and raw frames. Parallel lists are expected to have equal lengths, and each
 * function has its own fallback when they do not.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+TokenProcessing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// Gathers one token's values from the parallel lists, so that sorting by timestamp keeps them
// together.
struct Entry {
    std::int64_t tokenId;
    std::int64_t timestamp;
    float confidence;
    std::int64_t duration;
};

// Frames by which a token is taken to be reported late. The environment is read on each call, and
// an unset or unparsable value gives 1. No range is enforced; a negative value moves starts later.
std::int64_t emissionDelayFrames() {
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!value) return 1;
    return platform::foundation::parseInteger(value).value_or(1);
}

// Seconds at which a token emitted at `timestamp` starts. Counted in doubles, so that no delay
// read from the environment can overflow the frame arithmetic.
double startSeconds(std::int64_t timestamp, std::int64_t delay) {
    // With a delay of 1, timestamp 5 starts at frame 4. Timestamps 0 and 1 both start at 0,
    // because the clamp rules out negative times.
    return std::max(static_cast<double>(timestamp) - static_cast<double>(delay), 0.0) *
           ASRConstants::secondsPerEncoderFrame;
}

std::string tokenText(const std::unordered_map<std::int64_t, std::string>& vocabulary, std::int64_t id) {
    const auto found = vocabulary.find(id);
    // An id missing from the vocabulary still gets a visible text, such as "token_7".
    return found == vocabulary.end() ? "token_" + std::to_string(id) : normalizedTimingToken(found->second);
}

struct TimedToken {
    std::int64_t id;
    std::int64_t timestamp;  // -1 when the token has no frame
};

std::vector<TimedToken> timedTokens(std::span<const std::int64_t> ids, std::span<const std::int64_t> timestamps) {
    // Lists of different lengths cannot be matched up, so then no token gets a frame and
    // comparison falls back to ids alone.
    const bool paired = timestamps.size() == ids.size();
    std::vector<TimedToken> tokens;
    tokens.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], paired ? timestamps[i] : -1});
    return tokens;
}

}  // namespace

std::string normalizedTimingToken(std::string_view piece) {
    const auto marker = ASRConstants::sentencePieceWordBoundary;
    std::string text(piece);
    // The search resumes after the inserted space, so each marker is replaced once and the text is
    // edited in place.
    for (auto position = text.find(marker); position != std::string::npos; position = text.find(marker, position + 1)) {
        text.replace(position, marker.size(), " ");
    }
    return text;
}

std::vector<TokenTiming> createTokenTimings(const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                            const std::vector<std::int64_t>& tokenIds,
                                            const std::vector<std::int64_t>& timestamps,
                                            const std::vector<float>& confidences,
                                            const std::vector<std::int64_t>& tokenDurations) {
    // Without one timestamp and one confidence per token, no timings are made at all. Durations
    // are treated more leniently below.
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
    const bool durationsGiven = !tokenDurations.empty();
    // A short duration list cuts the result: 5 tokens with 3 durations give 3 timings.
    const auto count = durationsGiven ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], durationsGiven ? tokenDurations[i] : 0});
    }
    // The end times below look at the next entry, so time order is required. A stable sort keeps
    // tokens of the same frame in decoding order.
    std::ranges::stable_sort(entries, {}, &Entry::timestamp);

    const auto delay = emissionDelayFrames();
    const double frame = ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const double start = startSeconds(entry.timestamp, delay);
        // One frame is the default and the minimum length. A positive duration sets the end;
        // otherwise the token lasts until the next one starts. Timestamps 10 and 14 with delay 1
        // and no durations give frames 9 to 13 and 13 to 14. Two tokens on the same frame each
        // keep a full frame and therefore overlap.
        double end = start + frame;
        if (durationsGiven && entry.duration > 0) {
            end = start + std::max(static_cast<double>(entry.duration) * frame, frame);
        } else if (i + 1 < entries.size()) {
            end = std::max(startSeconds(entries[i + 1].timestamp, delay), start + frame);
        }
        end = std::max(end, start + 0.001);
        timings.push_back({tokenText(vocabulary, entry.tokenId), entry.tokenId, start, end, entry.confidence});
    }
    return timings;
}

float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences,
                          const AppLogger& logger) {
    if (isEmpty) return 0.1f;
    // Also covers a count of 0, so the division below never sees one.
    if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (const float confidence : tokenConfidences) sum += confidence;
    const float mean = sum / static_cast<float>(tokenCount);
    // Needs its own test, because a NaN would pass through the `min` and `max` below: every
    // comparison with it is false.
    if (std::isnan(mean)) return ASRConstants::maxConfidence;
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

// Tries three things in order: drop one repeated punctuation mark, cut an overlap at the seam,
// then look for a repeated run slightly further in. Returns the tokens kept and how many were
// taken from the front of `current`.
DeduplicatedTokens removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                const std::optional<std::vector<std::int64_t>>& previousTimestamps,
                                                const std::optional<std::vector<std::int64_t>>& currentTimestamps,
                                                std::int64_t frameTolerance,
                                                const std::optional<std::unordered_set<std::int64_t>>& punctuationTokens,
                                                std::int64_t boundarySearchFrames, const AppLogger& logger) {
    if (previous.empty() || current.empty()) return {current, 0};

    std::span<const std::int64_t> remaining(current);
    std::span<const std::int64_t> remainingTimestamps;
    if (currentTimestamps) remainingTimestamps = *currentTimestamps;
    std::int64_t removed = 0;
    // Compares ids only, not frames. With punctuation id 2, previous [5, 9, 2] and current [2, 7]
    // leave [7] with 1 removed, and matching continues on what remains.
    if (punctuationTokens && previous.back() == current.front() && punctuationTokens->contains(current.front())) {
        remaining = remaining.subspan(1);
        // Ids and frames must lose the same element, or `timedTokens` would find unequal lengths
        // and discard the frames.
        if (!remainingTimestamps.empty()) remainingTimestamps = remainingTimestamps.subspan(1);
        removed = 1;
    }

    std::span<const std::int64_t> previousFrames;
    if (previousTimestamps) previousFrames = *previousTimestamps;
    const auto timedPrevious = timedTokens(previous, previousFrames);
    const auto timedCurrent = timedTokens(remaining, remainingTimestamps);
    const auto matches = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        // A missing frame on either side matches any frame. With a tolerance of 3, equal ids at
        // frames 100 and 103 match, while 100 and 104 do not.
        return a.id == b.id && (a.timestamp < 0 || b.timestamp < 0 || std::llabs(a.timestamp - b.timestamp) <= frameTolerance);
    };
    const auto dropping = [&](std::int64_t count) {
        // `count` is relative to what the punctuation step left, so its removal is added to the
        // total.
        return DeduplicatedTokens{std::vector<std::int64_t>(remaining.begin() + count, remaining.end()), removed + count};
    };

    // Goes first because it discards nothing but the matched tokens. Previous [1, 2, 3, 4] and
    // current [3, 4, 5] leave [5] with 2 removed.
    if (const auto match = SequenceMatcher::findSuffixPrefixMatch(timedPrevious, timedCurrent, maxOverlap, matches)) {
        logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        return dropping(match->length);
    }
    // Limits the run to search for to 15 tokens, or fewer when `previous` is shorter.
    const auto maxSearchLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), 15);
    if (const auto match = SequenceMatcher::findBoundedSubstringMatch(timedPrevious, timedCurrent, maxSearchLength,
                                                                     boundarySearchFrames, matches)) {
        logger.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                     " at currStart=" + std::to_string(match->rightStartIndex) +
                     " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        // Tokens in front of the match are dropped along with it: a match of length 3 starting at
        // index 2 removes 5 tokens.
        return dropping(match->rightStartIndex + match->length);
    }
    return {std::vector<std::int64_t>(remaining.begin(), remaining.end()), removed};
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
    // The `sonavox::` prefix is needed here and in the two methods below: inside the class the
    // plain name finds the member, which hides the free function.
    return sonavox::createTokenTimings(*vocabulary(), tokenIds, timestamps, confidences, tokenDurations);
}

float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
    return sonavox::calculateConfidence(tokenCount, isEmpty, tokenConfidences, logger_);
}

DeduplicatedTokens AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
    const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
    const std::optional<std::unordered_set<std::int64_t>>& punctuationTokens, std::int64_t boundarySearchFrames) const {
    return sonavox::removeDuplicateTokenSequence(previous, current, maxOverlap, previousTimestamps, currentTimestamps,
                                                 frameTolerance, punctuationTokens, boundarySearchFrames, logger_);
}

}  // namespace sonavox
