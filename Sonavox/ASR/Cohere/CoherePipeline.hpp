#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonavox/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

// The Cohere recogniser: 16 kHz mono audio in one of fourteen languages through the mel front
// end, an encoder over one 35 s window and a decoder whose key/value cache lives outside it,
// decoded greedily one token per prediction. The models come from folders the caller names and
// are handed to every call, so one model set serves several pipelines and calls at once; calls on
// one pipeline may overlap too (each keeps its own state, and the front end takes turns).
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    struct LoadedModels {
        std::shared_ptr<const platform::coreml::MLModel> encoder;
        std::shared_ptr<const platform::coreml::MLModel> decoder;
        std::map<std::int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant;
    };

    struct TranscriptionResult {
        std::string text;
        // After window merging.
        std::vector<std::int64_t> tokenIds;
        // Wall-clock seconds in encoder runs, in decoding loops (text excluded), and in the call.
        double encoderSeconds;
        double decoderSeconds;
        double totalSeconds;
    };

    // Throws `CohereAsrError::invalidInput` for a front end of fewer bands than the encoder reads.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // The encoder "cohere_encoder.mlmodelc" of `encoderDir`, the variant's decoder of `decoderDir`
    // and "vocab.json" of `vocabDir`, both models on `computeUnits`.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::coreml::MLComputeUnits computeUnits);

    // Up to the first 35 s of `audio` (the front end's statistics cover all of it).
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram) const;
    // Audio of any length in 35 s windows every 30 s, their token streams joined where they overlap.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram) const;

    // max(1, min(encoderSeqLen, ceil(featureLength × encoderFrames / melFrames))).
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    // An object of string pieces keyed by decimal ids (other keys skipped, a later duplicate
    // winning); anything else is `CohereAsrError::modelNotFound`.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& vocabDir);

    // Greedy decoding of one window: the language's prompt fed position by position, then each
    // chosen token, up to min(prompt + maxNewTokens, 108) positions; at most maxNewTokens + 1
    // tokens, without the end token.
    static std::vector<std::int64_t> decodeCacheExternal(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderHidden,
                                                         int encoderValidFrames, CohereAsrConfig::Language language,
                                                         int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                         const platform::coreml::MLModel& decoder, bool useStaticSelfMask);
    // [1, 1, 1, S]: 0 for the first `encoderValid` frames, -10000 after them.
    static std::shared_ptr<platform::coreml::MLMultiArray> buildCrossAttentionMask(
        int encoderSeqLen, int encoderValid, platform::coreml::MLMultiArrayDataType dtype);
    // Static: [1, 1, 1, 108], 0 up to `step`, -10000 after it. Dynamic: [1, 1, 1, step + 1] of zeros.
    static std::shared_ptr<platform::coreml::MLMultiArray> buildSelfAttentionMask(
        int step, bool useStatic, platform::coreml::MLMultiArrayDataType dtype);
    static void zeroFill(platform::coreml::MLMultiArray& array);
    // Every element in storage order as a float.
    static std::vector<float> copyLogitsFloat32(const platform::coreml::MLMultiArray& logits);
    // Each distinct history id within the logits once: positive logits divided, negative multiplied.
    static void applyRepetitionPenalty(std::vector<float>& logits, std::span<const std::int64_t> history, float penalty);
    // Bans (-1e9) every id that would repeat an n-gram of the history ending in its last n - 1 ids.
    static void applyNoRepeatNgram(std::vector<float>& logits, std::span<const std::int64_t> history, int n);
    // The byte of a "<0xHH>" piece.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    // Pieces joined (ids 0-4, unknown ids and "<|...|>" pieces skipped), byte pieces decoded as
    // UTF-8 together, "▁" made a space, horizontal white space trimmed.
    static std::string convertTokensToText(std::span<const std::int64_t> tokens,
                                           const std::map<std::int64_t, std::string>& vocabulary);

private:
    struct WindowResult {
        std::vector<std::int64_t> tokens;
        double encoderSeconds;
        double decoderSeconds;
    };

    // Front end over `audio`, then encoder and decoding of its first 3500 frames.
    WindowResult transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                  CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                  int noRepeatNgram) const;
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, int> runEncoder(
        const std::vector<std::vector<float>>& paddedMel, int featureLength, const platform::coreml::MLModel& encoder) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

std::string_view compiledFileName(CoherePipeline::DecoderVariant variant);
bool usesStaticSelfMask(CoherePipeline::DecoderVariant variant);

}  // namespace sonavox
