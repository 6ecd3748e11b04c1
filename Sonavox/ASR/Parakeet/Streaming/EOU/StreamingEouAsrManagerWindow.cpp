// One window of the end-of-utterance engine: mel features, the cache-aware encoder, the
// transducer decoder, the transcript, and the end-of-utterance debounce.
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Copies the encoder and cache pointers under mutex_, predicts and decodes without the lock so
// that appendAudio and the queries need not wait, then locks again to commit caches, tokens and
// times together. Throws notInitialized when the encoder, a cache or the decoder is absent. A
// missing tokenizer is accepted: ids and times are still kept, but no raw pieces are stored and no
// callback runs.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> window) {
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    Caches caches;
    {
        std::lock_guard lock(mutex_);
        if (!streamingEncoder_ || !caches_ || !caches_->preCache || !caches_->channel || !caches_->time ||
            !caches_->length || !rnntDecoder_)
            throw ASRError::notInitialized();
        encoder = streamingEncoder_;
        caches = *caches_;
    }

    const auto features = melProcessor_.computeFlat(window, 0);
    auto signal = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, features.numFrames},
                                                 MLMultiArrayDataType::float32);
    signal->writeFloats(0, features.mel);
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // numFrames sizes the tensor, while melLength travels separately as the audio_length input.
    length->set(0, features.melLength);
    if (debugFeatures_) {
        std::lock_guard lock(mutex_);
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());
    }

    const auto output = encoder->prediction(MLDictionaryFeatureProvider({{"audio_signal", signal},
                                                                         {"audio_length", length},
                                                                         {"pre_cache", caches.preCache},
                                                                         {"cache_last_channel", caches.channel},
                                                                         {"cache_last_time", caches.time},
                                                                         {"cache_last_channel_len", caches.length}}));
    // Starts from the old pointers, so a cache the encoder does not return keeps its previous
    // array. caches_ itself changes only after decoding has succeeded.
    Caches advanced = caches;
    for (const auto& [name, field] : {std::pair{"new_pre_cache", &advanced.preCache},
                                      {"new_cache_last_channel", &advanced.channel},
                                      {"new_cache_last_time", &advanced.time},
                                      {"new_cache_last_channel_len", &advanced.length}}) {
        if (auto array = output->multiArray(name)) *field = std::move(array);
    }
    // A window that fails from here on leaves caches and decoder state as before it, so that
    // decoding it again is exact.
    const auto encoded = output->multiArray("encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    const auto decoderState = rnntDecoder_->state();
    RnntDecoder::DecodeResult result;
    try {
        result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));
    } catch (...) {
        rnntDecoder_->restore(decoderState);
        throw;
    }

    Callback partial;
    std::string transcript;
    const bool emitted = !result.tokenIds.empty();
    {
        std::lock_guard lock(mutex_);
        caches_ = advanced;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
        if (emitted) {
            if (tokenizer_) {
                for (const auto id : result.tokenIds) {
                    const auto piece = tokenizer_->rawToken(id);
                    // An id the tokenizer has no piece for gets a placeholder with its number, so
                    // each token still adds exactly one string.
                    accumulatedRawTokenStrings_.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
                }
            }
            // Token frames count from the start of this window, so the base is the valid frames of
            // the windows before it. With processedChunks_ at 2, 2 valid frames per window and 80
            // ms per frame, frame 1 lands at (4 + 1) × 80 = 400 ms.
            const auto times = computeTokenTimestampsMs(processedChunks_ * validOutputLen(chunkSize_), result.tokenFrames,
                                                        frameDurationMs(chunkSize_));
            accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
            if (partialCallback_ && tokenizer_) {
                // Copied here and called after the lock is released: the queries take the same
                // non-recursive mutex, so a callback that used one would otherwise deadlock. It
                // receives the whole transcript so far, not just this window's text.
                partial = partialCallback_;
                transcript = tokenizer_->decode(accumulatedTokenIds_);
            }
        }
        // Windows overlap, so stream time advances by the shift, not the window length. This must
        // come before debounce, which reads it as the current time.
        totalSamplesProcessed_ += shiftSamples(chunkSize_);
    }
    if (partial) partial(transcript);
    debounce(emitted, result.eouDetected);
    // Counted last, so the token times and the log line in debounce both see the zero-based index
    // of this window.
    std::lock_guard lock(mutex_);
    ++processedChunks_;
}

// Takes mutex_ itself, so the caller must not hold it. Tokens clear the pending start, even when
// the same window also reports an end of utterance; otherwise the first such report starts the
// wait and later windows without tokens continue it.
void StreamingEouAsrManager::debounce(bool emittedTokens, bool eouThisWindow) {
    Callback confirmed;
    std::string transcript;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = totalSamplesProcessed_;
        if (emittedTokens) {
            eouFirstDetectedAt_.reset();
        } else if (!eouDetected_ && (eouFirstDetectedAt_ || eouThisWindow)) {
            const std::int64_t start = eouFirstDetectedAt_.value_or(now);
            eouFirstDetectedAt_ = start;
            // Sample counts become milliseconds by integer division. For 1280 ms the gap must
            // reach 20480 samples, as 20479 still gives 1279. The window that starts the wait has
            // a gap of 0, so it confirms at once only when the debounce is 0 or less.
            if ((now - start) * 1000 / 16000 >= eouDebounceMs_) {
                eouDetected_ = true;
                // The time of confirmation, not of the model's token: a wait begun at sample 16000
                // and confirmed at 36480 is stored as 2280 ms.
                const std::int64_t timestamp = now * 1000 / 16000;
                logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" +
                             std::to_string(timestamp) + "ms)");
                accumulatedEouTimestampsMs_.push_back(timestamp);
                if (eouCallback_ && tokenizer_) {
                    confirmed = eouCallback_;
                    transcript = tokenizer_->decode(accumulatedTokenIds_);
                }
            }
        } else if (eouDetected_ && (eouFirstDetectedAt_ || eouThisWindow)) {
            // Already confirmed: the earliest start is kept, but no second timestamp or callback
            // follows while eouDetected_ stays set.
            eouFirstDetectedAt_ = eouFirstDetectedAt_.value_or(now);
        }
    }
    if (confirmed) confirmed(transcript);
}

}  // namespace sonavox
