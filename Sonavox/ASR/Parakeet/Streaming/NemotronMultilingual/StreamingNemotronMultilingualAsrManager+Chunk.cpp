// One chunk of the multilingual stream: the energy gate, mel features behind the mel cache, the
// cache-aware encoder with its language prompt (or the output encoded ahead of time while the
// previous chunk decoded), the encoding of the next chunk started on a worker, and the decoding of
// the chunk's frames with the greedy transducer or the speculative-blank windows. The chunk's
// results are stored together, so a chunk that fails can be decoded again exactly.
#include <chrono>
#include <cmath>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualChunkDecoding.hpp"
#include "Sonavox/Shared/EnvironmentValues.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/Task.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;
using Array = std::shared_ptr<MLMultiArray>;
using Clock = std::chrono::steady_clock;
using StepKind = NemotronMultilingualStepKind;

// Bounds the decoding of one frame: after ten tokens without a blank, decodeFrames moves to the
// next frame anyway, so a model that keeps emitting cannot hold the loop forever.
constexpr int maxSymbolsPerFrame = 10;
// Matches the 0.08 s per frame used in appendTokenTiming: 1280 samples over 0.08 s is 16000
// samples a second. The two must change together, or timings drift after skipped chunks.
constexpr std::int64_t samplesPerEncoderFrame = 1280;

// runStep picks this set or the drain set by its drain flag, so an error names both the path and
// the model that failed.
constexpr NemotronMultilingualStepMessages greedyMessages{"B3+B1 fused decoder_joint_noencproj failed",
                                                          "Triple-fused decoder_joint_argmax failed",
                                                          "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
constexpr NemotronMultilingualStepMessages drainMessages{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                                         "Drain decoder failed", "Drain joint failed"};

// The steady clock does not run backwards, so the difference is not negative and the unsigned cast
// keeps its value.
std::uint64_t nanosSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Writes element 0 only, which fills the one-element shapes used here, {1} and {1, 1}. A larger
// shape would need a loop.
Array int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

// Compares the chunk's root mean square with the threshold. Samples 0.3 and 0.4 give sqrt(0.25 /
// 2), about 0.354, which is low for a threshold of 0.4 but not for 0.3. A level equal to the
// threshold is not low. An empty chunk counts as low, which also avoids dividing by zero. The sum
// is kept in double so that long chunks do not lose small samples.
bool isLow(std::span<const float> chunk, float threshold) {
    if (chunk.empty()) return true;
    double sum = 0;
    for (const float sample : chunk) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(chunk.size()))) < threshold;
}

// Returns a reference, either into the caller's optional or to a static default, so the optional
// must outlive the use of the result. Passing nullopt is fine because the static is returned then.
const MLPredictionOptions& optionsOr(const std::optional<MLPredictionOptions>& options) {
    static const MLPredictionOptions defaults;
    return options ? *options : defaults;
}

// Only "0", "false" and "no", in any letter case, switch the speculative decode off. An unset
// variable or another word, such as "off", leaves it on.
bool speculativeSwitchedOff() {
    const auto value = environmentValue("SONAVOX_ENABLE_SMART_SPECULATIVE");
    if (!value) return false;
    const auto lower = platform::foundation::lowercased(*value);
    return lower == "0" || lower == "false" || lower == "no";
}

// The next chunk's encoder pass, done while the current chunk decodes.
struct Prefetched {
    // The caches here are the encoder's state after the next chunk, so commit stores them in place
    // of the current chunk's. The projection may be null; encoded and the three encoder caches are
    // set in any result that prefetch returns.
    Array encoded, projection, cacheChannel, cacheTime, cacheLen, melCache;
};

// What the prefetch works on: values only, nothing of the manager.
struct PrefetchInput {
    // A copy, so the worker does not depend on the caller's span. The arrays below are shared
    // pointers, so their contents must not be rewritten while the worker runs.
    std::vector<float> samples;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    NemotronMelExtractor extractor;
    Array cacheChannel, cacheTime, cacheLen, melCache;
    std::int32_t prompt;
    std::int64_t totalMelFrames, melFeatures, preEncodeCache;
};

// Repeats the encoder half of processChunk for the next chunk, with the caches the current chunk
// left. Cancellation is checked before each of the two costly steps, mel and encoder, since a
// running prediction is not interrupted here. An unusable output gives nullopt, while a failure is
// thrown and reaches processChunk through the task's value.
std::optional<Prefetched> prefetch(const PrefetchInput& input, const std::stop_token& stop) {
    platform::concurrency::checkCancellation(stop);
    const auto mel = input.extractor.melSpectrogram(input.samples);
    platform::concurrency::checkCancellation(stop);
    // Both cache arrays are passed without a condition because processChunk starts a prefetch only
    // for an encoder without an MLState.
    const MLDictionaryFeatureProvider provider(
        {{"mel", StreamingNemotronMultilingualAsrManager::prependMelCachePure(input.melCache.get(), *mel, input.totalMelFrames,
                                                                              input.melFeatures, input.preEncodeCache)},
         {"mel_length", int32Array({1}, static_cast<std::int32_t>(input.totalMelFrames))},
         {"cache_channel", input.cacheChannel},
         {"cache_time", input.cacheTime},
         {"cache_len", input.cacheLen},
         {"prompt_id", int32Array({1}, input.prompt)}});
    const auto output = input.encoder->prediction(provider);
    Prefetched result{output->multiArray("encoded"), output->multiArray("encoder_proj"), output->multiArray("cache_channel_out"),
                      output->multiArray("cache_time_out"), output->multiArray("cache_len_out"), nullptr};
    // Without all three caches the chunk after next could not be encoded, so a partial output is
    // dropped whole. The next chunk is then encoded by its own processChunk call.
    if (!result.encoded || result.encoded->shape().size() != 3 || !result.cacheChannel || !result.cacheTime ||
        !result.cacheLen) {
        return std::nullopt;
    }
    // A projection of the wrong rank is not fatal: the decode paths that read the plain encoder
    // output still work without it.
    if (result.projection && result.projection->shape().size() != 3) result.projection.reset();
    // Taken from the next chunk's own mel, so it is the left context for the chunk after it.
    result.melCache = StreamingNemotronMultilingualAsrManager::extractMelCachePure(*mel, input.melFeatures, input.preEncodeCache);
    return result;
}

using PrefetchTask = platform::concurrency::Task<std::optional<Prefetched>>;

// Cancels and waits for a prefetch that was not collected, on every way out of the chunk.
struct PrefetchGuard {
    std::optional<PrefetchTask> task;
    ~PrefetchGuard() {
        if (!task) return;
        // Cancelling alone only asks the worker to stop; the wait makes sure it has finished
        // before processChunk returns or its exception leaves.
        task->cancel();
        task->wait();
    }
};

}  // namespace

// Works on a snapshot of the manager's fields, runs the models without holding mutex_, and writes
// the results back through commit. A throw with consumed still false means that nothing was
// committed and the chunk can be passed again. A throw with consumed true means that its results
// were stored and the stream has moved past it. A normal return leaves consumed false.
void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunk, bool& consumed) {
    consumed = false;
    ChunkDecoding decoding;
    Model encoder;
    std::optional<NemotronMelExtractor> extractor, prefetchExtractor;
    std::optional<MLPredictionOptions> encoderOptions;
    Array cacheChannel, cacheTime, cacheLen, melCache, prefetchedEncoded, prefetchedProjection;
    std::shared_ptr<platform::coreml::MLState> state;
    std::int32_t prompt = 0;
    {
        std::lock_guard lock(mutex_);
        // The decoder models are not checked here, since several combinations will do; runStep
        // throws if none of them is loaded.
        if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_) {
            throw ASRError::notInitialized();
        }
        ++chunkCount_;
        // A threshold of zero or less turns the energy gate off.
        const float threshold = vadRmsThreshold();
        if (threshold > 0) {
            if (!isLow(chunk, threshold)) {
                vadConsecutiveLowChunks_ = 0;
            } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
                ++vadSkipCount_;
                // Time must advance though nothing is decoded, or later tokens would be stamped
                // too early. A chunk of 17920 samples adds 14 frames, that is 1.12 s. The caches
                // and the decoder state stay as they were.
                absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
                return;
            }
        }
        // Everything the chunk needs is taken under one lock, so a prompt or model changed during
        // the predictions does not mix with this chunk's values.
        encoder = encoder_;
        extractor = melExtractor_, prefetchExtractor = prefetchMelExtractor_;
        encoderOptions = encoderPredictionOptions_;
        cacheChannel = cacheChannel_, cacheTime = cacheTime_, cacheLen = cacheLen_, melCache = melCache_;
        prefetchedEncoded = prefetchedEncoded_, prefetchedProjection = prefetchedEncoderProj_;
        state = encoderState_;
        prompt = currentPromptId_;
        decoding.decoder = decoder_, decoding.joint = joint_, decoding.decoderJoint = decoderJoint_;
        decoding.decoderJointArgmax = decoderJointArgmax_, decoding.decoderJointNoEncProj = decoderJointNoEncProj_;
        decoding.jointNoEncProjBatched = jointNoEncProjBatched_;
        decoding.decoderOptions = decoderPredictionOptions_, decoding.jointOptions = jointPredictionOptions_;
        decoding.decoderJointOptions = decoderJointPredictionOptions_;
        decoding.argmaxOptions = decoderJointArgmaxPredictionOptions_;
        decoding.projectedOptions = decoderJointNoEncProjPredictionOptions_;
        decoding.batchedOptions = jointNoEncProjBatchedPredictionOptions_;
        // These step buffers are shared with the manager, not cloned, and are overwritten for each
        // frame or token. Two chunks must therefore not decode at the same time.
        decoding.encoderStepBuf = encoderStepBuf_, decoding.encoderProjStepBuf = encoderProjStepBuf_;
        decoding.tokenInputBuf = tokenInputBuf_, decoding.tokenLenBuf = tokenLenBuf_;
        decoding.batchK = jointNoEncProjBatchedK_;
        decoding.encProjBatch = encProjBatchReusable_;
        decoding.bias = vocabularyBias_;
        decoding.tokenizer = tokenizer_;
        decoding.config = config_;
        // Frames inside the chunk count from zero; this base turns them into positions in the
        // whole stream.
        decoding.frameBase = absoluteFrameBase_;
        decoding.token = lastToken_;
        decoding.h = hState_, decoding.c = cState_;
    }
    const auto& config = decoding.config;
    // What the bias has seen before this chunk, put back if the chunk's tokens are not kept.
    const std::u32string matchHistory = decoding.bias ? decoding.bias->matchHistory() : std::u32string();

    // Stays null when the chunk was encoded ahead of time. The stored mel cache is already past
    // the chunk then, and commit leaves it alone.
    Array nextMelCache;
    // Stores the chunk's results; `frames` encoder frames were consumed.
    const auto commit = [&](std::int64_t frames, bool completed, const std::optional<Prefetched>& ahead) {
        // One lock covers the whole update, so caches, decoder state, tokens and frame base cannot
        // be seen half changed.
        std::lock_guard lock(mutex_);
        cacheChannel_ = cacheChannel, cacheTime_ = cacheTime, cacheLen_ = cacheLen;
        if (nextMelCache) melCache_ = nextMelCache;
        // The output just decoded is dropped before a new one is stored; left in place, it would
        // be decoded a second time as the next chunk.
        prefetchedEncoded_.reset(), prefetchedEncoderProj_.reset();
        if (ahead) {
            prefetchedEncoded_ = ahead->encoded, prefetchedEncoderProj_ = ahead->projection;
            // Replaces the caches assigned above. The next chunk has been through the encoder
            // already, so the stored caches must stand after it, not before it.
            cacheChannel_ = ahead->cacheChannel, cacheTime_ = ahead->cacheTime, cacheLen_ = ahead->cacheLen;
            melCache_ = ahead->melCache;
        }
        if (decoding.encProjBatch) encProjBatchReusable_ = decoding.encProjBatch;
        lastToken_ = decoding.token;
        hState_ = decoding.h, cState_ = decoding.c;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoding.newIds.begin(), decoding.newIds.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), decoding.newTimings.begin(), decoding.newTimings.end());
        // The first language tag of the stream stays; tags in later chunks do not replace it.
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoding.language;
        // Uses the encoder's frame count, so the next chunk's timings continue where this one's
        // end.
        absoluteFrameBase_ += frames;
        if (completed) ++processedChunks_;
    };

    const auto t0 = Clock::now();
    if (prefetchedEncoded) {
        // Encoded while the previous chunk decoded; the caches and mel cache are already past it.
        decoding.encoded = prefetchedEncoded, decoding.projection = prefetchedProjection;
        std::lock_guard lock(mutex_);
        prepNanos_ += nanosSince(t0);
    } else {
        const auto mel = extractor->melSpectrogram(chunk);
        {
            std::lock_guard lock(mutex_);
            prepNanos_ += nanosSince(t0);
        }
        const auto t1 = Clock::now();
        std::map<std::string, platform::coreml::MLFeatureValue> inputs{
            {"mel", prependMelCachePure(melCache.get(), *mel, config.totalMelFrames, config.melFeatures, config.preEncodeCache)},
            {"mel_length", int32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
            {"cache_len", cacheLen},
            {"prompt_id", int32Array({1}, prompt)}};
        // A stateful encoder keeps the channel and time caches in its MLState, so only cache_len
        // travels as an array.
        if (!state) {
            inputs.emplace("cache_channel", cacheChannel);
            inputs.emplace("cache_time", cacheTime);
        }
        const MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto output = state ? encoder->prediction(provider, *state, optionsOr(encoderOptions))
                                  : encoder->prediction(provider, optionsOr(encoderOptions));
        // Covers only what follows a finished prediction. If the prediction itself throws, the
        // chunk stays unconsumed.
        try {
            // An output that is missing keeps the previous array instead of leaving a null cache.
            if (auto array = output->multiArray("cache_len_out")) cacheLen = std::move(array);
            if (!state) {
                if (auto array = output->multiArray("cache_channel_out")) cacheChannel = std::move(array);
                if (auto array = output->multiArray("cache_time_out")) cacheTime = std::move(array);
            }
            decoding.encoded = output->multiArray("encoded");
            if (!decoding.encoded || decoding.encoded->shape().size() != 3) {
                // Cleared so that the handler below does not read a frame count from an array of
                // the wrong rank; it falls back to the sample count instead.
                decoding.encoded.reset();
                throw ASRError::processingFailed("Encoder failed to produce output");
            }
            decoding.projection = output->multiArray("encoder_proj");
            if (decoding.projection && decoding.projection->shape().size() != 3) decoding.projection.reset();
            {
                std::lock_guard lock(mutex_);
                encNanos_ += nanosSince(t1);
            }
            nextMelCache = extractMelCachePure(*mel, config.melFeatures, config.preEncodeCache);
        } catch (...) {
            // A stateful encoder's state moved on in place: keep what the chunk gave and move past it.
            if (state) {
                // Without a usable output, the advance is worked out from the audio: 17920 samples
                // count as 14 frames.
                commit(decoding.encoded ? decoding.encoded->shape()[2]
                                        : static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame,
                       false, std::nullopt);
                consumed = true;
            }
            throw;
        }
    }

    // Declared before decoding starts, so a throw from the decoder still cancels the worker and
    // waits for it.
    PrefetchGuard ahead;
    // A stateful encoder is left out because a pass ahead would move its MLState on while the
    // current chunk can still fail. The disabling variable counts as soon as it is set, whatever
    // its value, even "0".
    if (nextChunk && !state && prefetchExtractor && cacheChannel && cacheTime && cacheLen &&
        !environmentValue("SONAVOX_DISABLE_TRIPLE_STAGE")) {
        const float threshold = vadRmsThreshold();
        // A quiet next chunk may be skipped by the energy gate. Encoding it ahead would put the
        // caches past audio that the gate leaves out.
        if (threshold <= 0 || !isLow(*nextChunk, threshold)) {
            // The mel cache must be the one after the current chunk. That is nextMelCache if the
            // chunk was encoded here, or the snapshot if it was encoded ahead, since commit had
            // already moved that one on.
            PrefetchInput input{std::vector<float>(nextChunk->begin(), nextChunk->end()),
                                encoder,
                                *prefetchExtractor,
                                cacheChannel,
                                cacheTime,
                                cacheLen,
                                nextMelCache ? nextMelCache : melCache,
                                prompt,
                                config.totalMelFrames,
                                config.melFeatures,
                                config.preEncodeCache};
            ahead.task = PrefetchTask::detached(
                [input = std::move(input)](std::stop_token stop) { return prefetch(input, stop); });
        }
    }

    const auto t2 = Clock::now();
    try {
        // The speculative decode needs the batched joint, the bare decoder and the projected
        // frames together; if one is absent, the frame-by-frame loop runs.
        if (!speculativeSwitchedOff() && decoding.jointNoEncProjBatched && decoding.decoder && decoding.projection) {
            runSpeculativeBlankDecode(decoding);
        } else {
            decodeFrames(decoding);
        }
    } catch (...) {
        // With an MLState the encoder cannot go back, so the tokens found so far are kept and the
        // chunk is passed. Without one nothing is committed, and an output encoded ahead stays
        // stored for the next attempt. Only the bias has to be rewound, because emit feeds it
        // directly while the other results sit in the local decoding.
        if (state) {
            commit(decoding.encoded->shape()[2], false, std::nullopt);
            consumed = true;
        } else if (decoding.bias) {
            decoding.bias->restoreMatchHistory(matchHistory);
        }
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        decNanos_ += nanosSince(t2);
    }

    std::optional<Prefetched> prefetched;
    if (ahead.task) {
        // The current chunk is fully decoded by now, so a failed prefetch must not fail it. With
        // no result, commit stores the caches after this chunk and the next one starts from them.
        try {
            prefetched = ahead.task->value();
        } catch (const std::exception& error) {
            logger_.warning(std::string("Next-chunk prefetch failed; the next chunk is encoded on its own: ") + error.what());
        }
        // Emptied so that the guard does not cancel and wait for a task already collected.
        ahead.task.reset();
    }
    commit(decoding.encoded->shape()[2], true, prefetched);

    // A chunk of blanks leaves the text unchanged, so no partial is sent.
    if (decoding.newIds.empty()) return;
    PartialCallback callback;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        callback = partialCallback_;
        // The whole token list is decoded again, so a partial holds the full text so far and not
        // just this chunk's addition.
        if (callback) text = decoding.tokenizer->decode(accumulatedTokenIds_).text;
    }
    // Called with mutex_ released, so a callback that uses a method taking the lock does not block
    // on its own thread.
    if (callback) callback(text);
}

// Scores one token for one frame and returns it with the decoder state that follows, leaving the
// token, h and c in decoding unchanged. The caller accepts the result through emit, or drops it on
// a blank. The model is chosen anew at each call, from what is loaded and which inputs exist.
StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::runStep(
    ChunkDecoding& decoding, const Array& step, const Array& projectedStep, bool freshTokenArrays, bool drain) {
    const auto& messages = drain ? drainMessages : greedyMessages;
    Array token = decoding.tokenInputBuf, tokenLength = decoding.tokenLenBuf;
    // Reusing the buffer saves an allocation per token. The length buffer is not rewritten because
    // loadModels set it to 1 and a step feeds one token.
    if (freshTokenArrays || !token) {
        token = int32Array({1, 1}, decoding.token);
    } else {
        token->set(0, decoding.token);
    }
    if (freshTokenArrays || !tokenLength) tokenLength = int32Array({1}, 1);
    const std::map<std::string, platform::coreml::MLFeatureValue> stateInputs{
        {"token", token}, {"token_length", tokenLength}, {"h_in", decoding.h}, {"c_in", decoding.c}};

    // The argmax model returns just a token id, with no logits for a bias to act on. With a bias
    // set it is passed over if a model with logits is loaded, and used otherwise.
    const bool logitsModel = decoding.decoderJoint || (decoding.decoder && decoding.joint);
    std::optional<StepKind> kind;
    // Comes first, but needs the projected frame as well as the model. Without a projection the
    // choice falls to the models that take the plain encoder frame.
    if (decoding.decoderJointNoEncProj && projectedStep) {
        kind = StepKind::projected;
    } else if (decoding.decoderJointArgmax && !(decoding.bias && logitsModel)) {
        kind = StepKind::argmax;
    } else if (decoding.decoderJoint) {
        kind = StepKind::fused;
    } else if (decoding.decoder && decoding.joint) {
        kind = StepKind::split;
    } else {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }

    StepResult result;
    // Two predictions replace the fused one. The new state comes from the decoder alone, and the
    // joint only scores its output against the frame.
    if (*kind == StepKind::split) {
        // The drain's split step runs with default options.
        const auto& decoderOptions = drain ? optionsOr(std::nullopt) : optionsOr(decoding.decoderOptions);
        const auto predicted = decoding.decoder->prediction(MLDictionaryFeatureProvider(stateInputs), decoderOptions);
        const auto decoderOut = predicted->multiArray("decoder_out");
        result.h = predicted->multiArray("h_out"), result.c = predicted->multiArray("c_out");
        if (!decoderOut || !result.h || !result.c) throw ASRError::processingFailed(messages.decoder);
        const auto scored = decoding.joint->prediction(
            MLDictionaryFeatureProvider({{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}),
            drain ? optionsOr(std::nullopt) : optionsOr(decoding.jointOptions));
        const auto logits = scored->multiArray("logits");
        if (!logits) throw ASRError::processingFailed(messages.joint);
        result.token = selectToken(*logits);
        return result;
    }
    const Model& model = *kind == StepKind::projected ? decoding.decoderJointNoEncProj
                         : *kind == StepKind::argmax  ? decoding.decoderJointArgmax
                                                      : decoding.decoderJoint;
    const auto& options = *kind == StepKind::projected ? decoding.projectedOptions
                          : *kind == StepKind::argmax  ? decoding.argmaxOptions
                                                       : decoding.decoderJointOptions;
    const char* failure = *kind == StepKind::projected ? messages.projected
                          : *kind == StepKind::argmax  ? messages.argmax
                                                       : messages.fused;
    auto inputs = stateInputs;
    if (*kind == StepKind::projected) {
        inputs.emplace("encoder_proj", projectedStep);
    } else {
        inputs.emplace("encoder", step);
    }
    const auto predicted = model->prediction(MLDictionaryFeatureProvider(std::move(inputs)), optionsOr(options));
    const auto choice = predicted->multiArray(*kind == StepKind::argmax ? "token_id" : "logits");
    result.h = predicted->multiArray("h_out"), result.c = predicted->multiArray("c_out");
    // The count check keeps an empty array from being read on the next line.
    if (!choice || !result.h || !result.c || choice->count() < 1) throw ASRError::processingFailed(failure);
    result.token = *kind == StepKind::argmax ? static_cast<std::int32_t>(choice->get(0)) : selectToken(*choice);
    return result;
}

// Greedy transducer loop: a token keeps the loop on the same frame with the new state, a blank
// moves to the next frame. If a frame yields 17, 42 and then blank, runStep is called three times,
// and both tokens get that frame's time.
void StreamingNemotronMultilingualAsrManager::decodeFrames(ChunkDecoding& decoding) {
    const auto& encoded = *decoding.encoded;
    const std::int64_t frames = encoded.shape()[2];
    for (std::int64_t t = 0; t < frames; ++t) {
        Array step = decoding.encoderStepBuf;
        // The encoder output is laid out as 1 x width x frames, so shape()[1] is the size of one
        // step. A missing or too small buffer is replaced by a new array for each frame.
        if (step && step->count() >= encoded.shape()[1]) {
            fillEncoderStep(*step, encoded, t);
        } else {
            step = extractEncoderStep(encoded, t);
        }
        Array projectedStep;
        // Prepared only if the model that reads it is loaded; a null projectedStep makes runStep
        // pick another kind. Here the width is the last dimension and the frames the middle one,
        // unlike the encoder output.
        if (decoding.projection && decoding.decoderJointNoEncProj) {
            projectedStep = decoding.encoderProjStepBuf;
            if (projectedStep && projectedStep->count() >= decoding.projection->shape()[2]) {
                fillEncoderProjStep(*projectedStep, *decoding.projection, t);
            } else {
                projectedStep = extractEncoderProjStep(*decoding.projection, t);
            }
        }
        // Setting the variable to any value, even "0", turns reuse of the token arrays off.
        const bool freshTokenArrays = environmentValue("SONAVOX_DISABLE_TOKEN_PREALLOC").has_value();
        for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            auto result = runStep(decoding, step, projectedStep, freshTokenArrays, false);
            // The state returned with a blank is dropped: the decoder state moves on only with an
            // emitted token.
            if (result.token == decoding.config.blankIdx) break;
            emit(decoding, result.token, t, std::move(result.h), std::move(result.c));
        }
    }
}

// Accepts a token: the next runStep is fed this token with the state stored here, so the three
// must be set together. Language tags are kept among the ids, and the first one in the chunk that
// has a piece gives its language.
void StreamingNemotronMultilingualAsrManager::emit(ChunkDecoding& decoding, std::int64_t token, std::int64_t frame, Array h,
                                                   Array c) {
    decoding.newIds.push_back(token);
    appendTokenTiming(decoding, token, frame);
    decoding.token = static_cast<std::int32_t>(token);
    decoding.h = std::move(h), decoding.c = std::move(c);
    if (decoding.config.langTagTokenIds.contains(token)) {
        if (const auto piece = tokenizerPiece(token, *decoding.tokenizer); piece && !decoding.language) {
            decoding.language = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
    }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(ChunkDecoding& decoding, std::int64_t token,
                                                                std::int64_t frame) {
    // Done before the tag check, so the bias sees language tags too, in the order they were
    // emitted.
    if (decoding.bias) decoding.bias->observe(token);
    // Tags get no timing, so a chunk can have more new ids than new timings, and the two lists
    // must not be matched by index.
    if (decoding.config.langTagTokenIds.contains(token)) return;
    // With a base of 28 and frame 3 the token starts at 31 * 0.08 = 2.48 s and ends at 2.56 s.
    // Tokens from the same frame share both times.
    const double start = static_cast<double>(decoding.frameBase + frame) * 0.08;
    // An id without a raw token gets an empty string, and the final 1.0 is a constant, not a score
    // from the model.
    decoding.newTimings.push_back({decoding.tokenizer->rawToken(token).value_or(""), token, start, start + 0.08, 1.0f});
}

}  // namespace sonavox
