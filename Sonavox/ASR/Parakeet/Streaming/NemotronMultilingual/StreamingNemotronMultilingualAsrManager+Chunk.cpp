// One chunk of the multilingual stream: the energy gate, mel features behind the mel cache, the
// cache-aware encoder with its language prompt, and the greedy transducer over the chunk's frames
// with whichever step model the directory provided. The chunk's results are committed together,
// so a chunk that fails can be decoded again exactly.
#include <chrono>
#include <cmath>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/Shared/EnvironmentValues.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;
using Clock = std::chrono::steady_clock;

constexpr int maxSymbolsPerFrame = 10;
constexpr std::int64_t samplesPerEncoderFrame = 1280;

std::uint64_t nanosSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

bool isLow(std::span<const float> chunk, float threshold) {
    if (chunk.empty()) return true;
    double sum = 0;
    for (const float sample : chunk) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(chunk.size()))) < threshold;
}

const MLPredictionOptions& optionsOr(const std::optional<MLPredictionOptions>& options) {
    static const MLPredictionOptions defaults;
    return options ? *options : defaults;
}

}  // namespace

// What one chunk's decoding reads (taken from the manager when the chunk starts) and produces.
struct StreamingNemotronMultilingualAsrManager::ChunkDecoding {
    Model decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj;
    std::optional<MLPredictionOptions> decoderOptions, jointOptions, decoderJointOptions, argmaxOptions, projectedOptions;
    Array encoderStepBuf, encoderProjStepBuf, tokenInputBuf, tokenLenBuf;
    bool biased = false;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    std::int64_t frameBase = 0;

    Array encoded, projection;
    std::int32_t token = 0;
    Array h, c;
    std::vector<std::int64_t> newIds;
    std::vector<TokenTiming> newTimings;
    std::optional<std::string> language;
};

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunk, bool& consumed) {
    (void)nextChunk;  // the next chunk's encoder pass ahead of time is not done here
    consumed = false;
    ChunkDecoding decoding;
    Model encoder;
    std::optional<NemotronMelExtractor> extractor;
    std::optional<MLPredictionOptions> encoderOptions;
    Array cacheChannel, cacheTime, cacheLen, melCache;
    std::shared_ptr<platform::coreml::MLState> state;
    std::int32_t prompt = 0;
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_) {
            throw ASRError::notInitialized();
        }
        ++chunkCount_;
        const float threshold = vadRmsThreshold();
        if (threshold > 0) {
            if (!isLow(chunk, threshold)) {
                vadConsecutiveLowChunks_ = 0;
            } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
                ++vadSkipCount_;
                absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
                return;
            }
        }
        encoder = encoder_;
        extractor = melExtractor_;
        encoderOptions = encoderPredictionOptions_;
        cacheChannel = cacheChannel_, cacheTime = cacheTime_, cacheLen = cacheLen_, melCache = melCache_;
        state = encoderState_;
        prompt = currentPromptId_;
        decoding.decoder = decoder_, decoding.joint = joint_, decoding.decoderJoint = decoderJoint_;
        decoding.decoderJointArgmax = decoderJointArgmax_, decoding.decoderJointNoEncProj = decoderJointNoEncProj_;
        decoding.decoderOptions = decoderPredictionOptions_, decoding.jointOptions = jointPredictionOptions_;
        decoding.decoderJointOptions = decoderJointPredictionOptions_;
        decoding.argmaxOptions = decoderJointArgmaxPredictionOptions_;
        decoding.projectedOptions = decoderJointNoEncProjPredictionOptions_;
        decoding.encoderStepBuf = encoderStepBuf_, decoding.encoderProjStepBuf = encoderProjStepBuf_;
        decoding.tokenInputBuf = tokenInputBuf_, decoding.tokenLenBuf = tokenLenBuf_;
        decoding.biased = vocabularyBias_ != nullptr;
        decoding.tokenizer = tokenizer_;
        decoding.config = config_;
        decoding.frameBase = absoluteFrameBase_;
        decoding.token = lastToken_;
        decoding.h = hState_, decoding.c = cState_;
    }
    const auto& config = decoding.config;

    const auto t0 = Clock::now();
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
    if (!state) {
        inputs.emplace("cache_channel", cacheChannel);
        inputs.emplace("cache_time", cacheTime);
    }
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto output = state ? encoder->prediction(provider, *state, optionsOr(encoderOptions))
                              : encoder->prediction(provider, optionsOr(encoderOptions));

    // Commits the chunk's results; `frames` encoder frames were consumed.
    Array nextMelCache;
    const auto commit = [&](std::int64_t frames, bool completed) {
        std::lock_guard lock(mutex_);
        cacheChannel_ = cacheChannel, cacheTime_ = cacheTime, cacheLen_ = cacheLen;
        if (nextMelCache) melCache_ = nextMelCache;
        lastToken_ = decoding.token;
        hState_ = decoding.h, cState_ = decoding.c;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoding.newIds.begin(), decoding.newIds.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), decoding.newTimings.begin(), decoding.newTimings.end());
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoding.language;
        absoluteFrameBase_ += frames;
        if (completed) ++processedChunks_;
    };
    try {
        if (auto array = output->multiArray("cache_len_out")) cacheLen = std::move(array);
        if (!state) {
            if (auto array = output->multiArray("cache_channel_out")) cacheChannel = std::move(array);
            if (auto array = output->multiArray("cache_time_out")) cacheTime = std::move(array);
        }
        decoding.encoded = output->multiArray("encoded");
        if (!decoding.encoded || decoding.encoded->shape().size() != 3) {
            throw ASRError::processingFailed("Encoder failed to produce output");
        }
        decoding.projection = output->multiArray("encoder_proj");
        if (decoding.projection && decoding.projection->shape().size() != 3) decoding.projection.reset();
        {
            std::lock_guard lock(mutex_);
            encNanos_ += nanosSince(t1);
        }
        nextMelCache = extractMelCachePure(*mel, config.melFeatures, config.preEncodeCache);

        const auto t2 = Clock::now();
        decodeFrames(decoding);
        {
            std::lock_guard lock(mutex_);
            decNanos_ += nanosSince(t2);
        }
    } catch (...) {
        // A stateful encoder's state moved on in place: keep what the chunk gave and move past it.
        if (state) {
            commit(decoding.encoded ? decoding.encoded->shape()[2]
                                    : static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame,
                   false);
            consumed = true;
        }
        throw;
    }
    commit(decoding.encoded->shape()[2], true);

    if (decoding.newIds.empty()) return;
    PartialCallback callback;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        callback = partialCallback_;
        if (callback) text = decoding.tokenizer->decode(accumulatedTokenIds_).text;
    }
    if (callback) callback(text);
}

void StreamingNemotronMultilingualAsrManager::decodeFrames(ChunkDecoding& decoding) {
    const auto& encoded = *decoding.encoded;
    const std::int64_t frames = encoded.shape()[2];
    const std::int64_t blank = decoding.config.blankIdx;
    for (std::int64_t t = 0; t < frames; ++t) {
        Array step = decoding.encoderStepBuf;
        if (step && step->count() >= encoded.shape()[1]) {
            fillEncoderStep(*step, encoded, t);
        } else {
            step = extractEncoderStep(encoded, t);
        }
        Array projectedStep;
        if (decoding.projection && decoding.decoderJointNoEncProj) {
            projectedStep = decoding.encoderProjStepBuf;
            if (projectedStep && projectedStep->count() >= decoding.projection->shape()[2]) {
                fillEncoderProjStep(*projectedStep, *decoding.projection, t);
            } else {
                projectedStep = extractEncoderProjStep(*decoding.projection, t);
            }
        }
        const bool freshTokenArrays = environmentValue("SONAVOX_DISABLE_TOKEN_PREALLOC").has_value();

        for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            Array token = decoding.tokenInputBuf, tokenLength = decoding.tokenLenBuf;
            if (freshTokenArrays || !token) {
                token = int32Array({1, 1}, decoding.token);
            } else {
                token->set(0, decoding.token);
            }
            if (freshTokenArrays || !tokenLength) tokenLength = int32Array({1}, 1);
            std::map<std::string, platform::coreml::MLFeatureValue> stateInputs{
                {"token", token}, {"token_length", tokenLength}, {"h_in", decoding.h}, {"c_in", decoding.c}};

            const bool logitsModel = decoding.decoderJoint || (decoding.decoder && decoding.joint);
            std::int64_t chosen = 0;
            Array hidden, cell;
            // Runs a fused step model and reads its outputs; `chosenOutput` is "logits" or "token_id".
            const auto fusedStep = [&](const Model& model, const std::optional<MLPredictionOptions>& options,
                                       const std::string& frameInput, const Array& frame, const char* chosenOutput,
                                       const char* failure) {
                auto inputs = stateInputs;
                inputs.emplace(frameInput, frame);
                const auto result = model->prediction(MLDictionaryFeatureProvider(std::move(inputs)), optionsOr(options));
                const auto choice = result->multiArray(chosenOutput);
                hidden = result->multiArray("h_out"), cell = result->multiArray("c_out");
                if (!choice || !hidden || !cell) throw ASRError::processingFailed(failure);
                if (std::string_view(chosenOutput) == "token_id") {
                    if (choice->count() < 1) throw ASRError::processingFailed(failure);
                    chosen = static_cast<std::int32_t>(choice->get(0));
                } else {
                    chosen = selectToken(*choice);
                }
            };
            if (decoding.decoderJointNoEncProj && projectedStep) {
                fusedStep(decoding.decoderJointNoEncProj, decoding.projectedOptions, "encoder_proj", projectedStep, "logits",
                          "B3+B1 fused decoder_joint_noencproj failed");
            } else if (decoding.decoderJointArgmax && !(decoding.biased && logitsModel)) {
                fusedStep(decoding.decoderJointArgmax, decoding.argmaxOptions, "encoder", step, "token_id",
                          "Triple-fused decoder_joint_argmax failed");
            } else if (decoding.decoderJoint) {
                fusedStep(decoding.decoderJoint, decoding.decoderJointOptions, "encoder", step, "logits",
                          "Fused decoder_joint failed");
            } else if (decoding.decoder && decoding.joint) {
                const auto predicted =
                    decoding.decoder->prediction(MLDictionaryFeatureProvider(stateInputs), optionsOr(decoding.decoderOptions));
                const auto decoderOut = predicted->multiArray("decoder_out");
                hidden = predicted->multiArray("h_out"), cell = predicted->multiArray("c_out");
                if (!decoderOut || !hidden || !cell) throw ASRError::processingFailed("Decoder failed");
                const auto scored = decoding.joint->prediction(
                    MLDictionaryFeatureProvider({{"encoder", step}, {"decoder", sliceDecoderOutput(*decoderOut)}}),
                    optionsOr(decoding.jointOptions));
                const auto logits = scored->multiArray("logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
                chosen = selectToken(*logits);
            } else {
                throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            }

            if (chosen == blank) break;
            decoding.newIds.push_back(chosen);
            appendTokenTiming(decoding, chosen, t);
            decoding.token = static_cast<std::int32_t>(chosen);
            decoding.h = std::move(hidden), decoding.c = std::move(cell);
            if (decoding.config.langTagTokenIds.contains(chosen)) {
                if (const auto piece = tokenizerPiece(chosen, *decoding.tokenizer); piece && !decoding.language) {
                    decoding.language = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
                }
            }
        }
    }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(ChunkDecoding& decoding, std::int64_t token,
                                                                std::int64_t frame) {
    if (decoding.config.langTagTokenIds.contains(token)) return;
    const double start = static_cast<double>(decoding.frameBase + frame) * 0.08;
    decoding.newTimings.push_back(
        {decoding.tokenizer->rawToken(token).value_or(""), token, start, start + 0.08, 1.0f});
}

}  // namespace sonavox
