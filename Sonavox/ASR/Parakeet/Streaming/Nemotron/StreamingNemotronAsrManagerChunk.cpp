// One chunk of the English Nemotron engine: mel features behind the mel cache, the cache-aware
// encoder, and the greedy search over its frames. A chunk that fails changes nothing, so that
// decoding it again is exact.
#include <algorithm>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Ends the search on a frame where blank never wins; after ten tokens decoding moves to the next
// frame.
constexpr int maxSymbolsPerFrame = 10;

// Writes only element 0, so it suits shapes with a single element, such as the {1, 1} and {1} used
// for the token and its length.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

// Column `t` of a [1, D, T] float32 array as a new [1, D, 1] array, through its strides.
std::shared_ptr<MLMultiArray> column(const MLMultiArray& source, std::int64_t t) {
    // Checks the rank and the bounds before the raw pointer is read; t itself must not be
    // negative, which the frame loop ensures by counting from 0.
    if (source.shape().size() != 3 || source.shape()[0] < 1 || t >= source.shape()[2])
        throw ASRError::processingFailed("Encoder failed to produce output");
    const std::int64_t depth = source.shape()[1];
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, depth, 1}, MLMultiArrayDataType::float32);
    const float* in = source.data<float>();
    const auto& strides = source.strides();
    float* out = step->data<float>();
    // The source may have padding between rows, so positions come from its strides. For a packed
    // [1, 4, 3] array the strides are 12, 3 and 1, and d = 2, t = 1 reads element 7.
    for (std::int64_t d = 0; d < depth; ++d) out[d] = in[d * strides[1] + t * strides[2]];
    return step;
}

// Element (0, i, 0, ...) of a [1, H, ...] float32 array, whatever its trailing dimensions, as a
// new [1, H, 1] array.
std::shared_ptr<MLMultiArray> sliceDecoderOutput(const MLMultiArray& source) {
    const auto& shape = source.shape();
    // A dimension of zero would leave no element to read, so it is refused together with arrays of
    // too low a rank.
    if (shape.size() < 3 || std::ranges::find(shape, 0) != shape.end())
        throw ASRError::processingFailed("Decoder failed");
    const std::int64_t hidden = shape[1], stride = source.strides()[1];
    auto slice = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hidden, 1}, MLMultiArrayDataType::float32);
    const float* in = source.data<float>();
    float* out = slice->data<float>();
    // Stepping by the stride of dimension 1 stays at index 0 in the trailing dimensions. A packed
    // [1, 3, 2] array has stride 2 there, so elements 0, 2 and 4 are read.
    for (std::int64_t h = 0; h < hidden; ++h) out[h] = in[h * stride];
    return slice;
}

// The index of the largest score, the lowest index among equals.
std::int64_t argmax(const MLMultiArray& logits) {
    // The position in the flat scores is used directly as the token id, so the logits must hold
    // the scores of one step only.
    const auto scores = logits.floats();
    std::int64_t best = 0;
    for (std::int64_t i = 1; i < static_cast<std::int64_t>(scores.size()); ++i) {
        if (scores[static_cast<std::size_t>(i)] > scores[static_cast<std::size_t>(best)]) best = i;
    }
    return best;
}

}  // namespace

// Builds the fixed-size encoder input, where each mel bin is a row of total frames: cached frames
// from column 0, new frames from column preEncodeCache. Without a cache, as on the first chunk,
// nothing is copied into the leading columns.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel,
                                                                           const StreamState& state) const {
    const auto config = this->config();
    const std::int64_t bins = config.melFeatures, total = config.totalMelFrames, frames = mel.shape()[2];
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bins, total}, MLMultiArrayDataType::float32);
    float* out = input->data<float>();
    if (state.melCache) {
        const std::int64_t cached = std::min(state.melCache->shape()[2], total);
        for (std::int64_t i = 0; i < bins; ++i) {
            for (std::int64_t j = 0; j < cached; ++j) out[i * total + j] = static_cast<float>(state.melCache->get({0, i, j}));
        }
    }
    // Limits the copy to the room behind the cache, since a longer one would run into the next
    // bin's row. With total 10, cache 2 and 12 new frames, 8 are copied into columns 2 to 9.
    const std::int64_t fed = std::min(total - config.preEncodeCache, frames);
    const float* in = mel.data<float>();
    for (std::int64_t i = 0; i < bins; ++i) {
        // Reads the mel array as packed rows, with bin i starting at i * frames.
        std::copy_n(in + i * frames, fed, out + i * total + config.preEncodeCache);
    }
    return input;
}

// Keeps the last preEncodeCache frames of this chunk's own mel, or all of them if there are fewer.
// With 12 frames and a cache of 2, each bin's frames 10 and 11 are copied.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) const {
    const auto config = this->config();
    const std::int64_t bins = config.melFeatures, frames = mel.shape()[2];
    const std::int64_t kept = std::min(frames, config.preEncodeCache);
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bins, kept}, MLMultiArrayDataType::float32);
    const float* in = mel.data<float>();
    float* out = cache->data<float>();
    for (std::int64_t i = 0; i < bins; ++i) std::copy_n(in + i * frames + frames - kept, kept, out + i * kept);
    return cache;
}

// Works in three stages: copy what is needed under the lock, compute on the copies without it,
// then store all results under the lock in one go. Must run inside the serializer, because two
// overlapping calls would start from the same state and one result would overwrite the other.
void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk) {
    std::shared_ptr<const platform::coreml::MLModel> encoder, decoder, joint, decoderJoint;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::optional<NemotronMelExtractor> extractor;
    StreamState state;
    NemotronStreamingConfig config;
    std::int64_t frameBase;
    {
        std::lock_guard lock(mutex_);
        // A missing mel cache is not an error here, since it is null until the first chunk has
        // succeeded.
        if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !state_ || !state_->cacheChannel ||
            !state_->cacheTime || !state_->cacheLen || !state_->hState || !state_->cState)
            throw ASRError::notInitialized();
        encoder = encoder_, decoder = decoder_, joint = joint_, decoderJoint = decoderJoint_, tokenizer = tokenizer_;
        extractor = melExtractor_;
        state = *state_;
        config = config_;
        frameBase = absoluteFrameBase_;
    }

    const auto mel = extractor->melSpectrogram(chunk);
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // The length covers the whole input including the cached frames, so it is the same for each
    // chunk.
    length->set(0, static_cast<double>(config.totalMelFrames));
    const auto output = encoder->prediction(MLDictionaryFeatureProvider({{"mel", prependMelCache(*mel, state)},
                                                                         {"mel_length", length},
                                                                         {"cache_channel", state.cacheChannel},
                                                                         {"cache_time", state.cacheTime},
                                                                         {"cache_len", state.cacheLen}}));
    // Starts as a copy that shares the current arrays. Assigning a field below replaces a pointer
    // in next only, so state_ is untouched until the end, and an encoder output that is absent
    // keeps the previous cache.
    StreamState next = state;
    for (const auto& [name, field] : {std::pair{"cache_channel_out", &next.cacheChannel},
                                      {"cache_time_out", &next.cacheTime},
                                      {"cache_len_out", &next.cacheLen}}) {
        if (auto array = output->multiArray(name)) *field = std::move(array);
    }
    const auto encoded = output->multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    next.melCache = extractMelCache(*mel);

    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    // An encoder output that does not have three dimensions counts as zero frames.
    const std::int64_t frames = encoded->shape().size() == 3 ? encoded->shape()[2] : 0;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto step = column(*encoded, t);
        // Stays on one encoder frame and asks for token after token, each step fed with the token
        // and decoder state of the one before, until blank wins or the cap is reached.
        for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            // On a chunk's first step this is the last token of the previous chunk, which carries
            // the search across the chunk border.
            const auto token = int32Array({1, 1}, next.lastToken);
            const auto tokenLength = int32Array({1}, 1);
            std::shared_ptr<MLMultiArray> logits, hidden, cell;
            // The fused model gives logits and new state in one call; otherwise the decoder runs
            // first and its output goes to the joint model with the encoder frame. Both paths
            // leave the same three results for the code below.
            if (decoderJoint) {
                const auto fused = decoderJoint->prediction(MLDictionaryFeatureProvider(
                    {{"token", token}, {"token_length", tokenLength}, {"h_in", next.hState}, {"c_in", next.cState},
                     {"encoder", step}}));
                logits = fused->multiArray("logits"), hidden = fused->multiArray("h_out"), cell = fused->multiArray("c_out");
                if (!logits || !hidden || !cell) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto prediction = decoder->prediction(MLDictionaryFeatureProvider(
                    {{"token", token}, {"token_length", tokenLength}, {"h_in", next.hState}, {"c_in", next.cState}}));
                const auto decoderOut = prediction->multiArray("decoder_out");
                hidden = prediction->multiArray("h_out"), cell = prediction->multiArray("c_out");
                if (!decoderOut || !hidden || !cell) throw ASRError::processingFailed("Decoder failed");
                const auto scored = joint->prediction(
                    MLDictionaryFeatureProvider({{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}));
                logits = scored->multiArray("logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t chosen = argmax(*logits);
            // Leaves before the new hidden and cell arrays are stored, so a blank does not advance
            // the decoder and the next frame starts from the state after the last real token.
            if (chosen == config.blankIdx) break;
            tokens.push_back(chosen);
            // Each encoder frame spans 0.08 seconds and is counted from the stream's start. With a
            // frame base of 28, t = 2 gives 2.40 to 2.48 seconds; tokens from the same frame share
            // these times.
            const double start = static_cast<double>(t + frameBase) * 0.08;
            timings.push_back({tokenizer ? tokenizer->rawToken(chosen).value_or("") : "", chosen, start, start + 0.08, 1.0f});
            // Token, hidden and cell state belong to the same step and have to move forward
            // together.
            next.hState = hidden, next.cState = cell, next.lastToken = static_cast<std::int32_t>(chosen);
        }
    }

    // Declared outside the lock so that the callback can run after it is released.
    Callback partial;
    std::string transcript;
    {
        std::lock_guard lock(mutex_);
        state_ = next;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
        // Counts all frames, including those without tokens, so silence still moves later timings
        // forward.
        absoluteFrameBase_ += frames;
        ++processedChunks_;
        if (!tokens.empty() && partialCallback_ && tokenizer_) {
            partial = partialCallback_;
            // Decodes everything accumulated and not just this chunk's tokens, so the callback
            // gets the full transcript so far. A chunk that adds no token triggers no call.
            transcript = tokenizer_->decode(accumulatedTokenIds_);
        }
    }
    // Called without the mutex, so the callback can use queries such as getPartialTranscript()
    // without deadlocking.
    if (partial) partial(transcript);
}

}  // namespace sonavox
