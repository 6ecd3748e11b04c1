// One window of the sliding-window manager: decoding with the stream's token history, taking back
// re-decoded tokens, rescoring, confirmation and the update.
#include <chrono>
#include <cstdio>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

// Splits on single spaces only, so tabs and line breaks stay inside a piece. Runs of spaces give
// no empty pieces: "a  b" yields "a" at start 0, nothing at start 2 and "b" at start 3. Without a
// further space `end` becomes the text size, and the next start lies past it, which ends the loop;
// an empty text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool isPunctuationOrWhitespace(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isWhitespace(scalar);
}

// Comparison form of a word: "Jon," and "jon" both become "jon". A piece of punctuation alone
// becomes empty. The result is compared, never shown.
std::string normalized(const std::string& word) {
    return platform::foundation::trimming(platform::foundation::lowercased(word), isPunctuationOrWhitespace);
}

// Needs a space before the word, so "go on" ends with "on" but "moon" does not. A text equal to
// the word gives false; `takeBack` tests for that case itself.
bool endsWithWord(const std::string& text, const std::string& word) {
    return text.size() > word.size() && text.compare(text.size() - word.size(), word.size(), word) == 0 &&
           text[text.size() - word.size() - 1] == ' ';
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// Takes `mutex_` in short stretches (snapshot, commit, append, publish), so the transcript getters
// are not held up by decoding or rescoring. The stretches fit together only while windows run one
// at a time: the history read at the start must still be the one extended later.
void SlidingWindowAsrManager::processWindow(std::span<const float> samples, std::int64_t windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<AsrManager> engine;
    std::optional<TdtDecoderState> state;
    std::vector<std::int64_t> previousTokens, previousTimestamps;
    {
        std::lock_guard lock(mutex_);
        // A window that arrives without decoder state or recogniser is skipped and counts neither
        // as processed nor as failed.
        if (!decoderState_) {
            logger_.error("Decoder state not initialized");
            return;
        }
        if (!asrManager_) return;
        engine = asrManager_;
        // Decoding works on this local state. It is written back only after success, so a
        // cancelled window does not replace the stored one.
        state.emplace(TdtDecoderState::from(*decoderState_));
        previousTokens = accumulatedTokens_;
        previousTimestamps = accumulatedTokenTimestamps_;
    }

    AsrManager::TranscribedChunk chunk;
    try {
        // The division is integral: a start of 32,000 samples passes 25, and so does 32,639.
        chunk = engine->transcribeChunk(samples, *state, previousTokens, previousTimestamps,
                                        windowStartSample / 1280, isLastChunk, config_.language, stop);
    } catch (const platform::concurrency::CancellationError&) {
        return;
    } catch (...) {
        // An error that surfaces after a stop request is treated as cancellation: no failure is
        // counted and no recovery starts.
        if (stop.stop_requested()) return;
        const auto error = SlidingWindowAsrError::modelProcessingFailed(std::current_exception());
        {
            std::lock_guard lock(mutex_);
            ++failedWindowCount_;
            lastWindowError_ = error;
            logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                          "): " + error.errorDescription());
        }
        // Runs after the lock's scope has ended, since `mutex_` is not recursive and recovery must
        // be free to take it.
        attemptErrorRecovery(std::make_exception_ptr(error));
        return;
    }

    std::shared_ptr<VocabularyBoostingSession> boosting;
    {
        std::lock_guard lock(mutex_);
        // Commits the state and copies the session pointer together. The copy keeps the session
        // alive for this window even if another one is installed meanwhile.
        decoderState_ = std::move(state);
        boosting = vocabularyBoosting_;
    }
    // Must come before the new tokens and text are added, because it cuts from the end of the
    // history and of the transcripts; afterwards it would remove this window's own output.
    takeBack(chunk.droppedPreviousTokens, *engine);

    const auto globalFrames = applyGlobalFrameOffset(chunk.timestamps, windowStartSample);
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string text = engine->convertTokensToText(chunk.tokens);
    auto timings = engine->createTokenTimings(chunk.tokens, globalFrames, chunk.confidences, {});
    const float confidence = engine->calculateConfidence(
        static_cast<std::int64_t>(chunk.tokens.size()),
        platform::foundation::trimmingWhitespaceAndNewlines(text).empty(), chunk.confidences);

    bool shouldConfirm;
    double received;
    {
        std::lock_guard lock(mutex_);
        accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
        // Keeps the timestamps in step with the tokens: with 5 tokens and 3 frames, 3 frames are
        // copied and two -1 entries fill the gap. Frames beyond the token count are left out.
        const std::size_t known = std::min(globalFrames.size(), chunk.tokens.size());
        accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), globalFrames.begin(),
                                           globalFrames.begin() + static_cast<std::ptrdiff_t>(known));
        accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), chunk.tokens.size() - known, -1);
        ++processedChunks_;
        logger_.debug("Window " + std::to_string(processedChunks_) + ": '" + text + "' (" + fixed(processingTime, 3) + "s)");
        received = receivedSeconds();
        // Both limits are inclusive. The decision rests on the decoder's confidence, before any
        // rescoring, and also selects the branch in `updateTranscriptionState`.
        shouldConfirm = received >= config_.minContextForConfirmation &&
                        static_cast<double>(confidence) >= config_.confirmationThreshold;
    }

    std::string finalText = text;
    // Stays empty without a boosting session. With one, a rescoring that returns nothing gives an
    // empty list instead, so a receiver can tell the two apart.
    std::optional<std::vector<std::string>> detectedTerms;
    std::optional<std::vector<std::string>> appliedTerms;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    if (boosting) {
        // Rescoring gets window-relative frames because `samples` holds just this window; the
        // global timings made above go into the update.
        const auto windowTimings = engine->createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences, {});
        const auto output = boosting->rescore(text, windowTimings, samples, stop);
        detectedTerms = output ? output->detectedTerms : std::vector<std::string>{};
        if (output) {
            finalText = output->text;
            std::vector<std::string> replacementWords;
            for (const auto& replacement : output->replacements) {
                if (!replacement.shouldReplace) continue;
                applied.push_back(replacement);
                if (replacement.replacementWord) replacementWords.push_back(*replacement.replacementWord);
            }
            if (!replacementWords.empty()) appliedTerms = std::move(replacementWords);
        }
    }

    updateTranscriptionState(finalText, confidence, shouldConfirm, received);
    SlidingWindowTranscriptionUpdate update{finalText, shouldConfirm, confidence, std::chrono::system_clock::now(),
                                            chunk.tokens, std::move(timings), std::move(detectedTerms),
                                            std::move(appliedTerms)};
    std::lock_guard lock(mutex_);
    // Remembered for the next window's `takeBack`. The token history keeps the raw tokens, so
    // after a replacement their text may no longer match what the transcript shows.
    lastWindowRenderedLastWord_ = renderedLastWord(text, finalText, applied);
    if (updateContinuation_) updateContinuation_->yield(std::move(update));
}

// Removes the last `droppedCount` tokens, which the new window has decoded again, and then their
// text from the transcript.
void SlidingWindowAsrManager::takeBack(std::int64_t droppedCount, const AsrManager& engine) {
    std::vector<std::int64_t> removed;
    std::optional<std::string> renderedWord;
    {
        std::lock_guard lock(mutex_);
        const auto count = static_cast<std::int64_t>(accumulatedTokens_.size());
        // At least one token must remain: with 10 tokens a count of 2 leaves 8, while a count of
        // 10 changes nothing.
        if (droppedCount <= 0 || droppedCount >= count) return;
        removed.assign(accumulatedTokens_.end() - droppedCount, accumulatedTokens_.end());
        accumulatedTokens_.resize(static_cast<std::size_t>(count - droppedCount));
        // The cap keeps the unsigned subtraction below from wrapping if there are fewer timestamps
        // than dropped tokens.
        const auto timestamps = std::min<std::size_t>(static_cast<std::size_t>(droppedCount), accumulatedTokenTimestamps_.size());
        accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - timestamps);
        renderedWord = lastWindowRenderedLastWord_;
    }
    const std::string droppedText = engine.convertTokensToText(removed);
    if (droppedText.empty()) return;
    // The raw text is tried first, then the word as the last window rendered it, which covers a
    // word changed by rescoring.
    std::vector<std::string> candidates{droppedText};
    if (renderedWord) candidates.push_back(*renderedWord);
    std::lock_guard lock(mutex_);
    for (const auto& candidate : candidates) {
        // The volatile text is tried first because the newest window's text sits there. The first
        // match ends the search, so at most one candidate is cut from one transcript.
        for (std::string* transcript : {&volatileTranscript_, &confirmedTranscript_}) {
            if (*transcript == candidate) {
                transcript->clear();
                return;
            }
            if (endsWithWord(*transcript, candidate)) {
                // The extra 1 removes the separating space: "turn it of" without "of" goes from 10
                // to 7 characters, "turn it".
                transcript->resize(transcript->size() - candidate.size() - 1);
                return;
            }
        }
    }
}

// A confirming window confirms the text before it, not its own. With volatile "b" and new text
// "c", "b" joins the confirmed transcript and "c" becomes volatile; without confirmation "c" is
// appended to "b". The newest text therefore stays volatile until a later window confirms.
void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm,
                                                       double received) {
    std::lock_guard lock(mutex_);
    if (shouldConfirm) {
        if (!volatileTranscript_.empty()) confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + platform::foundation::description(confidence) + ", " + fixed(received, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
        return;
    }
    volatileTranscript_ = appendingVolatile(volatileTranscript_, text);
    // Enough context here means that confidence was what failed, since `shouldConfirm` needs both.
    const std::string reason = received >= config_.minContextForConfirmation
                                   ? "low confidence"
                                   : "insufficient context (" + fixed(received, 1) + "s)";
    logger_.debug("VOLATILE (" + platform::foundation::description(confidence) + "): " + reason +
                  " - updated volatile '" + text + "'");
}

// Empty raw text gives no word, even if the rendered text has some. For raw "call jon." and a
// replacement of "Jon" by "John", both sides normalise to "jon" and the result is "John".
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(
    const std::string& rawText, const std::string& renderedText,
    const std::vector<VocabularyRescorer::RescoringResult>& replacements) {
    const auto rawWords = words(rawText);
    if (rawWords.empty()) return std::nullopt;
    const std::string last = normalized(rawWords.back());
    // Searches from the back, so the latest replacement of a repeated word wins. If that one
    // carries no new word, the search stops and the rendered text decides.
    for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
        if (!replacement->shouldReplace || normalized(replacement->originalWord) != last) continue;
        if (replacement->replacementWord && !replacement->replacementWord->empty()) return replacement->replacementWord;
        break;
    }
    const auto renderedWords = words(renderedText);
    if (renderedWords.empty()) return std::nullopt;
    return renderedWords.back();
}

}  // namespace sonavox
