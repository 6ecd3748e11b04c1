/*
 * Takes audio to text, one window at a time, and loads the models and vocabulary this needs.
 * `transcribe` and `transcribeLong` both go through `transcribeWindow`, which computes the mel
 * features, fits them to the encoder's fixed width, runs the encoder and hands its output to the
 * decoding loop. Long audio repeats this over overlapping windows and merges the token streams
 * before making any text. The pipeline itself holds only the front end; models, settings and
 * results travel as arguments and return values, so the transcription methods can be const.
 */
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/ASR/Shared/TokenStreamMerge.hpp"
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The encoder input has this fixed width, and every mel row is cut or zero-padded to it before
// `runEncoder` copies it.
constexpr int windowFrames = 3500;
// The encoder frames that stand for a full window: 3500 / 8 = 437.5, rounded up. Only the ratio to
// `windowFrames` matters in `encoderValidFrames`.
constexpr int windowEncoderFrames = 438;
// 30 s at 16 kHz. It has to stay below the window length, as the shared 5 s is where
// `mergeTokenStreams` can find matching tokens.
constexpr std::size_t hopSamples = 480000;

// Created on first use; the language makes that initialisation happen once even when threads race
// to it.
const AppLogger& pipelineLogger() {
    static const AppLogger shared("CoherePipeline");
    return shared;
}

// Works with a steady clock, so a change of the system time cannot distort a duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Converts id by id for the token merge, so each id has to fit in 32 bits.
std::vector<std::int32_t> narrowed(const std::vector<std::int64_t>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// The chosen file and `usesStaticSelfMask` must agree: the v2 decoder gets the fixed-size
// self-attention mask, v1 the growing one. The empty result is reached only by a value outside the
// enumeration.
std::string_view compiledFileName(CoherePipeline::DecoderVariant variant) {
    switch (variant) {
        case CoherePipeline::DecoderVariant::v2: return ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile;
        case CoherePipeline::DecoderVariant::v1: return ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
    }
    return {};
}

bool usesStaticSelfMask(CoherePipeline::DecoderVariant variant) { return variant == CoherePipeline::DecoderVariant::v2; }

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {
    // `runEncoder` indexes one row for each band the encoder reads, so fewer rows would be read
    // past the end. Extra bands are allowed and ignored. The front end is dereferenced here, so it
    // must not be null.
    if (melExtractor_->config().nMels < CohereAsrConfig::numMelBins) {
        throw CohereAsrError::invalidInput("the mel front end gives " + std::to_string(melExtractor_->config().nMels) +
                                           " bands; the encoder reads " + std::to_string(CohereAsrConfig::numMelBins));
    }
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        platform::coreml::MLComputeUnits computeUnits) {
    const platform::coreml::MLModelConfiguration configuration{.computeUnits = computeUnits};
    const auto encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
    const auto decoderPath = decoderDir / compiledFileName(decoderVariant);
    // Checked before either model is loaded, so a missing variant fails without the cost of
    // loading the encoder, and the message names the variant.
    if (!fs::exists(decoderPath)) {
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            (decoderVariant == DecoderVariant::v2 ? "v2" : "v1") + ").");
    }
    pipelineLogger().info("Loading encoder from " + encoderPath.string());
    auto encoder = platform::coreml::MLModel::load(encoderPath, configuration);
    pipelineLogger().info("Loading decoder from " + decoderPath.string());
    auto decoder = platform::coreml::MLModel::load(decoderPath, configuration);
    // The decoding loop passes every layer's cache in and out by name. A decoder without that
    // input is refused at load time and not at the first prediction.
    if (!decoder->modelDescription().inputDescriptionsByName().contains("k_cache_0")) {
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    }
    return {std::move(encoder), std::move(decoder), loadVocabulary(vocabDir), decoderVariant};
}

std::map<std::int64_t, std::string> CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const auto document = nlohmann::ordered_json::parse(platform::foundation::readData(vocabDir / "vocab.json"));
    // The object test must pass before the values are examined. An empty object satisfies both and
    // gives an empty vocabulary.
    const bool piecesOnly = document.is_object() && std::all_of(document.begin(), document.end(),
                                                                [](const auto& value) { return value.is_string(); });
    if (!piecesOnly) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    std::map<std::int64_t, std::string> vocabulary;
    // The ordered document keeps the file's key order, so if two keys parse to the same id, the
    // one further down overwrites the other.
    for (const auto& [key, piece] : document.items()) {
        if (const auto id = platform::foundation::parseInteger(key)) vocabulary[*id] = piece.template get<std::string>();
    }
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    // The product is formed in double, so no integer division drops the fraction before rounding
    // up. A feature length of 1000 gives 1000 * 438 / 3500 = 125.1, hence 126 frames, and 3500
    // gives 438.
    const double scaled = std::ceil(static_cast<double>(featureLength) * encoderFrames / melFrames);
    // The lower bound of 1 keeps the cross-attention mask from hiding every frame when the encoder
    // has output.
    return std::max(1, static_cast<int>(std::min(static_cast<double>(encoderSeqLen), scaled)));
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) const {
    const auto start = Clock::now();
    auto window = transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    // The text is made before the tokens are moved into the result. The total time is read last,
    // since a braced list is evaluated from left to right, and so includes this conversion.
    auto text = convertTokensToText(window.tokens, models.vocabulary);
    return {std::move(text), std::move(window.tokens), window.encoderSeconds, window.decoderSeconds, secondsSince(start)};
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
    constexpr std::size_t window = CohereAsrConfig::maxSamples;
    // Audio that fits in one window needs no merging.
    if (audio.size() <= window) return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    const auto start = Clock::now();
    std::vector<std::int64_t> merged;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    // Windows start every 30 s until one reaches the end: 70 s of audio gives 0 to 35, 30 to 65
    // and 60 to 70. A further window is begun only if the previous one stopped short of the end,
    // so the last always holds more than the 5 s overlap.
    for (std::size_t begin = 0;; begin += hopSamples) {
        const auto end = std::min(audio.size(), begin + window);
        const auto result = transcribeWindow(audio.subspan(begin, end - begin), models, language, maxNewTokens,
                                             repetitionPenalty, noRepeatNgram);
        encoderSeconds += result.encoderSeconds;
        decoderSeconds += result.decoderSeconds;
        // The first window merges with an empty stream. Later ones are joined as tokens, not as
        // text, so the shared stretch can be matched by id.
        const auto joined = mergeTokenStreams(narrowed(merged), narrowed(result.tokens), 32, 4);
        merged.assign(joined.begin(), joined.end());
        if (begin + window >= audio.size()) break;
    }
    // Converting the merged stream in one go lets byte pieces that meet at a window join decode as
    // one character.
    auto text = convertTokensToText(merged, models.vocabulary);
    return {std::move(text), std::move(merged), encoderSeconds, decoderSeconds, secondsSince(start)};
}

CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                              CohereAsrConfig::Language language, int maxNewTokens,
                                                              float repetitionPenalty, int noRepeatNgram) const {
    // The statistics are computed over all the samples given, before the rows are cut to the
    // window width.
    auto features = melExtractor_->compute(audio);
    const auto [paddedMel, featureLength] =
        CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, windowFrames);
    // Less than one hop of audio, empty audio included, has no valid frame and stops here, before
    // the encoder runs.
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    // Timing starts after the front end, so mel extraction appears only in the total time.
    const auto encoderStart = Clock::now();
    const auto [hidden, validFrames] = runEncoder(paddedMel, featureLength, *models.encoder);
    const double encoderSeconds = secondsSince(encoderStart);
    const auto decoderStart = Clock::now();
    auto tokens = decodeCacheExternal(hidden, validFrames, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
                                      *models.decoder, usesStaticSelfMask(models.decoderVariant));
    return {std::move(tokens), encoderSeconds, secondsSince(decoderStart)};
}

std::pair<std::shared_ptr<MLMultiArray>, int> CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                                         int featureLength,
                                                                         const platform::coreml::MLModel& encoder) const {
    constexpr int bands = CohereAsrConfig::numMelBins;
    auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, windowFrames},
                                                   MLMultiArrayDataType::float32);
    float* destination = features->data<float>();
    for (int band = 0; band < bands; ++band) {
        // Lays the bands out one after another, frame index running fastest, so band 2, frame 10
        // lands at 2 * 3500 + 10 = 7010. It reads exactly `windowFrames` values per row and
        // depends on `padOrTruncate` having run first.
        std::copy_n(paddedMel[static_cast<std::size_t>(band)].begin(), windowFrames, destination + band * windowFrames);
    }
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // Gives the encoder the number of real frames, which the zero-padded width alone does not
    // reveal.
    length->data<std::int32_t>()[0] = featureLength;
    const auto outputs =
        encoder.prediction(MLDictionaryFeatureProvider({{"input_features", features}, {"feature_length", length}}));
    auto hidden = outputs->multiArray("hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    // Read before `hidden` is moved into the result. An output of fewer than two axes counts as
    // length 0, for which `encoderValidFrames` still answers 1.
    const auto sequenceLength = hidden->shape().size() > 1 ? hidden->shape()[1] : 0;
    return {std::move(hidden),
            encoderValidFrames(featureLength, static_cast<int>(sequenceLength), windowFrames, windowEncoderFrames)};
}

}  // namespace sonavox
