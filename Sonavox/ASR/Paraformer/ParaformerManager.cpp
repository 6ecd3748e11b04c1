/*
 * Runs audio through four models in a fixed order: the preprocessor makes features, the encoder
 * turns them into rows, a third model weighs those rows, and the decoder scores the tokens formed
 * from them. Both kinds of transcription share `run` and differ in what they do with its logits:
 * `decode` joins the tokens into text, while `decodeWithTimestamps` also needs the weights and the
 * audio. The shape of each model output is checked before its contents are read, as the later
 * copies rely on those sizes.
 */
#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>

#include "Sonavox/ASR/Paraformer/ParaformerCif.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;
namespace config = ParaformerConfig;

constexpr std::string_view wordBoundary = "\u2581";

const AppLogger& logger() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const AppLogger shared("ParaformerManager");
    return shared;
}

// Wraps a count as the one-element int32 array the models take for lengths. `run` keeps the counts
// passed here to at most 512 frames and 128 tokens, so the narrowing loses nothing.
ArrayPointer scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Turns an absent output into an error at the point where it is fetched, so callers can
// dereference the result without a check of their own.
ArrayPointer requiredOutput(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                            const std::string& model) {
    auto array = outputs.multiArray(name);
    if (!array) throw ASRError::processingFailed("Paraformer " + model + " produced no `" + name + "`");
    return array;
}

[[noreturn]] void refuseShape(const std::string& model, const std::string& name, const MLMultiArray& array,
                              const std::string& expected) {
    throw ASRError::processingFailed("Paraformer " + model + " produced `" + name + "` of shape " +
                                     platform::coreml::shapeText(array.shape()) + " in " + platform::coreml::name(array.dataType()) +
                                     "; expected " + expected);
}

// `rows` treats whatever is not float32 as half precision, so an encoder output has to pass this
// test before it gets there.
bool isHalfOrSingle(const MLMultiArray& array) {
    return array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16;
}

std::string spaced(std::string text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        // The mark takes three bytes in UTF-8 and is matched whole; other bytes are copied one by
        // one, which leaves multi-byte characters intact.
        if (text.compare(at, wordBoundary.size(), wordBoundary) == 0) {
            result += ' ';
            at += wordBoundary.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

ParaformerManager ParaformerManager::load(ParaformerPrecision precision, const DownloadProgressHandler& progressHandler) {
    return ParaformerManager(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) const {
    return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) const {
    const auto pass = run(audio);
    // When no token fires there are no logits, and the transcript is an empty string.
    return pass ? decode(*pass->logits, pass->tokenCount) : std::string();
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) const {
    return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) const {
    const auto pass = run(audio);
    if (!pass) return {};
    // The caller's unscaled audio goes along because the energy envelope is measured on it; the
    // scaled copy exists only inside `runPreprocessor`.
    return decodeWithTimestamps(*pass->logits, pass->tokenCount, pass->alphas, audio);
}

std::optional<ParaformerManager::Pass> ParaformerManager::run(std::span<const float> audio) const {
    const auto features = runPreprocessor(audio);
    std::int64_t frames = features->shape()[1];
    // Must come before the bucket choice and the copies: the decoder input has exactly 512 rows,
    // and a larger count would write past it.
    if (frames > config::decoderEncFrames) {
        logger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                         std::to_string(config::decoderEncFrames));
        frames = config::decoderEncFrames;
    }
    // 300 frames go into the 512 bucket. After the cut above, no larger bucket is picked here.
    const int bucket = config::pickEncoderBucket(static_cast<int>(frames));
    const auto encOut = runEncoder(*features, frames, bucket);
    auto alphas = runCifAlphas(encOut, frames);
    const auto encRows = rows(*encOut, frames, config::encoderDim);
    // The fire frames are dropped, since timed segments find their positions again from the
    // weights at a finer step.
    auto embeds = ParaformerCif::integrateAndFireWithFireFrames(encRows, alphas).first;
    // Embeddings past the decoder's 128 slots are left out, so the end of a very dense recording
    // is not transcribed.
    const auto tokenCount = std::min<std::int64_t>(static_cast<std::int64_t>(embeds.size()), config::decoderMaxTokens);
    if (tokenCount == 0) return std::nullopt;
    // The weights can be moved out here because the integration has already used them.
    return Pass{runDecoder(encRows, frames, embeds, tokenCount), tokenCount, std::move(alphas)};
}

ArrayPointer ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())},
                                                   MLMultiArrayDataType::float32);
    // Brings samples from the range -1 to 1 up to 16-bit scale: 0.5 becomes 16384.
    std::transform(audio.begin(), audio.end(), waveform->data<float>(),
                   [](float sample) { return sample * config::waveformScale; });
    auto features = requiredOutput(*models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}})),
                                   "features", "preprocessor");
    const auto& shape = features->shape();
    // The frame count in the middle is left open, as it depends on the audio and `run` limits it.
    if (shape.size() != 3 || shape[0] < 1 || shape[2] != config::featureDim) {
        refuseShape("preprocessor", "features", *features, "[1, frames, 560]");
    }
    return features;
}

ArrayPointer ParaformerManager::runEncoder(const MLMultiArray& features, std::int64_t validLen, int bucket) const {
    auto speech = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, config::featureDim},
                                                 MLMultiArrayDataType::float32);
    // Copies the valid frames to the front of the bucket: 300 frames are 168000 values.
    // `speech_lengths` tells the encoder where the real frames stop and the padding begins.
    features.readFloats(0, std::span(speech->data<float>(), static_cast<std::size_t>(validLen * config::featureDim)));
    auto encOut = requiredOutput(
        *models_.encoder->prediction(MLDictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", scalar(validLen)}})),
        "enc_out", "encoder");
    const auto& shape = encOut->shape();
    // `rows` copies 512 values in a block from raw memory for each valid frame, so there must be
    // enough rows, enough columns and no gaps between neighbouring values.
    if (!isHalfOrSingle(*encOut) || shape.size() != 3 || shape[0] < 1 || shape[1] < validLen ||
        shape[2] < config::encoderDim || encOut->strides()[2] != 1) {
        refuseShape("encoder", "enc_out", *encOut, "[1, " + std::to_string(validLen) + " or more, 512] of float32 or float16");
    }
    return encOut;
}

std::vector<float> ParaformerManager::runCifAlphas(const ArrayPointer& encOut, std::int64_t validLen) const {
    const auto alphas =
        requiredOutput(*models_.cifAlphas->prediction(MLDictionaryFeatureProvider({{"enc_out", encOut}})), "alphas", "CifAlphas");
    const auto& shape = alphas->shape();
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < validLen) {
        refuseShape("CifAlphas", "alphas", *alphas, "[1, " + std::to_string(validLen) + " or more]");
    }
    // Weights beyond `validLen` belong to padding frames and are not read; they could otherwise
    // fire tokens after the audio has ended.
    std::vector<float> weights(static_cast<std::size_t>(validLen));
    alphas->readFloats(0, weights);
    return weights;
}

std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray& array, std::int64_t count, int dim) {
    // The step between rows comes from the array, not from `dim`, because a row may take more room
    // in memory than the values read from it.
    const auto stride = array.strides()[1];
    const auto width = static_cast<std::size_t>(dim);
    std::vector<std::vector<float>> result(static_cast<std::size_t>(count), std::vector<float>(width));
    for (std::int64_t i = 0; i < count; ++i) {
        auto& row = result[static_cast<std::size_t>(i)];
        if (array.dataType() == MLMultiArrayDataType::float32) {
            const float* source = static_cast<const float*>(array.dataPointer()) + i * stride;
            std::copy(source, source + width, row.begin());
        } else {
            // The pointer is typed as 16-bit elements before `i * stride` is added, since strides
            // count elements and not bytes.
            const auto* source = static_cast<const platform::accelerate::Float16Bits*>(array.dataPointer()) + i * stride;
            platform::accelerate::convertFloat16ToFloat(std::span(source, width), row);
        }
    }
    return result;
}

ArrayPointer ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows, std::int64_t validLen,
                                           const std::vector<std::vector<float>>& embeds, std::int64_t tokenCount) const {
    // Each encoder row and embedding must hold at least 512 values, as `copy_n` does not check.
    // `run` meets this by building the rows at that width, which the embeddings inherit.
    constexpr auto dim = static_cast<std::size_t>(config::encoderDim);
    auto enc = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config::decoderEncFrames, config::encoderDim},
                                              MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < validLen; ++i) {
        std::copy_n(encRows[static_cast<std::size_t>(i)].begin(), dim, enc->data<float>() + i * config::encoderDim);
    }
    auto ac = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config::decoderMaxTokens, config::encoderDim},
                                             MLMultiArrayDataType::float32);
    for (std::int64_t j = 0; j < tokenCount; ++j) {
        std::copy_n(embeds[static_cast<std::size_t>(j)].begin(), dim, ac->data<float>() + j * config::encoderDim);
    }
    // The two input arrays have the same size for any audio, so `elen` and `tn` tell the decoder
    // how many rows and token slots are filled.
    auto logits = requiredOutput(*models_.decoder->prediction(MLDictionaryFeatureProvider(
                                     {{"enc", enc}, {"elen", scalar(validLen)}, {"ac", ac}, {"tn", scalar(tokenCount)}})),
                                 "logits", "decoder");
    const auto& shape = logits->shape();
    const auto& strides = logits->strides();
    // Besides enough token rows, this demands scores that lie side by side and rows that do not
    // overlap, which is what "whole rows" in the message means.
    if (!isHalfOrSingle(*logits) || shape.size() != 3 || shape[0] < 1 || shape[1] < tokenCount || shape[2] < 1 ||
        strides[2] != 1 || strides[1] < shape[2]) {
        refuseShape("decoder", "logits", *logits,
                    "[1, " + std::to_string(tokenCount) + " or more, vocabulary] of float32 or float16 in whole rows");
    }
    return logits;
}

std::string ParaformerManager::decode(const MLMultiArray& logits, std::int64_t tokenCount) const {
    std::string text;
    for (const auto id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id == config::blankId || id == config::sosId || id == config::eosId) continue;
        const auto found = models_.vocabulary.find(id);
        // An id without a vocabulary entry adds nothing, and the rest of the transcript is kept.
        if (found != models_.vocabulary.end()) text += found->second;
    }
    // The marks must become spaces before trimming, as the mark itself is not whitespace; a
    // leading one would otherwise leave a space in front of the text.
    return platform::foundation::trimmingWhitespace(spaced(std::move(text)));
}

}  // namespace sonavox
