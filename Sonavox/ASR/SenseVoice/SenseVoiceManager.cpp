/*
 * Turns audio samples into text with two models run one after the other. Samples are scaled and
 * become feature frames, the frames are padded to a bucket and become logits, and the best index
 * per frame is collapsed into token ids and then raw text. The tags are split off that text last.
 * Each stage checks the shape of its model's output, because the next stage reads the memory on
 * that assumption. All working data is local to a call.
 */
#include "Sonavox/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <array>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

// Only membership counts here: which language is reported depends on the order of the tags, not of
// this list.
constexpr std::array<std::string_view, 6> languages = {"zh", "en", "yue", "ja", "ko", "nospeech"};

const AppLogger& logger() {
    static const AppLogger shared("SenseVoiceManager");
    return shared;
}

ArrayPointer scalar(std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = value;
    return array;
}

// The logits are read in place by rows of stride 1 that must lie within the array.
void checkLogits(const MLMultiArray& logits) {
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    const bool typed =
        logits.dataType() == MLMultiArrayDataType::float32 || logits.dataType() == MLMultiArrayDataType::float16;
    // `argmaxPerFrame` reads anything but float32 as half precision, so other types must be
    // stopped here. A row stride above the vocabulary size is accepted as padding: 128 for 100
    // entries passes, while 96 would make rows overlap and is refused.
    if (!typed || shape.size() != 3 || shape[0] < 1 || shape[2] < 1 || strides[2] != 1 || strides[1] < shape[2]) {
        throw ASRError::processingFailed("SenseVoice encoder produced `ctc_logits` of shape " +
                                         platform::coreml::shapeText(shape) + " in " + name(logits.dataType()) +
                                         "; expected [1, frames, vocabulary] of float32 or float16 in whole rows");
    }
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

// Uses the default language and text-norm ids; other ids need the constructor.
SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                          const DownloadProgressHandler& progressHandler) {
    return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, progressHandler));
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) const {
    return transcribeDetailed(AudioConverter().resampleAudioFile(audioURL)).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) const { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) const {
    // Built once and shared by all calls. Group 1 is the name between the bars, which may be empty
    // but cannot contain a bar: "<|en|><|x|> hello" gives the tags "en" and "x" and the text
    // "hello".
    static const platform::foundation::RegularExpression tagExpression(R"(<\|([^|]*)\|>)");
    const auto features = runPreprocessor(audio);
    const auto [logits, validFrames] = runEncoder(*features);
    const auto raw = decodeRaw(*logits, validFrames);

    SenseVoiceTranscription transcription;
    const platform::foundation::UTF16Text text(raw);
    // The match ranges refer to `text`, so the names are cut from it and not from the bytes of
    // `raw`.
    for (const auto& match : tagExpression.matches(text)) transcription.tags.push_back(text.substring(match.range(1)));
    transcription.text = platform::foundation::trimmingWhitespace(tagExpression.replacingMatches(raw, ""));
    // Searches in tag order, so a language tag is found even behind other tags; without one, the
    // first tag stands in.
    const auto language = std::find_if(transcription.tags.begin(), transcription.tags.end(), [](const auto& tag) {
        return std::find(languages.begin(), languages.end(), tag) != languages.end();
    });
    if (language != transcription.tags.end()) {
        transcription.language = *language;
    } else if (!transcription.tags.empty()) {
        transcription.language = transcription.tags.front();
    }
    return transcription;
}

ArrayPointer SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())},
                                                   MLMultiArrayDataType::float32);
    // Writes the scaled samples to a new array, leaving the caller's buffer untouched; 0.5 becomes
    // 16384.
    std::transform(audio.begin(), audio.end(), waveform->data<float>(),
                   [](float sample) { return sample * SenseVoiceConfig::waveformScale; });
    const auto outputs = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    auto features = outputs->multiArray("features");
    if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    const auto& shape = features->shape();
    // `runEncoder` copies frames × `featureDim` values in one run, so another width would shift
    // every frame after the first.
    if (shape.size() != 3 || shape[0] < 1 || shape[2] != SenseVoiceConfig::featureDim) {
        throw ASRError::processingFailed("SenseVoice preprocessor produced `features` of shape " +
                                         platform::coreml::shapeText(shape) + "; expected [1, frames, 560]");
    }
    return features;
}

std::pair<ArrayPointer, std::int64_t> SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    std::int64_t frames = features.shape()[1];
    // Must come before the bucket choice and the copy: no bucket is larger than `maxFrames`, so
    // more frames would overrun the input array.
    if (frames > SenseVoiceConfig::maxFrames) {
        logger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                         std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    // 300 frames go into the 512 bucket. Only 300 × 560 values are copied, and `speech_lengths`
    // carries 300, not 512.
    const auto bucket = SenseVoiceConfig::pickBucket(static_cast<int>(frames));
    auto speech = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, SenseVoiceConfig::featureDim},
                                                 MLMultiArrayDataType::float32);
    features.readFloats(0, std::span(speech->data<float>(), static_cast<std::size_t>(frames * SenseVoiceConfig::featureDim)));
    const auto outputs = models_.encoder->prediction(MLDictionaryFeatureProvider({{"speech", speech},
                                                                                  {"speech_lengths", scalar(static_cast<std::int32_t>(frames))},
                                                                                  {"language", scalar(language_)},
                                                                                  {"textnorm", scalar(textNorm_)}}));
    auto logits = outputs->multiArray("ctc_logits");
    if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    checkLogits(*logits);
    // The query frames come first in the output, so they are added to keep the last audio frames
    // in range: 300 input frames give 304 to decode.
    return {std::move(logits), frames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::decodeRaw(const MLMultiArray& logits, std::int64_t validFrames) const {
    // The logits may have fewer frames than expected, and the search must not run past them.
    const auto frames = std::min(logits.shape()[1], validFrames);
    std::vector<std::int64_t> ids;
    // No index is negative, so the first frame never counts as a repeat.
    std::int64_t previous = -1;
    for (const auto index : LogitsArgmax::argmaxPerFrame(logits, frames)) {
        if (index != SenseVoiceConfig::blankId && index != previous) ids.push_back(index);
        // Updated on blanks too, so a blank separates true repeats: 7 7 0 7 yields 7 7, while 7 7
        // 7 yields a single 7.
        previous = index;
    }
    return decodeCtcTokenIds(ids, models_.vocabulary);
}

}  // namespace sonavox
