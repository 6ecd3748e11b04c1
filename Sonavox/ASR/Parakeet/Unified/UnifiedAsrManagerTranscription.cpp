// The offline unified transcription: windows of about 15 s, merged at their seams.
#include <algorithm>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncodedWindow.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Runs without taking `serializer_` itself, unlike `transcribeWithTimings`, so a caller must
// already hold the turn: the windows share the one stateful `rnntDecoder_`. The local tokenizer
// pointer keeps that tokenizer alive for the whole call, even if the member is replaced once the
// lock is released.
std::string UnifiedAsrManager::transcribeSamples(std::span<const float> samples) {
    std::shared_ptr<const Tokenizer> tokenizer;
    {
        std::lock_guard lock(mutex_);
        tokenizer = tokenizer_;
    }
    if (!tokenizer) throw ASRError::notInitialized();
    const auto merged = decodedTokens(samples, *tokenizer);
    std::vector<std::int64_t> ids;
    ids.reserve(merged.size());
    for (const auto& token : merged) ids.push_back(token.token);
    return rescoreIfConfigured(tokenizer->decode(ids), merged, samples);
}

// The whole call is one serialised operation, while `mutex_` is held only to copy pointers, so
// state queries do not wait for the models. Rescoring replaces only the text; the returned timings
// remain those of the decoded tokens.
UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    return serializer_.run([&] {
        std::shared_ptr<const Tokenizer> tokenizer;
        std::shared_ptr<VocabularyBoostingSession> boosting;
        {
            std::lock_guard lock(mutex_);
            tokenizer = tokenizer_;
            boosting = vocabularyBoosting_;
        }
        if (!tokenizer) throw ASRError::notInitialized();
        const auto merged = decodedTokens(samples, *tokenizer);
        std::vector<std::int64_t> ids;
        for (const auto& token : merged) ids.push_back(token.token);
        std::string text = tokenizer->decode(ids);
        const double rate = static_cast<double>(config_.sampleRate);
        // Seconds per frame is frame samples over sample rate: 1280 samples at 16000 Hz give 0.08
        // s.
        auto timings = tokenTimings(merged, static_cast<double>(config_.frameSamples) / rate, tokenizer->vocabulary(),
                                    static_cast<double>(samples.size()) / rate);
        if (boosting) {
            if (const auto output = boosting->rescore(text, timings, samples)) text = output->text;
        }
        return TranscriptionWithTimings{std::move(text), std::move(timings)};
    });
}

// Decodes the windows in ascending order and folds each into the merged list, then orders the
// tokens and removes words doubled at seams. Empty input has no window starts, so no model runs
// and the merged list stays empty.
std::vector<ChunkProcessor::Token> UnifiedAsrManager::decodedTokens(std::span<const float> samples,
                                                                     const Tokenizer& tokenizer) {
    const auto total = static_cast<std::int64_t>(samples.size());
    const ChunkProcessor processor{nullptr, total};
    const auto& vocabulary = tokenizer.vocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    // Has to equal the window length the layout uses for its starts, or neighbouring windows would
    // no longer share the planned overlap. Dividing first cuts to whole frames: at 16000 Hz with
    // 1280-sample frames, 187 frames or 239360 samples.
    const std::int64_t span = (15 * config_.sampleRate / config_.frameSamples) * config_.frameSamples;
    std::vector<std::vector<ChunkProcessor::Token>> windows;
    std::vector<ChunkProcessor::Token> merged;
    for (const auto start : layout_.chunkStarts(total)) {
        windows.push_back(transcribeWindow(samples, start, std::min(total, start + span)));
        // While nothing has been decoded yet, as after leading silence, there is no seam to align
        // and the window is taken as it is. `windows` keeps the unmerged lists for the final
        // collapse.
        merged = merged.empty() ? windows.back() : processor.mergeChunks(merged, windows.back(), spliceSafe, caseVariants);
    }
    // One frame can emit several tokens with the same timestamp; a stable sort keeps those in
    // their merged order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, windows, vocabulary);
}

// Copies the encoder and extractor under the lock but uses `rnntDecoder_` after releasing it, so
// calls must not overlap.
std::vector<ChunkProcessor::Token> UnifiedAsrManager::transcribeWindow(std::span<const float> samples,
                                                                        std::int64_t chunkStart, std::int64_t chunkEnd) {
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::optional<UnifiedMelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
        encoder = encoder_;
        extractor = melExtractor_;
    }
    const auto [encoded, frames] =
        UnifiedEncodedWindow::encode(*encoder, *extractor, samples.subspan(chunkStart, chunkEnd - chunkStart));
    // Each window decodes its overlap afresh, so state left by the previous window must not carry
    // over.
    rnntDecoder_->reset();
    std::vector<ChunkProcessor::Token> tokens;
    // The division is exact because starts are multiples of the frame length. A window starting at
    // sample 207360 with 1280-sample frames has offset 162, so its frame 10 is reported as 172.
    for (const auto& emission : rnntDecoder_->decode(*encoded, 0, frames, chunkStart / config_.frameSamples)) {
        tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    }
    return tokens;
}

// Returns the text unchanged when no boosting session is set or the session gives no result;
// timings are computed only when there is a session to use them.
std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text,
                                                   const std::vector<ChunkProcessor::Token>& merged,
                                                   std::span<const float> samples) {
    std::shared_ptr<VocabularyBoostingSession> boosting;
    std::shared_ptr<const Tokenizer> tokenizer;
    {
        std::lock_guard lock(mutex_);
        boosting = vocabularyBoosting_;
        tokenizer = tokenizer_;
    }
    if (!boosting || !tokenizer) return text;
    const double rate = static_cast<double>(config_.sampleRate);
    const auto timings = tokenTimings(merged, static_cast<double>(config_.frameSamples) / rate, tokenizer->vocabulary(),
                                      static_cast<double>(samples.size()) / rate);
    const auto output = boosting->rescore(text, timings, samples);
    return output ? output->text : text;
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<ChunkProcessor::Token>& tokens,
                                                         double secondsPerFrame,
                                                         const ChunkProcessor::Vocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto piece = vocabulary.find(token.token);
        // Skipping comes before the trimming below, so an id without a piece does not shorten the
        // token before it.
        if (piece == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        // With 0.08 s frames, tokens at frames 10, 10 and 12 become 0.80–0.80, 0.80–0.88 and
        // 0.96–1.04. The `max` stops an out-of-order token from giving its predecessor a negative
        // length.
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(start, timings.back().startTime);
        }
        timings.push_back({Tokenizer::spaced(piece->second), token.token, start, start + secondsPerFrame, token.confidence});
    }
    // The last token has no successor to cut it, and its full frame may run past the audio: an end
    // of 1.04 s in a 1.0 s clip becomes 1.0 s.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

}  // namespace sonavox
