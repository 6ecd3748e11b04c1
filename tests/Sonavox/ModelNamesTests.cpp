#include "Sonavox/ModelNames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox::ModelNames {
namespace {

using Names = std::set<std::string>;

constexpr const char* luxttsVariable = "SONAVOX_LUXTTS_VARIANT";

struct RequiredSetRow {
    Repo repo;
    std::optional<std::string> variant;
    Names expected;
    // SONAVOX_LUXTTS_VARIANT during the call; unset when absent.
    std::optional<std::string> luxttsEnvironment = std::nullopt;
};

const Names parakeetV3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                              "JointDecisionv3.mlmodelc"};
const Names ctc = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
const Names parakeetEou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
const Names nemotronStreaming = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                 "joint.mlmodelc",        "decoder_joint.mlmodelc",        "tokenizer.json",
                                 "metadata.json"};
const Names unifiedShared = {"parakeet_unified_decoder.mlmodelc",
                             "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"};
const Names streamingDiarizer = {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
const Names kokoroStages = {"KokoroAlbert.mlmodelc",   "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                            "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                            "KokoroTail_v2.mlmodelc"};
const Names sortformerFp16 = {"v3/fp16/Sortformer_v2.mlmodelc",
                              "v3/fp16/Sortformer_v2.1.mlmodelc",
                              "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",
                              "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                              "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc",
                              "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                              "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
const Names canaryInt4 = {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc",
                          "DecoderInt4.mlmodelc", "vocab.json"};
const Names styleTts2Base = {"text_encoder_fp16.mlmodelc",   "bert_fp16.mlmodelc",
                             "ref_encoder_fp16.mlmodelc",    "fused_diffusion_sampler_fp16.mlmodelc",
                             "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                             "decoder_pre_fp16.mlmodelc",    "decoder_upsample_fp16.mlmodelc"};
const Names supertonicShared = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                                "unicode_indexer.json"};
const Names luxttsShared = {"vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc", "tokens.txt",
                            "config.json"};
const Names inflect = {"encoder.mlmodelc",           "synthesizer_f256.mlmodelc",  "synthesizer_f384.mlmodelc",
                       "synthesizer_f512.mlmodelc",  "synthesizer_f640.mlmodelc",  "synthesizer_f768.mlmodelc",
                       "synthesizer_f896.mlmodelc",  "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc"};
const Names chatterboxNanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                      "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "FlowMean-N500-fp16.mlmodelc",
                                      "HiFT-T1000-fp16.mlmodelc"};
const Names localVqeAll = {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                           "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"};

Names lseendAll() {
    Names names;
    for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
        for (const char* variant : {"ami", "ch", "dih2", "dih3"}) {
            names.insert(std::string(step) + "/ls_eend_" + variant + "_" + step + ".mlmodelc");
        }
    }
    return names;
}

Names unionOf(Names names, const Names& more) {
    names.insert(more.begin(), more.end());
    return names;
}

Names luxtts(const std::string& variant) {
    return unionOf(luxttsShared, {variant + "/TextEncoder.mlmodelc", variant + "/FmDecoder.mlmodelc"});
}

const std::vector<RequiredSetRow> requiredSets = {
    {Repo::formpick, std::nullopt, {"formpick_fp16_options32.mlmodelc"}},
    {Repo::formpick, "anything", {"formpick_fp16_options32.mlmodelc"}},
    {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
    {Repo::localVqe, std::nullopt, localVqeAll},
    {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
    {Repo::localVqe, "v1.3-256ms", {"localvqe-v1.3-4.8M-256ms.mlmodelc"}},
    {Repo::localVqe, "v1.2-16ms", {"localvqe-v1.2-1.3M-16ms.mlmodelc"}},
    {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
    {Repo::localVqe, "V1.2-256ms", localVqeAll},
    {Repo::localVqe, "v1.2", localVqeAll},
    {Repo::parakeetV3, std::nullopt, parakeetV3Int8},
    {Repo::parakeetV3, "int8", parakeetV3Int8},
    {Repo::parakeetV3, "int8-v2",
     {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
    {Repo::parakeetV3, "int4",
     {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
    {Repo::parakeetV3, "INT4", parakeetV3Int8},
    {Repo::parakeetV3, "fp16", parakeetV3Int8},
    {Repo::parakeetRedux, std::nullopt, parakeetV3Int8},
    {Repo::parakeetRedux, "int4", parakeetV3Int8},
    {Repo::parakeetUltra, std::nullopt, parakeetV3Int8},
    {Repo::tessel2, "int8-v2", parakeetV3Int8},
    {Repo::parakeetV2,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
    {Repo::parakeetCtc110m, std::nullopt, ctc},
    {Repo::parakeetCtc06b, "anything", ctc},
    {Repo::senseVoiceSmall, std::nullopt, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
    {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
    {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
    {Repo::senseVoiceSmall, "fp16", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
    {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
    {Repo::campPlus, std::nullopt, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
    {Repo::fsmnVad, std::nullopt, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
    {Repo::paraformerLargeZh,
     std::nullopt,
     {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
      "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
    {Repo::parakeetJa,
     std::nullopt,
     {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
    {Repo::parakeetEou160, std::nullopt, parakeetEou},
    {Repo::parakeetEou320, std::nullopt, parakeetEou},
    {Repo::parakeetEou1280, "anything", parakeetEou},
    {Repo::nemotronStreaming2240, std::nullopt, nemotronStreaming},
    {Repo::nemotronStreaming1120, std::nullopt, nemotronStreaming},
    {Repo::nemotronStreaming560, std::nullopt, nemotronStreaming},
    {Repo::parakeetUnified, std::nullopt, unifiedShared},
    {Repo::parakeetUnified, "streaming", unifiedShared},
    {Repo::parakeetUnified, "offline", unionOf(unifiedShared, {"parakeet_unified_encoder_int8.mlmodelc"})},
    {Repo::parakeetUnified, "offline-int8", unionOf(unifiedShared, {"parakeet_unified_encoder_int8.mlmodelc"})},
    {Repo::parakeetUnified, "offline-fp16", unionOf(unifiedShared, {"parakeet_unified_encoder.mlmodelc"})},
    {Repo::parakeetUnified, "offlinefp16", unionOf(unifiedShared, {"parakeet_unified_encoder.mlmodelc"})},
    {Repo::parakeetUnified, "offline-FP16", unionOf(unifiedShared, {"parakeet_unified_encoder_int8.mlmodelc"})},
    {Repo::parakeetUnified, "Offline-fp16", unifiedShared},
    {Repo::nemotronMultilingual,
     std::nullopt,
     {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
      "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
    {Repo::diarizer, std::nullopt, streamingDiarizer},
    {Repo::diarizer,
     "offline",
     {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
    {Repo::diarizer, "Offline", streamingDiarizer},
    {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
    {Repo::kokoro, "g2p-only", {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
    {Repo::dozidiZuz, std::nullopt, unionOf(kokoroStages, {"vocab.json", "af_heart.bin"})},
    {Repo::dozidiZuzZh, std::nullopt,
     unionOf(kokoroStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
    {Repo::dozidiZuzJa, std::nullopt, unionOf(kokoroStages, {"vocab.json", "voices/jf_alpha.bin"})},
    {Repo::sortformer, std::nullopt, sortformerFp16},
    {Repo::sortformer, "v3/palettized/SortformerNvidiaHigh_v2.mlmodelc",
     {"v3/palettized/SortformerNvidiaHigh_v2.mlmodelc"}},
    {Repo::sortformer, "anything", {"anything"}},
    {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
    {Repo::nemotron3Diarization, "weights.bin", {"weights.bin"}},
    {Repo::lseendAmi, std::nullopt, lseendAll()},
    {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
    {Repo::lseendCallHome, std::nullopt, lseendAll()},
    {Repo::lseendDihard2, "300ms/ls_eend_ch_300ms", {"300ms/ls_eend_ch_300ms.mlmodelc"}},
    {Repo::lseendDihard3, std::nullopt, lseendAll()},
    {Repo::pocketTts,
     std::nullopt,
     {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
      "constants_bin"}},
    {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
    {Repo::parakeetTdtCtc110m, std::nullopt, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
    {Repo::cohereTranscribeCoreml,
     std::nullopt,
     {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
    {Repo::canary1bV2, std::nullopt, canaryInt4},
    {Repo::canary1bV2, "int4", canaryInt4},
    {Repo::canary1bV2,
     "fp16",
     {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
    {Repo::canary1bV2,
     "int8",
     {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
    {Repo::canary1bV2, "FP16", canaryInt4},
    {Repo::styletts2, std::nullopt, styleTts2Base},
    {Repo::styletts2, "all",
     unionOf(styleTts2Base, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                             "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                             "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
    {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
    {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
    {Repo::styletts2, "t256", {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
    {Repo::styletts2, "T64", styleTts2Base},
    {Repo::styletts2, "t512", styleTts2Base},
    {Repo::supertonic3, std::nullopt, unionOf(supertonicShared, {"VectorEstimator.mlmodelc"})},
    {Repo::supertonic3, "int8", unionOf(supertonicShared, {"VectorEstimator.mlmodelc"})},
    {Repo::supertonic3, "dyn-", unionOf(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_.mlmodelc"})},
    {Repo::supertonic3, "dyn-int8",
     unionOf(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"})},
    {Repo::supertonic3, "ane-int8",
     unionOf(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
                                "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc",
                                "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"})},
    {Repo::supertonic3, "ANE-int8", unionOf(supertonicShared, {"VectorEstimator.mlmodelc"})},
    {Repo::neuTts,
     std::nullopt,
     {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
      "NeuCodec-Decoder-fp16.mlmodelc"}},
    {Repo::luxtts, std::nullopt, luxtts("gpu")},
    {Repo::luxtts, std::nullopt, luxtts("ane"), " ANE \n"},
    {Repo::luxtts, std::nullopt, luxtts("gpu"), "GPU"},
    {Repo::luxtts, std::nullopt, luxtts("gpu"), "cpu"},
    {Repo::luxtts, std::nullopt, luxtts("gpu"), ""},
    {Repo::luxtts, "ane", luxtts("ane"), "gpu"},
    {Repo::luxtts, "gpu", luxtts("gpu"), "ane"},
    {Repo::luxtts, "custom", luxtts("custom")},
    {Repo::luxtts, "ANE", luxtts("ANE")},
    {Repo::inflectMicro, std::nullopt, inflect},
    {Repo::inflectNano, "micro", inflect},
    {Repo::chatterbox,
     std::nullopt,
     {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
      "HiFT-T1000-fp16.mlmodelc"}},
    {Repo::chatterboxNano, std::nullopt, chatterboxNanoStandard},
    {Repo::chatterboxNano, "standard", chatterboxNanoStandard},
    {Repo::chatterboxNano,
     "extended",
     {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
      "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    {Repo::chatterboxNano, "Extended", chatterboxNanoStandard},
};

TEST(GetRequiredModelNames, EveryRepositoryAndVariant) {
    std::set<Repo> covered;
    for (const RequiredSetRow& row : requiredSets) {
        SCOPED_TRACE(::testing::Message() << rawValue(row.repo) << " variant " << row.variant.value_or("(none)")
                                          << " environment " << row.luxttsEnvironment.value_or("(unset)"));
        testsupport::ScopedEnvironment environment;
        environment.assign(luxttsVariable, row.luxttsEnvironment);
        EXPECT_EQ(getRequiredModelNames(row.repo, row.variant), row.expected);
        covered.insert(row.repo);
    }
    EXPECT_EQ(covered.size(), allCases<Repo>().size());
}

struct UnsafeVariantRow {
    Repo repo;
    std::string variant;
};

// Variants that become paths must stay inside the repository folder.
TEST(GetRequiredModelNames, RejectsVariantsThatLeaveTheRepositoryFolder) {
    const std::vector<UnsafeVariantRow> rows = {
        {Repo::sortformer, "/etc/passwd"},
        {Repo::sortformer, "../kokoro/af_heart.bin"},
        {Repo::sortformer, "v3/../../x.mlmodelc"},
        {Repo::sortformer, ".."},
        {Repo::sortformer, ""},
        {Repo::sortformer, "./"},
        {Repo::nemotron3Diarization, "/tmp/weights.bin"},
        {Repo::nemotron3Diarization, "a/../../b"},
        {Repo::lseendAmi, "../../dih3/100ms/ls_eend_dih3_100ms"},
        {Repo::lseendDihard3, "/abs/ls_eend"},
        {Repo::luxtts, "../gpu"},
        {Repo::luxtts, "/gpu"},
        {Repo::luxtts, ""},
        {Repo::supertonic3, "dyn-/../../../x"},
        {Repo::supertonic3, "ane-/../../x"},
    };
    for (const UnsafeVariantRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << rawValue(row.repo) << " variant \"" << row.variant << "\"");
        try {
            getRequiredModelNames(row.repo, row.variant);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidModelVariantError& error) {
            EXPECT_EQ(error.variant(), row.variant);
            EXPECT_NE(std::string(error.what()).find("\"" + row.variant + "\""), std::string::npos) << error.what();
        }
    }
}

TEST(GetRequiredModelNames, AcceptsVariantPathsThatStayInside) {
    EXPECT_EQ(getRequiredModelNames(Repo::sortformer, "./v3/fp16/x..y.mlmodelc"),
              Names{"./v3/fp16/x..y.mlmodelc"});
    EXPECT_EQ(getRequiredModelNames(Repo::lseendAmi, ""), Names{".mlmodelc"});
    EXPECT_EQ(getRequiredModelNames(Repo::luxtts, "a..b"), luxtts("a..b"));
}

}  // namespace
}  // namespace sonavox::ModelNames
