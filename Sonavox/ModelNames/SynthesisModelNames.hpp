#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"

// File names of the speech synthesis engines and their grapheme-to-phoneme models.
namespace sonavox::ModelNames {

// The PocketTTS synthesizer.
namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
// A directory.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";

// Function names inside the multi-function state model, set as the model configuration's
// function name when it is loaded.
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction

// "flowlm_step.mlmodelc" for fp16 (also the plain file name), "flowlm_stepv2.mlmodelc" for int8.
std::string_view flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);

// The fp16 set of the `gpu` placement.
const std::set<std::string>& requiredModels();
std::set<std::string> requiredModels(PocketTtsPrecision precision);
std::set<std::string> requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

// The StyleTTS2 synthesizer, with token-length buckets of 64, 128 and 256.
namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";

const std::set<std::string>& requiredModels();
// `requiredModels` and the six bucket bundles.
const std::set<std::string>& allModels();
// The two bucket bundles of 64, 128 or 256 tokens; empty for any other length.
std::set<std::string> bucketModels(std::int64_t t);
}  // namespace StyleTTS2

// The Supertonic-3 synthesizer; its vector estimator exists in several quantisations and, for the
// Neural Engine, in fixed-length buckets.
namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<std::int64_t, 3> aneBuckets{128, 256, 512};

const std::set<std::string>& requiredModels();
// `requiredModels` and the companion files.
const std::set<std::string>& requiredFiles();
// Every bundle except the vector estimator.
const std::set<std::string>& sharedModelFiles();
const std::set<std::string>& companionFiles();

// "VectorEstimator", then "_L" and the bucket, then "_" and the suffix, each when given.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<std::int64_t> bucket);
// The name + ".mlmodelc", inside `variantsSubdir` when a suffix or a bucket is given; with neither,
// the plain "VectorEstimator.mlmodelc" at the top level. Throws `InvalidModelVariantError` when the suffix would lead out of the repository folder.
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<std::int64_t> bucket = std::nullopt);
// The shared bundles and companion files, plus the vector estimator(s) the variant selects:
// "dyn-S" one variant bundle with suffix S, "ane-S" one per Neural Engine bucket, anything else
// the plain bundle. Throws `InvalidModelVariantError` for a suffix that leaves the folder.
std::set<std::string> requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

// The Inflect synthesizer: one encoder, one synthesizer bundle per frame bucket.
namespace Inflect {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";

std::string synthesizerFile(std::int64_t frames);
const std::set<std::string>& requiredModels();
}  // namespace Inflect

// The LuxTTS synthesizer; its text encoder and decoder lie in a sub-folder named after the
// compute placement (the variant).
namespace LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";

// "gpu" or "ane" from SONAVOX_LUXTTS_VARIANT (trimmed, any case); read on every call.
std::optional<std::string> variantOverride();
std::string defaultVariant();

// Throw `InvalidModelVariantError` for a variant that would lead out of the repository folder.
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// Without a variant, for `defaultVariant()`.
std::set<std::string> requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

// The Kokoro synthesizer split into Neural Engine stages, with per-language voices.
namespace DozidiZuz {
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";

// The seven stage bundles.
const std::set<std::string>& requiredCoreMLModels();
std::set<std::string> requiredModels();
std::set<std::string> requiredModelsZh();
std::set<std::string> requiredModelsJa();
}  // namespace DozidiZuz

// The BART grapheme-to-phoneme model, the required set of the `kokoro` repository.
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";

const std::set<std::string>& requiredModels();
}  // namespace G2P

// The multilingual grapheme-to-phoneme model.
namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";

const std::set<std::string>& requiredModels();
}  // namespace MultilingualG2P

// The NeuTTS synthesizer: language-model prefill and stateful decode, codec decoder.
namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";

// Without the tokenizer.
const std::set<std::string>& requiredModels();
}  // namespace NeuTts

// The Chatterbox multilingual synthesizer.
namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";

const std::set<std::string>& requiredModels();
const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

// The Chatterbox Nano synthesizer, with standard and extended output capacity.
namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";

// The standard capacity's set.
const std::set<std::string>& requiredModels();
std::set<std::string> requiredModels(ChatterboxNanoOutputCapacity capacity);
const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

}  // namespace sonavox::ModelNames
