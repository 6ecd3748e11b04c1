/*
 * Joins the transcripts of overlapping audio windows and transcribes single recordings. The piece
 * helpers group vocabulary pieces into words and reduce each word to a comparable core;
 * `reconcileFinalWindowSeam` uses them to decide whether the stream's last word or the window's
 * version of it survives. `transcribeChunk` finds that last word first, decodes the window from
 * just before it, settles the seam, and only then removes repeats of the earlier tokens. Tokens,
 * timestamps and confidences are parallel lists, so whatever leaves the front of one must leave
 * the others. `transcribeWithState` does no seam work itself: it decodes one window or hands
 * longer audio to the chunk path.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Transcription.hpp"

#include <algorithm>
#include <cstdlib>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using Pieces = std::span<const std::string>;

constexpr std::string_view marker = ASRConstants::sentencePieceWordBoundary;

// An empty piece is neither marker-led nor punctuation, so it counts as a word continuation.
bool isMarkerLed(std::string_view piece) { return piece.starts_with(marker) || piece.starts_with(' '); }

// Compares the whole text, so a connector that still carries its marker does not match;
// `startsWordPiece` strips the marker first.
bool isConnector(std::string_view text) { return text == "'" || text == "\u2019" || text == "-"; }

// A piece that continues the word before it.
bool isWordContinuation(std::string_view piece) { return !isMarkerLed(piece) && !isPunctuationPiece(piece); }

// The search resumes after the inserted text, so a replacement is never scanned again. `target`
// must not be empty: an empty one is found at every position and the loop would not end.
std::string replacingAll(std::string text, std::string_view target, std::string_view replacement) {
    for (auto position = text.find(target); position != std::string::npos;
         position = text.find(target, position + replacement.size())) {
        text.replace(position, target.size(), replacement);
    }
    return text;
}

bool isWhitespaceOrPunctuation(char32_t scalar) {
    return platform::foundation::isWhitespace(scalar) || platform::foundation::isPunctuation(scalar);
}

// Canonical equivalence lets a precomposed accented letter match the same letter written with a
// combining mark.
bool sameCore(std::string_view a, std::string_view b) { return platform::foundation::isCanonicallyEquivalent(a, b); }

// The bound is inclusive: with a tolerance of 10, frames 100 and 110 match and 100 and 111 do not.
bool withinTolerance(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return std::llabs(a - b) <= tolerance; }

// The caller's samples, read where they lie for the length of the call rather than copied.
class BorrowedSamples final : public AudioSampleSource {
public:
    // Stores only the view, so the caller's buffer must stay alive and unchanged for as long as
    // this object is read.
    explicit BorrowedSamples(std::span<const float> samples) : samples_(samples) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        detail::copySampleRange(samples_, destination, offset, count);
    }
    std::span<const float> samplesInMemory() const override { return samples_; }

private:
    std::span<const float> samples_;
};

}  // namespace

bool isPunctuationPiece(std::string_view piece) {
    if (piece.starts_with(marker)) piece.remove_prefix(marker.size());
    const auto trimmed = platform::foundation::trimmingWhitespace(piece);
    // `all_of` is true for an empty range, so without this check a lone marker would pass for
    // punctuation and could no longer start a word.
    if (trimmed.empty()) return false;
    return std::ranges::all_of(platform::foundation::unicodeScalars(trimmed), platform::foundation::isPunctuation);
}

bool startsWordPiece(Pieces pieces, std::size_t index) {
    const auto& piece = pieces[index];
    if (!isMarkerLed(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    const auto bare = platform::foundation::trimmingWhitespace(replacingAll(piece, marker, ""));
    // "▁-" followed by "5" starts a word, while "▁-" followed by "▁5" is a free-standing dash and
    // starts none.
    return isConnector(bare) && index + 1 < pieces.size() && isWordContinuation(pieces[index + 1]);
}

// Does not check that `start` begins a word, and returns at least `start + 1`, so callers that
// step to the result always advance. For "▁don", "'", "t", ",", "▁I" and start 0 it steps over the
// apostrophe and "t" together and stops at the comma, giving 3.
std::size_t wordExtent(Pieces pieces, std::size_t start) {
    auto end = start + 1;
    while (end < pieces.size()) {
        const auto& piece = pieces[end];
        if (isWordContinuation(piece)) {
            ++end;
        } else if (isMarkerLed(piece)) {
            return end;
        } else if (isConnector(piece) && end + 1 < pieces.size() && isWordContinuation(pieces[end + 1])) {
            // Both the connector and the piece after it have been examined, so the step of two
            // cannot pass the end of the list.
            end += 2;
        } else {
            return end;
        }
    }
    return end;
}

std::vector<PieceWord> words(Pieces pieces, std::span<const std::int64_t> timestamps, std::int64_t limit) {
    const auto bound = std::min<std::int64_t>({static_cast<std::int64_t>(pieces.size()), limit,
                                                static_cast<std::int64_t>(timestamps.size())});
    std::vector<PieceWord> found;
    // A negative `limit` has to be caught here, before the conversion to an unsigned count.
    if (bound <= 0) return found;
    const auto count = static_cast<std::size_t>(bound);
    for (std::size_t i = 0; i < count;) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        // `wordExtent` looks at the full list and may run past the bound, so its result is cut
        // here; a word that straddles the bound keeps only its leading pieces.
        const auto end = std::min(wordExtent(pieces, i), count);
        found.push_back({wordCore(pieces.subspan(i, end - i)), timestamps[i]});
        i = end;
    }
    return found;
}

std::vector<std::string> firstWordPieces(Pieces pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            const auto end = wordExtent(pieces, i);
            return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(end)};
        }
    }
    return {};
}

// Looks for the marker alone, not for `startsWordPiece`, so marker-led punctuation counts too. A
// hit at index 0 gives nothing, because the seam logic needs at least one token before the
// trailing word.
std::optional<std::size_t> trailingWordStartIndex(Pieces pieces) {
    for (auto i = pieces.size(); i > 0; --i) {
        if (isMarkerLed(pieces[i - 1])) {
            if (i - 1 > 0) return i - 1;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Makes spellings comparable across windows: "▁Don", "’", "t", "," becomes " Don’t," and ends as
// "don't". Pieces that hold only markers and punctuation give an empty core, which callers have to
// treat as no word.
std::string wordCore(Pieces pieces) {
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    joined = replacingAll(std::move(joined), marker, " ");
    joined = replacingAll(std::move(joined), "\u2019", "'");
    return platform::foundation::trimming(platform::foundation::lowercased(joined), isWhitespaceOrPunctuation);
}

// Works in passes over one cursor, `k`, the count of leading window tokens to drop: a word
// fragment, words the stream already holds, the window's copy of the trailing word, then tokens
// repeating kept ones. Between the second and third pass it decides whether the trailing word is
// replaced, since that fixes which tokens count as kept.
WindowSeamReconciliation reconcileFinalWindowSeam(const std::vector<std::int64_t>& previousTokens,
                                                  const std::vector<std::int64_t>& previousTimestamps,
                                                  std::int64_t trailingWordStart,
                                                  const std::vector<std::int64_t>& currentTokens,
                                                  const std::vector<std::int64_t>& currentTimestamps,
                                                  const std::vector<std::string>& currentPieces,
                                                  const std::vector<std::string>& previousPieces,
                                                  const std::vector<std::string>& suppressedPieces,
                                                  const std::vector<std::int64_t>& suppressedTimestamps,
                                                  std::int64_t jitterFrames, std::int64_t frameTolerance) {
    const auto& previous = previousTokens;
    const auto& previousFrames = previousTimestamps;
    const auto& current = currentTokens;
    const auto& currentFrames = currentTimestamps;
    const Pieces currentWords(currentPieces);
    const auto p = previous.size();
    const auto m = current.size();
    // These checks carry the indexing below: a start of at least 1 keeps `keep - 1` valid, and a
    // non-empty window lets the result of `max_element` be dereferenced.
    if (trailingWordStart < 1 || trailingWordStart >= static_cast<std::int64_t>(p) || previousFrames.size() != p ||
        currentFrames.size() != m || currentPieces.size() != m || m < 1 || previousPieces.size() != p) {
        return {};
    }
    const auto trailingStart = static_cast<std::size_t>(trailingWordStart);
    const auto seamFrame = previousFrames[trailingStart];
    // The latest frame at which a window word can still stand for the trailing word. If that
    // word's tokens lie at frames 100 and 104 and the jitter is 5, the seam is 100 and the limit
    // 109.
    const auto limit = previousFrames[p - 1] + jitterFrames;
    const bool allWithin = *std::ranges::max_element(currentFrames) <= limit;

    // The rest of a word the window caught in the middle.
    std::size_t k = 0;
    while (k < m) {
        const auto& piece = currentPieces[k];
        if (isMarkerLed(piece)) break;
        if (!isPunctuationPiece(piece)) {
            ++k;
        } else if (isConnector(piece) && k + 1 < m && isWordContinuation(currentPieces[k + 1])) {
            k += 2;
        } else {
            break;
        }
    }
    // Saved because `k` moves on, while the replacement decision still needs to know whether the
    // window opened inside a word.
    const auto fragmentEnd = k;

    // Passes over punctuation that trails the stream's words at or before the seam.
    const auto isEchoedPunctuation = [&](std::size_t index) {
        // Punctuation that starts a word, such as the dash of "▁-", "5", is excluded so that the
        // word is not broken.
        return isPunctuationPiece(currentPieces[index]) && !startsWordPiece(currentWords, index) &&
               currentFrames[index] <= seamFrame;
    };

    // Leading words that repeat the stream's words before its trailing word.
    const auto previousWords = words(previousPieces, previousFrames, trailingWordStart);
    while (k < m) {
        if (isEchoedPunctuation(k)) {
            ++k;
            continue;
        }
        if (!startsWordPiece(currentWords, k)) break;
        const auto end = wordExtent(currentWords, k);
        const auto core = wordCore(currentWords.subspan(k, end - k));
        // A word too far past the seam cannot be a repeat of earlier words, and an empty core
        // would compare equal to any other empty core.
        if (currentFrames[k] > seamFrame + jitterFrames || core.empty()) break;
        // Any earlier word close enough in time will do; the order of matches is not checked. The
        // trailing word is not among them, as `previousWords` stops before it.
        const bool repeated = std::ranges::any_of(previousWords, [&](const PieceWord& word) {
            return sameCore(word.core, core) && withinTolerance(word.frame, currentFrames[k], frameTolerance);
        });
        if (!repeated) break;
        k = end;
    }

    const auto trailingCore = wordCore(Pieces(previousPieces).subspan(trailingStart));
    // The first word at or after `k`; the core is empty when no word is left, which later keeps
    // the stream's trailing word.
    const auto firstCore = wordCore(firstWordPieces(currentWords.subspan(k)));
    std::optional<std::size_t> firstWordStart;
    for (auto index = k; index < m; ++index) {
        if (startsWordPiece(currentWords, index)) {
            firstWordStart = index;
            break;
        }
    }
    const bool inTime = firstWordStart && currentFrames[*firstWordStart] <= limit;
    const bool coresEqual = sameCore(firstCore, trailingCore);

    bool replacing;
    // The stream's word stays when the window holds nothing beyond the limit, when either side has
    // no word to compare, or when both agree.
    if (allWithin || firstCore.empty() || trailingCore.empty() || coresEqual) {
        replacing = false;
    } else if (platform::foundation::hasPrefix(firstCore, trailingCore) && inTime) {
        // A held "trans" gives way to the window's "transcription". Testing this before the
        // fragment case matters: a window that opens with a fragment at or after the seam would
        // otherwise keep the shorter word.
        replacing = true;
    } else if (fragmentEnd > 0 && currentFrames[0] >= seamFrame) {
        // The window opened inside a word at or after the seam, so its first full word is taken to
        // follow the trailing word rather than to correct it.
        replacing = false;
    } else {
        // A different word replaces the trailing one only if it starts by the limit; a later one
        // is simply the next word.
        replacing = inTime;
    }
    // The number of stream tokens that survive, at least 1 because `trailingStart` is.
    const auto keep = replacing ? trailingStart : p;
    const auto lastKept = previousFrames[keep - 1];

    // The window's own copy of a kept trailing word, unless the window decoded that word before
    // its emission threshold already: then the copy is a new occurrence.
    const auto suppressedHoldsTrailingWord = [&] {
        if (suppressedPieces.size() != suppressedTimestamps.size()) return false;
        const auto suppressedWords =
            words(suppressedPieces, suppressedTimestamps, static_cast<std::int64_t>(suppressedPieces.size()));
        return std::ranges::any_of(suppressedWords, [&](const PieceWord& word) {
            return sameCore(word.core, trailingCore) && withinTolerance(word.frame, seamFrame, frameTolerance);
        });
    };
    if (!replacing && coresEqual && firstWordStart &&
        withinTolerance(currentFrames[*firstWordStart], seamFrame, frameTolerance) && !suppressedHoldsTrailingWord()) {
        // Also skips whatever lies between `k` and that word.
        k = wordExtent(currentWords, *firstWordStart);
        // Punctuation after the copy is dropped only if the stream already ends in punctuation;
        // after a bare "hello" the window's full stop is new and is left in place by this step.
        if (isPunctuationPiece(previousPieces[p - 1])) {
            while (k < m && isPunctuationPiece(currentPieces[k]) && !startsWordPiece(currentWords, k)) ++k;
        }
    }

    // Tokens that repeat kept tokens, word by word.
    const auto matchesKeptToken = [&](std::size_t index) {
        for (std::size_t i = 0; i < keep; ++i) {
            if (previous[i] == current[index] && withinTolerance(previousFrames[i], currentFrames[index], frameTolerance)) {
                return true;
            }
        }
        return false;
    };
    while (k < m) {
        if (isEchoedPunctuation(k)) {
            ++k;
            continue;
        }
        if (currentFrames[k] > lastKept + jitterFrames) break;
        // A word goes only if each of its tokens repeats a kept one, so this pass never leaves
        // half a word behind. A piece that starts no word is judged alone.
        const auto end = startsWordPiece(currentWords, k) ? wordExtent(currentWords, k) : k + 1;
        bool repeated = true;
        for (auto u = k; u < end && repeated; ++u) repeated = matchesKeptToken(u);
        if (!repeated) break;
        k = end;
    }

    // With 10 stream tokens and the trailing word at index 8, a replacement reports 2 tokens to
    // drop from the stream.
    return {replacing ? static_cast<std::int64_t>(p - trailingStart) : 0, static_cast<std::int64_t>(k)};
}

namespace {

// Used both to start emission this many frames before the seam and as slack in the seam's time
// limits.
constexpr std::int64_t seamJitterFrames = 5;
// Held frames exist only for windows that are decoded afresh, so one tolerance serves every
// frame comparison.
constexpr std::int64_t seamFrameTolerance = 10;
constexpr std::int64_t maxExactOverlap = 12;

// A count beyond the size empties the list; it must not be negative.
template <typename T>
void dropFront(std::vector<T>& values, std::int64_t count) {
    values.erase(values.begin(), values.begin() + std::min(static_cast<std::ptrdiff_t>(count),
                                                           static_cast<std::ptrdiff_t>(values.size())));
}

// Turns window-relative frames into global ones, the scale on which the stream's timestamps are
// kept.
std::vector<std::int64_t> offsetFrames(const std::vector<std::int64_t>& frames, std::int64_t offset) {
    std::vector<std::int64_t> shifted;
    shifted.reserve(frames.size());
    for (const auto frame : frames) shifted.push_back(frame + offset);
    return shifted;
}

}  // namespace

// The returned timestamps stay relative to the window, without `globalFrameOffset`.
// `previousTokens` is not modified, so the caller has to remove the reported number of dropped
// tokens from the end of its own stream before appending the result.
AsrManager::TranscribedChunk AsrManager::transcribeChunk(
    std::span<const float> samples, TdtDecoderState& decoderState, const std::vector<std::int64_t>& previousTokens,
    const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps, std::int64_t globalFrameOffset,
    bool isLastChunk, std::optional<Language> language, std::stop_token stop) {
    auto [window, actualLength] = Pipeline::frameAlignedAudio(samples, previousTokens.empty());
    // The padding changes only the buffer; `actualLength` still tells the decoder how much of it
    // is audio.
    if (window.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        window.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
    }

    const auto vocabulary = this->vocabulary();
    const auto piecesOf = [&vocabulary](const std::vector<std::int64_t>& ids) {
        std::vector<std::string> pieces;
        pieces.reserve(ids.size());
        for (const auto id : ids) {
            const auto found = vocabulary->find(id);
            // An unknown id yields an empty piece instead of being skipped, which keeps pieces and
            // ids index-aligned; the seam reconciliation rejects lists of unequal length.
            pieces.push_back(found == vocabulary->end() ? std::string() : found->second);
        }
        return pieces;
    };

    // A stream's later windows are decoded afresh and emit from just before the stream's last word.
    std::optional<std::int64_t> emitAfter;
    std::optional<std::int64_t> initialTimeIndexOverride;
    std::optional<std::size_t> trailingWordStart;
    std::vector<std::string> previousPieces;
    if (!previousTokens.empty() && previousTokenTimestamps) {
        const auto& previousFrames = *previousTokenTimestamps;
        std::optional<std::int64_t> seamFrame;
        if (previousFrames.size() == previousTokens.size()) {
            previousPieces = piecesOf(previousTokens);
            trailingWordStart = trailingWordStartIndex(previousPieces);
            if (trailingWordStart) seamFrame = previousFrames[*trailingWordStart];
        }
        // Without a usable trailing word the latest known frame serves as the seam. Emission is
        // still limited then, but the reconciliation below is skipped.
        if (!seamFrame) seamFrame = previousFrames.empty() ? 0 : *std::ranges::max_element(previousFrames);
        // Brings the seam onto the window's own scale: seam 120 and offset 100 give 15, while seam
        // 102 would give -3 and is raised to 0.
        emitAfter = std::max<std::int64_t>(0, *seamFrame - globalFrameOffset - seamJitterFrames);
        // Overwrites the caller's state, discarding what it carried from the previous window. When
        // no earlier tokens or timestamps are given, decoding continues from the state as passed
        // in.
        decoderState = TdtDecoderState::make(decoderLayerCount());
        initialTimeIndexOverride = 0;
    }

    const TdtDecodingOptions options{.isLastChunk = isLastChunk,
                                     .language = language,
                                     .emitTokensAfterGlobalFrame = emitAfter,
                                     .initialTimeIndexOverride = initialTimeIndexOverride};
    auto [hypothesis, encoderSequenceLength] = Pipeline::executeMLInferenceWithTimings(
        *this, window, {.originalLength = actualLength}, decoderState, options, std::move(stop));
    // Only these three lists are moved out; the suppressed tokens and timestamps are still read
    // from `hypothesis` below.
    auto tokens = std::move(hypothesis.ySequence);
    auto timestamps = std::move(hypothesis.timestamps);
    auto confidences = std::move(hypothesis.tokenConfidences);

    std::span<const std::int64_t> compared(previousTokens);
    std::optional<std::vector<std::int64_t>> comparedFrames = previousTokenTimestamps;
    std::int64_t droppedPrevious = 0;
    if (emitAfter && trailingWordStart) {
        const auto [droppedTrailing, droppedCurrent] = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, static_cast<std::int64_t>(*trailingWordStart), tokens,
            offsetFrames(timestamps, globalFrameOffset), piecesOf(tokens), previousPieces,
            piecesOf(hypothesis.suppressedTokens), offsetFrames(hypothesis.suppressedTimestamps, globalFrameOffset),
            seamJitterFrames, seamFrameTolerance);
        dropFront(tokens, droppedCurrent);
        dropFront(timestamps, droppedCurrent);
        dropFront(confidences, droppedCurrent);
        // The trailing word is settled: only the words before it are compared.
        compared = compared.first(*trailingWordStart);
        // Shortened along with `compared`, because the duplicate removal ignores timestamps that
        // do not match their ids one to one.
        comparedFrames->resize(*trailingWordStart);
        if (droppedTrailing > 0 || droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(droppedTrailing) + " trailing previous token(s), " +
                          std::to_string(droppedCurrent) + " leading current token(s)");
        }
        droppedPrevious = droppedTrailing;
    }

    if (!compared.empty() && !tokens.empty()) {
        std::optional<std::vector<std::int64_t>> currentFrames;
        // Shifted after the seam's tokens were dropped, so the frames match the remaining ids and
        // share the global scale of `comparedFrames`. Without earlier timestamps, tokens are
        // matched by id alone.
        if (comparedFrames) currentFrames = offsetFrames(timestamps, globalFrameOffset);
        auto [deduped, removed] = removeDuplicateTokenSequence(
            {compared.begin(), compared.end()}, tokens, maxExactOverlap, comparedFrames, currentFrames,
            seamFrameTolerance, punctuationTokenIds(),
            config_.tdtConfig().boundarySearchFrames);
        tokens = std::move(deduped);
        dropFront(timestamps, removed);
        dropFront(confidences, removed);
    }

    return {std::move(tokens), std::move(timestamps), std::move(confidences), encoderSequenceLength, droppedPrevious};
}

// Throws before any decoding when the models are unavailable or the audio is too short. The
// reported processing time covers preparation and inference, but not the building of text and
// timings on the single-window path.
ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate())) throw ASRError::invalidAudioData();
    const auto startTime = Clock::now();

    // Audio of exactly the maximum length still takes the single-window path. `decoderState` is
    // not handed to the chunk path.
    if (count > ASRConstants::maxModelSamples) {
        const ChunkProcessor processor{.sampleSource = std::make_shared<BorrowedSamples>(samples), .totalSamples = count};
        return transcribeInChunks(processor, startTime, language, std::move(stop));
    }

    // A full window goes in as it is (it never takes frame alignment); a shorter one is
    // zero-padded to the window's length.
    std::span<const float> window = samples;
    std::int64_t actualLength = count;
    std::vector<float> padded;
    if (count < ASRConstants::maxModelSamples) {
        auto aligned = Pipeline::frameAlignedAudio(samples, true);
        actualLength = aligned.frameAlignedLength;
        padded = std::move(aligned.samples);
        padded.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
        // Has to follow the resize, which may move the buffer and leave an earlier view dangling.
        window = padded;
    }
    const auto [hypothesis, encoderSequenceLength] = Pipeline::executeMLInferenceWithTimings(
        *this, window, {.originalLength = actualLength}, decoderState, {.isLastChunk = true, .language = language},
        std::move(stop));
    const std::chrono::duration<double> processingTime = Clock::now() - startTime;

    ASRResult result;
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    // Text of nothing but whitespace counts as empty and so gets the lowest confidence.
    result.confidence =
        calculateConfidence(static_cast<std::int64_t>(hypothesis.ySequence.size()),
                            platform::foundation::trimmingWhitespaceAndNewlines(result.text).empty(),
                            hypothesis.tokenConfidences);
    // Uses the caller's sample count, so neither alignment nor padding alters the duration: 40000
    // samples at 16000 per second are 2.5 seconds.
    result.duration = static_cast<double>(count) / static_cast<double>(config_.sampleRate());
    result.processingTime = processingTime.count();
    return result;
}

}  // namespace sonavox
