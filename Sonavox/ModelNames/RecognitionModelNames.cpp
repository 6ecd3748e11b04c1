/*
 * Lists the files each speech recogniser and voice activity detector needs before loading. Sets
 * that never vary are built once and returned by reference, while those depending on a precision
 * or variant are assembled on each call and returned by value. Whether a vocabulary is included
 * differs from engine to engine, so a set is not always everything an engine's repository holds.
 */
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"

#include "Sonavox/ModelNames/ModelNameSupport.hpp"

namespace sonavox::ModelNames {

namespace ASR {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return names;
}

const std::set<std::string>& requiredModelsFused() {
    static const auto names = nameSet({preprocessorFile, decoderFile, jointFile});
    return names;
}

std::set<std::string> requiredModelsV3(ParakeetEncoderPrecision precision) {
    // Only the encoder follows the precision; the joint is `jointV3File`, not the `jointFile` of
    // the other two sets.
    return nameSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

std::string_view vocabulary(Repo) { return vocabularyFile; }
}  // namespace ASR

namespace TDTJa {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return names;
}
}  // namespace TDTJa

namespace CTC {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({melSpectrogramPath, audioEncoderPath});
    return names;
}
}  // namespace CTC

namespace ParakeetEOU {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({encoderFile, decoderFile, jointFile, vocab});
    return names;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const std::set<std::string>& requiredModels() {
    static const auto names =
        nameSet({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return names;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::fp16 ? offlineEncoderFp16File : offlineEncoderInt8File;
}

std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    // The fp16 name carries no precision mark. With the suffix "70_13_13", int8 gives the same
    // text as `streamingEncoderInt8File` and fp16 the same as `streamingEncoderFp16File`.
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::fp16 ? ".mlmodelc" : "_int8.mlmodelc");
}

std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    auto names = nameSet({decoderFile, jointDecisionFile, vocab, metadata});
    // Testing `variant` first keeps an empty optional from being dereferenced. "offline" alone
    // adds the int8 encoder and "offline-fp16" the fp16 one; "fp16" alone adds none, because the
    // prefix is missing.
    if (variant && variant->starts_with("offline")) {
        const auto precision = variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
        names.emplace(offlineEncoderFile(precision));
    }
    return names;
}
}  // namespace ParakeetUnified

namespace Canary {
std::set<std::string> requiredModels(CanaryPrecision precision) {
    // The unmarked names are the fp16 ones, which is why that case below changes nothing. Encoder
    // and decoder are switched together, so a set never mixes precisions.
    std::string_view encoderName = encoder;
    std::string_view decoderName = decoder;
    switch (precision) {
        case CanaryPrecision::int4:
            encoderName = encoderInt4;
            decoderName = decoderInt4;
            break;
        case CanaryPrecision::fp16: break;
        case CanaryPrecision::int8:
            encoderName = encoderInt8;
            decoderName = decoderInt8;
            break;
    }
    auto names = nameSet({preprocessorFile, projectionFile, vocabularyFile});
    // The chosen names are base names and need the bundle suffix here: int4 yields
    // "EncoderInt4.mlmodelc" and "DecoderInt4.mlmodelc".
    names.insert(std::string(encoderName) + ".mlmodelc");
    names.insert(std::string(decoderName) + ".mlmodelc");
    return names;
}
}  // namespace Canary

namespace CohereTranscribe {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return names;
}

const std::set<std::string>& requiredModelsLegacy() {
    // Differs from `requiredModels` only in the decoder, which is the one without "_v2"; encoder
    // and vocabulary are the same files.
    static const auto names = nameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return names;
}
}  // namespace CohereTranscribe

namespace ParaformerZh {
const std::set<std::string>& requiredModels() {
    static const auto names =
        nameSet({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return names;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({preprocessorFile, encoderFile});
    return names;
}

std::set<std::string> requiredModels(std::optional<std::string_view> precision) {
    std::string_view encoderName = encoderFile;
    // An empty optional compares unequal to any string, so it needs no check of its own and keeps
    // the plain encoder, giving the same set as the overload without arguments. The match is
    // exact: "INT8" also keeps the plain encoder.
    if (precision == "int8") encoderName = encoderInt8File;
    if (precision == "fp32") encoderName = encoderFp32File;
    return nameSet({preprocessorFile, encoderName});
}
}  // namespace SenseVoice

namespace VAD {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({sileroVadFile});
    return names;
}
}  // namespace VAD

namespace FsmnVad {
const std::set<std::string>& requiredModels() {
    // The scorer is required together with its preprocessor, whereas the Silero set above is a
    // single bundle.
    static const auto names = nameSet({preprocessorFile, scorerFile});
    return names;
}
}  // namespace FsmnVad

}  // namespace sonavox::ModelNames
