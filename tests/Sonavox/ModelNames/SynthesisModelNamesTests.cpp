/*
 * Pins the exact strings that the synthesis model name helpers return: file names, variant
 * subfolders, and the sets of files a configuration requires. Expected names are spelled out as
 * literals instead of being built from the constants under test, so a renamed model fails here.
 * Where several inputs matter, a table of rows runs through one loop, with a trace naming the
 * failing row. The tests share no fixture; the one piece of process state they touch is an
 * environment variable, assigned afresh for each row that reads it.
 */
#include "Sonavox/ModelNames/SynthesisModelNames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ModelNames/InvalidModelVariantError.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox::ModelNames {
namespace {

using Names = std::set<std::string>;

// One combination of precision and placement with the full set it must yield. Since the set is
// compared for equality, an extra file fails the row just as a missing one does.
struct PocketRow {
    PocketTtsPrecision precision;
    PocketTtsModelPlacement placement;
    Names expected;
};

TEST(PocketTtsModelNames, RequiredModelsByPrecisionAndPlacement) {
    // Shared by both precisions: with the ane placement, int8 selects no file of its own, unlike
    // gpu, where it swaps flowlm_step for flowlm_stepv2.
    const Names ane = {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                       "mimi_decoder.mlmodelc", "constants_bin"};
    // Here pocket_state takes the place of the separate prefill, step and flow decoder models; the
    // mimi decoder and the constants stay.
    const Names aneState = {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
    const std::vector<PocketRow> rows = {
        {PocketTtsPrecision::fp16,
         PocketTtsModelPlacement::gpu,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {PocketTtsPrecision::int8,
         PocketTtsModelPlacement::gpu,
         {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane, ane},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::ane, ane},
        {PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, aneState},
        {PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState, aneState},
    };
    for (const PocketRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "int8 " << (row.precision == PocketTtsPrecision::int8) << " placement "
                                          << rawValue(row.placement));
        EXPECT_EQ(PocketTTS::requiredModels(row.precision, row.placement), row.expected);
        // The one-argument overload must mean gpu placement, so it can be compared only on the gpu
        // rows; the ane sets differ.
        if (row.placement == PocketTtsModelPlacement::gpu) {
            EXPECT_EQ(PocketTTS::requiredModels(row.precision), row.expected);
        }
    }
    // rows[0] is fp16 on gpu, which makes that pair the default. Keep it first when adding rows.
    EXPECT_EQ(PocketTTS::requiredModels(), rows[0].expected);
    EXPECT_EQ(PocketTTS::flowlmStepFile(), "flowlm_step.mlmodelc");
    EXPECT_EQ(PocketTTS::flowlmStepFile(PocketTtsPrecision::fp16), "flowlm_step.mlmodelc");
    EXPECT_EQ(PocketTTS::flowlmStepFile(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc");
}

// None of the sets above contains these files, so a wrong spelling would go unnoticed there. Note
// the near twins: flow_decoder is a different name from the required flow_decoder_fused, and the
// v2 and v3 encoders have separate constants.
TEST(PocketTtsModelNames, NamesOutsideTheRequiredSets) {
    EXPECT_EQ(PocketTTS::condStepFile, "cond_step.mlmodelc");
    EXPECT_EQ(PocketTTS::flowDecoderFile, "flow_decoder.mlmodelc");
    EXPECT_EQ(PocketTTS::mimiEncoderFile, "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(PocketTTS::mimiEncoderV3File, "mimi_encoderv3.mlmodelc");
    EXPECT_EQ(PocketTTS::speakerProjWeightFile, "speaker_proj_weight.bin");
    EXPECT_EQ(PocketTTS::encoderRecoverPinvFile, "encoder_recover_pinv.bin");
    EXPECT_EQ(PocketTTS::StateFunction::writeState, "write_state");
    EXPECT_EQ(PocketTTS::StateFunction::prefill, "prefill");
    EXPECT_EQ(PocketTTS::StateFunction::generate, "generate");
}

TEST(StyleTts2ModelNames, BucketsOnlyForKnownLengths) {
    // An unknown length yields an empty set, not an exception or the nearest bucket: 63 and 65 are
    // not rounded to a neighbour, and zero and negative lengths are accepted as input.
    for (const std::int64_t t : {0, 32, 63, 65, 512, -64}) EXPECT_TRUE(StyleTTS2::bucketModels(t).empty()) << t;
    EXPECT_EQ(StyleTTS2::bucketModels(128), (Names{"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}));
    EXPECT_EQ(StyleTTS2::allModels().size(), 14u);
}

struct EstimatorRow {
    std::optional<std::string> suffix;
    std::optional<std::int64_t> bucket;
    std::string name;
    std::string file;
};

// The bucket comes before the suffix in the name, as 128 with int8 gives
// VectorEstimator_L128_int8. Only the plain estimator sits at the top level; giving either part
// moves the file into the VectorEstimatorVariants folder.
TEST(Supertonic3ModelNames, VectorEstimatorNamesAndFiles) {
    const std::vector<EstimatorRow> rows = {
        {std::nullopt, std::nullopt, "VectorEstimator", "VectorEstimator.mlmodelc"},
        {"int8", std::nullopt, "VectorEstimator_int8", "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"},
        {std::nullopt, 256, "VectorEstimator_L256", "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc"},
        {"int8", 128, "VectorEstimator_L128_int8", "VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc"},
        {"", std::nullopt, "VectorEstimator_", "VectorEstimatorVariants/VectorEstimator_.mlmodelc"},
    };
    for (const EstimatorRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The view borrows its characters from the row, which outlives both calls below.
        const std::optional<std::string_view> suffix =
            row.suffix ? std::optional<std::string_view>(*row.suffix) : std::nullopt;
        EXPECT_EQ(Supertonic3::vectorEstimatorName(suffix, row.bucket), row.name);
        EXPECT_EQ(Supertonic3::vectorEstimatorFile(suffix, row.bucket), row.file);
    }
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
    // A suffix becomes part of a path, so one holding separators is refused by exception even
    // though the bucket is valid.
    EXPECT_THROW(Supertonic3::vectorEstimatorFile("/../../x", 128), InvalidModelVariantError);
}

TEST(Supertonic3ModelNames, FixedSets) {
    EXPECT_EQ(Supertonic3::requiredModels(), (Names{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc",
                                                    "VectorEstimator.mlmodelc", "Vocoder.mlmodelc"}));
    EXPECT_EQ(Supertonic3::requiredFiles(), Supertonic3::requiredFiles(std::nullopt));
    // The required models without the vector estimator, the one model whose file depends on suffix
    // and bucket.
    EXPECT_EQ(Supertonic3::sharedModelFiles(),
              (Names{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc"}));
    EXPECT_EQ(Supertonic3::companionFiles(), (Names{"tts.json", "unicode_indexer.json"}));
}

TEST(InflectModelNames, OneSynthesizerPerFrameBucket) {
    EXPECT_EQ(Inflect::synthesizerFile(384), "synthesizer_f384.mlmodelc");
    EXPECT_EQ(Inflect::requiredModels().size(), 9u);
}

struct LuxEnvironmentRow {
    std::optional<std::string> environment;
    std::optional<std::string> expectedOverride;
};

// The value is trimmed at both ends and lowercased, then must match a variant as a whole: "  ANE
// \n" becomes "ane", while "a ne" keeps its inner space and gives no override. A zero-width space
// (U+200B) is not white space, so it is not trimmed and the match fails.
TEST(LuxTtsModelNames, VariantOverrideFromTheEnvironment) {
    const std::vector<LuxEnvironmentRow> rows = {
        {std::nullopt, std::nullopt},
        {"gpu", "gpu"},
        {"ane", "ane"},
        {"  ANE \n", "ane"},
        {"\tGpU\r\n", "gpu"},
        // No-break space, line separator and ideographic space count as white space too.
        {"\u00A0ane\u2028", "ane"},
        {"\u3000gpu\u3000", "gpu"},
        {"cpu", std::nullopt},
        {"", std::nullopt},
        {"a ne", std::nullopt},
        {"ane-state", std::nullopt},
        {"\u200Bane", std::nullopt},
    };
    for (const LuxEnvironmentRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "environment \"" << row.environment.value_or("(unset)") << "\"");
        testsupport::ScopedEnvironment environment;
        environment.assign("SONAVOX_LUXTTS_VARIANT", row.environment);
        EXPECT_EQ(LuxTts::variantOverride(), row.expectedOverride);
        // An unrecognised value such as "cpu" falls back to gpu just as an unset variable does,
        // without an error.
        EXPECT_EQ(LuxTts::defaultVariant(), row.expectedOverride.value_or("gpu"));
    }
}

TEST(LuxTtsModelNames, VariantSubFolders) {
    EXPECT_EQ(LuxTts::textEncoderFile("ane"), "ane/TextEncoder.mlmodelc");
    EXPECT_EQ(LuxTts::fmDecoderFile("gpu"), "gpu/FmDecoder.mlmodelc");
    // The variant is used as a folder name, so a parent reference or an absolute path must throw
    // and not yield a path.
    EXPECT_THROW(LuxTts::textEncoderFile(".."), InvalidModelVariantError);
    EXPECT_THROW(LuxTts::fmDecoderFile("/tmp"), InvalidModelVariantError);
}

TEST(ChatterboxModelNames, CapacitiesAndAuxiliaryFilesInOrder) {
    EXPECT_EQ(ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::standard), ChatterboxNano::requiredModels());
    const auto extended = ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
    EXPECT_TRUE(extended.contains("T3Nano-Prefill-T512-M1536-fp16.mlmodelc"));
    EXPECT_TRUE(extended.contains("FlowMean-N1000-fp16.mlmodelc"));
    // Extended capacity replaces the N500 model with N1000; it does not add to the standard set.
    EXPECT_FALSE(extended.contains("FlowMean-N500-fp16.mlmodelc"));
    // Auxiliary files come back as a vector, so unlike the model sets their order is checked too.
    EXPECT_EQ(Chatterbox::auxFiles(),
              (std::vector<std::string>{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/grapheme_mtl_merged_expanded_v1.json"}));
    EXPECT_EQ(ChatterboxNano::auxFiles(),
              (std::vector<std::string>{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/vocab.json", "tokenizer/merges.txt",
                                        "tokenizer/added_tokens.json"}));
}

// Names that no required set carries, so only this table pins them down.
TEST(SynthesisModelNames, NamesOutsideTheRequiredSets) {
    // These StyleTTS2 constants are bare names without the .mlmodelc ending, whereas
    // NeuTts::tokenizerFile below includes its extension.
    EXPECT_EQ(StyleTTS2::textEncoder, "text_encoder_fp16");
    EXPECT_EQ(StyleTTS2::fusedF0nHarSource, "fused_f0n_har_source");
    EXPECT_EQ(StyleTTS2::decoderUpsample, "decoder_upsample_fp16");
    EXPECT_EQ(Supertonic3::variantsSubdir, "VectorEstimatorVariants");
    EXPECT_EQ(Supertonic3::aneBuckets, (std::array<std::int64_t, 3>{128, 256, 512}));
    EXPECT_EQ(LuxTts::gpuVariant, "gpu");
    EXPECT_EQ(LuxTts::aneVariant, "ane");
    EXPECT_EQ(G2P::vocabulary, "g2p_vocab");
    EXPECT_EQ(MultilingualG2P::encoder, "MultilingualG2PEncoder");
    EXPECT_EQ(NeuTts::tokenizerFile, "tokenizer.json");
}

}  // namespace
}  // namespace sonavox::ModelNames
