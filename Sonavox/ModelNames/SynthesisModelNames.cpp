/*
 * Assembles the names of the bundles and data files that each speech synthesis engine and
 * grapheme-to-phoneme model needs, with one namespace per engine. Sets returned by const reference
 * live in function-local statics, built on the first call and shared by later callers. Sets that
 * depend on an argument, such as a precision, placement, variant or capacity, are built anew and
 * returned by value. Larger sets start from a copy of a smaller one, so a name added to a base set
 * also reaches the sets derived from it. Paths that contain a caller's variant text go through
 * checkedRelativePath first.
 */
#include "Sonavox/ModelNames/SynthesisModelNames.hpp"

#include <cstdlib>

#include "Sonavox/ModelNames/ModelNameSupport.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox::ModelNames {

namespace PocketTTS {
// Only int8 selects the second-version file; other precisions get the plain name.
std::string_view flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : "flowlm_step.mlmodelc";
}

// Calls the two-argument overload below, so the default set cannot drift from the one built for an
// explicit fp16 and gpu request.
const std::set<std::string>& requiredModels() {
    static const auto names = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return names;
}

std::set<std::string> requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

// Placement is decided before precision: aneState and ane return fixed sets and ignore the
// precision, which only changes the step model in the final gpu case. The Mimi decoder and the
// constants directory belong to all three sets.
std::set<std::string> requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    if (placement == PocketTtsModelPlacement::aneState) return nameSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    if (placement == PocketTtsModelPlacement::ane) {
        return nameSet({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    }
    return nameSet({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
}
}  // namespace PocketTTS

namespace StyleTTS2 {
// These are the bundles without a token-length suffix; the bucketed ones are added only by
// allModels.
const std::set<std::string>& requiredModels() {
    static const auto names =
        nameSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                 fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return names;
}

const std::set<std::string>& allModels() {
    static const std::set<std::string> names = [] {
        // auto makes a copy here, so merging the buckets leaves the cached required set unchanged.
        // The result holds 8 required names plus 3 times 2 bucket names, 14 in all.
        auto result = requiredModels();
        for (const std::int64_t t : {64, 128, 256}) result.merge(bucketModels(t));
        return result;
    }();
    return names;
}

// The length must match a bucket exactly; it is not rounded up, so 100 gives an empty set rather
// than the pair for 128.
std::set<std::string> bucketModels(std::int64_t t) {
    switch (t) {
        case 64: return nameSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return nameSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return nameSet({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
namespace {
constexpr std::string_view plainVectorEstimatorFile = "VectorEstimator.mlmodelc";

// Builds a path inside the variants folder. The suffix may come from a caller, so the joined path
// is checked before it is returned; suffix "int4" with bucket 128 gives
// "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc".
std::string variantFile(std::string_view variant, std::optional<std::string_view> suffix,
                        std::optional<std::int64_t> bucket) {
    return checkedRelativePath(variant,
                               std::string(variantsSubdir) + "/" + vectorEstimatorName(suffix, bucket) + ".mlmodelc");
}
}  // namespace

const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({textEncoderFile, durationPredictorFile, plainVectorEstimatorFile, vocoderFile});
    return names;
}

// Adds the two JSON companions to a copy of the four required bundles, giving six names.
const std::set<std::string>& requiredFiles() {
    static const std::set<std::string> names = [] {
        auto result = requiredModels();
        result.insert(companionFiles().begin(), companionFiles().end());
        return result;
    }();
    return names;
}

// Leaves out the vector estimator because the overload of requiredFiles that takes a variant adds
// the matching one itself.
const std::set<std::string>& sharedModelFiles() {
    static const auto names = nameSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return names;
}

const std::set<std::string>& companionFiles() {
    static const auto names = nameSet({configFile, unicodeIndexerFile});
    return names;
}

// The bucket comes before the suffix: 256 and "int8" give "VectorEstimator_L256_int8". An absent
// part also drops its underscore.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<std::int64_t> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + std::string(*precisionSuffix);
    return name;
}

std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<std::int64_t> bucket) {
    if (!precisionSuffix && !bucket) return std::string(plainVectorEstimatorFile);
    // With only a bucket given, the empty text goes just to the path check; the name is built from
    // the still absent suffix and so gets no trailing underscore.
    return variantFile(precisionSuffix.value_or(""), precisionSuffix, bucket);
}

// Starts from five names, three shared bundles and two companions. A "dyn-" variant adds one
// estimator, an "ane-" variant adds one for each of the three buckets, and no variant or another
// prefix adds the plain one.
std::set<std::string> requiredFiles(std::optional<std::string_view> veVariant) {
    auto names = sharedModelFiles();
    names.insert(companionFiles().begin(), companionFiles().end());
    if (veVariant && veVariant->starts_with("dyn-")) {
        // Both prefixes are four characters long, so substr(4) leaves the suffix: "dyn-int4"
        // becomes "int4". A prefix of another length would need its own offset.
        names.insert(variantFile(*veVariant, veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (const std::int64_t bucket : aneBuckets) names.insert(variantFile(*veVariant, veVariant->substr(4), bucket));
    } else {
        // emplace constructs the string in place; insert would not compile, since the conversion
        // from string_view to string is explicit.
        names.emplace(plainVectorEstimatorFile);
    }
    return names;
}
}  // namespace Supertonic3

namespace Inflect {
// The frame count is not checked against the known buckets; 400 simply gives
// "synthesizer_f400.mlmodelc".
std::string synthesizerFile(std::int64_t frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

// One encoder plus one synthesizer per entry of frameBuckets, so a new bucket there extends this
// set without a change here.
const std::set<std::string>& requiredModels() {
    static const std::set<std::string> names = [] {
        auto result = nameSet({encoderFile});
        for (const std::int64_t frames : InflectConstants::frameBuckets) result.insert(synthesizerFile(frames));
        return result;
    }();
    return names;
}
}  // namespace Inflect

namespace LuxTts {
namespace {
// Only "gpu" and "ane" are recognised, and no character outside ASCII lower-cases to one of their
// letters, so ASCII case folding decides exactly as full Unicode lower-casing would.
}  // namespace

std::optional<std::string> variantOverride() {
    const char* value = std::getenv("SONAVOX_LUXTTS_VARIANT");
    if (!value) return std::nullopt;
    // Trimming and lower-casing come before the comparison, so " ANE" followed by a newline is
    // accepted as "ane".
    const auto variant = platform::foundation::asciiLowercased(platform::foundation::trimmingWhitespaceAndNewlines(value));
    if (variant == gpuVariant || variant == aneVariant) return variant;
    // An unrecognised value is treated like an unset variable, and defaultVariant then falls back
    // to "gpu".
    return std::nullopt;
}

std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

// Accepts any variant text that passes the path check, not just "gpu" and "ane".
std::string textEncoderFile(std::string_view variant) {
    return checkedRelativePath(variant, std::string(variant) + "/TextEncoder.mlmodelc");
}

std::string fmDecoderFile(std::string_view variant) {
    return checkedRelativePath(variant, std::string(variant) + "/FmDecoder.mlmodelc");
}

std::set<std::string> requiredFiles(std::optional<std::string_view> variant) {
    // An explicit variant wins over the environment. The choice is made once, so the text encoder
    // and the decoder come from the same sub-folder even if the variable changes meanwhile.
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    auto names = nameSet({vocoder282File, vocoder555File, tokensFile, configFile});
    names.insert(textEncoderFile(chosen));
    names.insert(fmDecoderFile(chosen));
    return names;
}
}  // namespace LuxTts

namespace DozidiZuz {
const std::set<std::string>& requiredCoreMLModels() {
    static const auto names = nameSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return names;
}

// Copies the seven stage bundles, then adds the vocabulary and the default voice, nine names in
// total; the cached set stays as it was.
std::set<std::string> requiredModels() {
    auto names = requiredCoreMLModels();
    names.merge(nameSet({vocab, defaultVoiceFile}));
    return names;
}

// Chinese needs one entry more than the other languages, the g2pw model, which makes ten.
std::set<std::string> requiredModelsZh() {
    auto names = requiredCoreMLModels();
    names.merge(nameSet({vocab, defaultVoiceFileZh, g2pwModelZh}));
    return names;
}

std::set<std::string> requiredModelsJa() {
    auto names = requiredCoreMLModels();
    names.merge(nameSet({vocab, defaultVoiceFileJa}));
    return names;
}
}  // namespace DozidiZuz

namespace G2P {
// Unlike the multilingual set below, this one includes a vocabulary file.
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({encoderFile, decoderFile, vocabularyFile});
    return names;
}
}  // namespace G2P

namespace MultilingualG2P {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({encoderFile, decoderFile});
    return names;
}
}  // namespace MultilingualG2P

namespace NeuTts {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({prefillFile, decodeFile, codecFile});
    return names;
}
}  // namespace NeuTts

namespace Chatterbox {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({prefillFile, decodeFile, flowFile, vocoderFile});
    return names;
}

// A vector keeps the files in the order written here, where a set would sort them by name.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> files{std::string(tablesFile), std::string(defaultVoiceFile),
                                                std::string(tokenizerFile)};
    return files;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const std::set<std::string>& requiredModels() {
    static const auto names = requiredModels(ChatterboxNanoOutputCapacity::standard);
    return names;
}

// Prefill and decode are common to both capacities; only the flow and vocoder bundles change, and
// they change as a pair, from N500 with T1000 to N1000 with T2000.
std::set<std::string> requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended) {
        return nameSet({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    }
    return nameSet({prefillFile, decodeFile, flowFile, vocoderFile});
}

// The tokenizer is spread over three files here, vocabulary, merges and added tokens, instead of
// the single JSON file of Chatterbox.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> files{std::string(tablesFile), std::string(defaultVoiceFile),
                                                std::string(vocabFile), std::string(mergesFile),
                                                std::string(addedTokensFile)};
    return files;
}
}  // namespace ChatterboxNano

}  // namespace sonavox::ModelNames
