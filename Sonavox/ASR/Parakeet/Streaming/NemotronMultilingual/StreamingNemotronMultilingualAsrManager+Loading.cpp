// Loading a multilingual model directory into one manager, the stream's initial state, and the
// warm-up that runs each model once.
#include <limits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Fills the whole array, whatever its shape.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, value);
    return array;
}

std::shared_ptr<MLMultiArray> zeros(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// The array, or none when it cannot be made.
std::shared_ptr<MLMultiArray> optionalArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    // A null buffer is not an error: decodeFrames and runStep make a new array for each step when
    // one is missing.
    try {
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// One warm-up prediction; its failure is the first real chunk's to report.
void predictIgnoringErrors(const std::shared_ptr<const platform::coreml::MLModel>& model,
                           std::map<std::string, platform::coreml::MLFeatureValue> features,
                           const platform::coreml::MLPredictionOptions& options = {}) {
    // Catches failures of the prediction, not of building the features. Those are made before the
    // call, which is why some callers have their own try block.
    try {
        model->prediction(MLDictionaryFeatureProvider(std::move(features)), options);
    } catch (const std::exception&) {
    }
}

}  // namespace

// The limit is 2147483647, so a value of 3000000000 throws instead of wrapping to a negative id.
// The key serves only the message.
std::int32_t StreamingNemotronMultilingualAsrManager::fitting32Bits(std::int64_t value, const std::string& key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) + " does not fit 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

// Stores each part as soon as it is ready, in an order where later steps use earlier ones. The old
// models go first, and the tokenizer is stored late, so a load that throws before that point
// leaves processChunk answering with notInitialized rather than running on a mixed set.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& directory) {
    serializer_.run([&] {
        logger_.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
        releaseModels();
        {
            std::lock_guard lock(mutex_);
            modelDirectory_ = directory;
        }
        const auto metadata = directory / "metadata.json";
        if (!fs::exists(metadata)) {
            throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                             ". The multilingual variant requires it for prompt_dictionary and "
                                             "lang_tag_token_ids.");
        }
        const NemotronMultilingualStreamingConfig config(metadata);
        // Both ids are checked before anything from the metadata is stored, so a bad one leaves
        // the previous config in place.
        const auto blank = fitting32Bits(config.blankIdx, "blank_idx");
        const auto prompt = fitting32Bits(config.defaultPromptId, "default_prompt_id");
        {
            std::lock_guard lock(mutex_);
            config_ = config;
            // A new stream starts as if the last token had been a blank.
            lastToken_ = blank;
            currentPromptId_ = prompt;
        }
        logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                     std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts, default=" +
                     std::to_string(config.defaultPromptId));
        {
            // Two extractors, so that the worker encoding the next chunk has its own and does not
            // share the one processChunk uses. They are built before the lock is taken, which
            // keeps the lock short.
            NemotronMelExtractor extractor(config.melFeatures);
            NemotronMelExtractor prefetchExtractor(config.melFeatures);
            std::lock_guard lock(mutex_);
            melExtractor_ = std::move(extractor);
            prefetchMelExtractor_ = std::move(prefetchExtractor);
        }
        auto encoder = loadModelBundle(directory, "encoder", "SONAVOX_ENCODER_CU");
        {
            std::lock_guard lock(mutex_);
            encoder_ = encoder;
        }
        // A model that declares states keeps its caches in an MLState. With one present,
        // processChunk leaves out the cache arrays and starts no prefetch.
        if (!encoder->modelDescription().states.empty()) {
            auto state = encoder->makeState();
            std::lock_guard lock(mutex_);
            encoderState_ = std::move(state);
            logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
        }
        loadDecoderModels(directory);
        auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                               config.langTagTokenIds);
        {
            std::lock_guard lock(mutex_);
            tokenizer_ = std::move(tokenizer);
        }
        // releaseModels dropped the bias together with the old tokenizer, so it is built again
        // once the new one is in place.
        rebuildVocabularyBias();
        // Has to come before the warm-up, which returns at once if the caches or the decoder state
        // are missing.
        resetStates();
        {
            std::lock_guard lock(mutex_);
            encoderPredictionOptions_ = makePredictionOptions(encoder_);
            encoderStepBuf_ = optionalArray({1, config.encoderDim, 1}, MLMultiArrayDataType::float32);
            // encoderProjectionWidth reads encoder_ without locking, so it relies on the lock held
            // here.
            encoderProjStepBuf_ = optionalArray({1, 1, encoderProjectionWidth()}, MLMultiArrayDataType::float32);
            tokenInputBuf_ = optionalArray({1, 1}, MLMultiArrayDataType::int32);
            tokenLenBuf_ = optionalArray({1}, MLMultiArrayDataType::int32);
            // Set once for the life of the buffer: runStep feeds one token at a time and does not
            // write the length again.
            if (tokenLenBuf_) tokenLenBuf_->set(0, 1);
        }
        warmupModels();
        logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
    });
}

// Falls back to 640 when there is no encoder, no such output, or no usable three-dimensional
// shape. An answer that is too small costs only speed, since decodeFrames then makes its own array
// for each frame. The caller must hold mutex_.
std::int64_t StreamingNemotronMultilingualAsrManager::encoderProjectionWidth() const {
    if (!encoder_) return 640;
    const auto outputs = encoder_->modelDescription().outputDescriptionsByName();
    const auto projection = outputs.find("encoder_proj");
    if (projection == outputs.end() || !projection->second.multiArrayConstraint) return 640;
    const auto& shape = projection->second.multiArrayConstraint->shape;
    return shape.size() == 3 && shape[2] > 0 ? shape[2] : 640;
}

// Resets models, options and buffers under one lock. A chunk in progress holds its own shared
// pointers, so its models live until it ends. The encoder caches, decoder state and tokens are not
// touched here.
void StreamingNemotronMultilingualAsrManager::releaseModels() {
    std::lock_guard lock(mutex_);
    for (auto* model : {&encoder_, &decoder_, &joint_, &decoderJoint_, &decoderJointArgmax_, &decoderJointNoEncProj_,
                        &jointNoEncProjBatched_}) {
        model->reset();
    }
    for (auto* options : {&encoderPredictionOptions_, &decoderPredictionOptions_, &jointPredictionOptions_,
                          &decoderJointPredictionOptions_, &decoderJointArgmaxPredictionOptions_,
                          &decoderJointNoEncProjPredictionOptions_, &jointNoEncProjBatchedPredictionOptions_}) {
        options->reset();
    }
    for (auto* buffer : {&encoderStepBuf_, &encoderProjStepBuf_, &encProjBatchReusable_, &tokenInputBuf_, &tokenLenBuf_}) {
        buffer->reset();
    }
    encoderState_.reset();
    // Back to the default, so the batch size of the previous models does not carry over.
    jointNoEncProjBatchedK_ = 8;
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    tokenizer_.reset();
    vocabularyBias_.reset();
}

// The first call is made before the lock is taken. resetRescueState has no lock of its own and
// relies on the one taken here.
void StreamingNemotronMultilingualAsrManager::resetStates() {
    resetStatesForRescue();
    std::lock_guard lock(mutex_);
    resetRescueState();
}

// The caller must hold mutex_. The fields describe one open span and belong together, so they are
// cleared as a group; audio left from an earlier stream would otherwise join a new span.
void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanStartFrame_ = 0;
    rescueSpanLastSpeechFrame_ = 0;
    rescueSpanSpeechWindows_ = 0;
    rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

// Copies what it needs under the lock and predicts without it, so other calls are not held up by
// slow first runs. The outputs are thrown away, so the stream's caches and decoder state stay as
// resetStates left them.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    std::unique_lock lock(mutex_);
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    const auto config = config_;
    const auto encoder = encoder_, decoder = decoder_, joint = joint_, decoderJoint = decoderJoint_,
               argmax = decoderJointArgmax_, batched = jointNoEncProjBatched_;
    const auto cacheChannel = cacheChannel_, cacheTime = cacheTime_, cacheLen = cacheLen_, h = hState_, c = cState_;
    const auto prompt = currentPromptId_;
    const auto k = jointNoEncProjBatchedK_;
    const auto batchedOptions = jointNoEncProjBatchedPredictionOptions_.value_or(platform::coreml::MLPredictionOptions{});
    lock.unlock();

    // The arrays are built before predictIgnoringErrors is entered, so a failed allocation has to
    // be caught here.
    try {
        predictIgnoringErrors(encoder, {{"mel", zeros({1, config.melFeatures, config.totalMelFrames})},
                                        {"mel_length", int32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
                                        {"cache_channel", cacheChannel},
                                        {"cache_time", cacheTime},
                                        {"cache_len", cacheLen},
                                        {"prompt_id", int32Array({1}, prompt)}});
    } catch (const std::exception&) {
    }
    // Shared by the decoder warm-ups below. If they cannot be made, the rest is skipped without
    // failing the load.
    std::shared_ptr<MLMultiArray> token, tokenLength, frame;
    try {
        // The blank is also the token a fresh stream starts with, and fitting32Bits has checked
        // that it fits.
        token = int32Array({1, 1}, static_cast<std::int32_t>(config.blankIdx));
        tokenLength = int32Array({1}, 1);
        frame = zeros({1, config.encoderDim, 1});
    } catch (const std::exception&) {
        return;
    }
    const std::map<std::string, platform::coreml::MLFeatureValue> step{
        {"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}, {"encoder", frame}};
    // One way of stepping is run, in the order runStep prefers these three when no bias is set.
    if (argmax) {
        predictIgnoringErrors(argmax, step);
    } else if (decoderJoint) {
        predictIgnoringErrors(decoderJoint, step);
    } else if (decoder && joint) {
        // The bare decoder takes no encoder frame, so the shared map is not used for it.
        predictIgnoringErrors(decoder, {{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
        try {
            predictIgnoringErrors(joint, {{"encoder", frame}, {"decoder", zeros({1, 640, 1})}});
        } catch (const std::exception&) {
        }
    }
    if (batched) {
        try {
            // The batched joint scores k projected frames against a single decoder output, so only
            // the first input grows with k: with k at 8 it is 1 x 8 x 640.
            predictIgnoringErrors(batched, {{"encoder_proj", zeros({1, k, 640})}, {"decoder", zeros({1, 640, 1})}},
                                  batchedOptions);
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
}

}  // namespace sonavox
