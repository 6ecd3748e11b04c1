/*
 * Pins the file and model names used by the speech recognition and voice activity models. The
 * first tests cover names picked by a function from a precision, repository or context string, and
 * compare them with both constants and literals. The last test is a plain table of constants. A
 * failure there means a name has changed and no longer matches the files it refers to.
 */
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox::ModelNames {
namespace {

TEST(RecognitionModelNames, ParakeetEncoderPrecisions) {
    testsupport::expectCasesWithRawValues<ParakeetEncoderPrecision, std::string>({
        {ParakeetEncoderPrecision::int8, "int8"},
        {ParakeetEncoderPrecision::int8V2, "int8-v2"},
        {ParakeetEncoderPrecision::int4, "int4"},
    });
    // These three tie the function to the constants, and the literals below pin the constants
    // themselves. Without the literals, a wrong constant would still agree with the function.
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), ASR::encoderFile);
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8V2), ASR::encoderV2File);
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), ASR::encoderInt4File);
    EXPECT_EQ(ASR::encoderV2File, "Encoder_v2.mlmodelc");
    EXPECT_EQ(ASR::encoderInt4File, "EncoderInt4.mlmodelc");
    // The raw value needs its hyphen and lower case: "int8-v2" is accepted, but "int8_v2" and
    // "int8v2" are not.
    for (const char* text : {"int8_v2", "INT8", "int8v2", ""}) {
        EXPECT_EQ(fromRawValue<ParakeetEncoderPrecision>(std::string(text)), std::nullopt) << text;
    }
}

TEST(RecognitionModelNames, VocabularyIsTheSameForEveryRepository) {
    // Loops over every repository, so a newly added case is covered without editing this test.
    for (const Repo repo : allCases<Repo>()) EXPECT_EQ(ASR::vocabulary(repo), "parakeet_vocab.json");
}

TEST(RecognitionModelNames, UnifiedEncoderFiles) {
    // Only int8 carries a suffix; fp16 uses the bare name.
    EXPECT_EQ(ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::int8),
              "parakeet_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
    // The context string goes into the file name as given, ahead of the precision suffix.
    // "70_13_13" must therefore reproduce the two streaming constants, while "70_7_1" below yields
    // a name that has no constant in this test.
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderInt8File, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(ParakeetUnified::streamingEncoderFp16File, "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_7_1"),
              "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
}

TEST(RecognitionModelNames, AlternativeSetsOutsideTheHubsChoice) {
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the list would otherwise split the macro's arguments.
    EXPECT_EQ(CohereTranscribe::requiredModelsLegacy(),
              (std::set<std::string>{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc",
                                     "vocab.json"}));
    // Leaving out the argument must mean the same as passing nullopt.
    EXPECT_EQ(SenseVoice::requiredModels(), SenseVoice::requiredModels(std::nullopt));
}

// Names that no required set carries, so only this table pins them down.
TEST(RecognitionModelNames, NamesOutsideTheRequiredSets) {
    EXPECT_EQ(ASR::preprocessor, "Preprocessor");
    EXPECT_EQ(ASR::encoder, "Encoder");
    EXPECT_EQ(ASR::decoder, "Decoder");
    EXPECT_EQ(ASR::joint, "JointDecision");
    EXPECT_EQ(ASR::ctcHead, "CtcHead");
    EXPECT_EQ(ASR::ctcHeadFile, "CtcHead.mlmodelc");
    EXPECT_EQ(ASR::vocabularyFile, "parakeet_vocab.json");
    // These names differ from the ASR ones above ("Decoder", "JointDecision"), so the two sets
    // can't be swapped.
    EXPECT_EQ(TDTJa::decoder, "Decoderv2");
    EXPECT_EQ(TDTJa::joint, "Jointerv2");
    EXPECT_EQ(TDTJa::vocabularyFile, "vocab.json");
    EXPECT_EQ(CTC::melSpectrogram, "MelSpectrogram");
    EXPECT_EQ(CTC::audioEncoder, "AudioEncoder");
    EXPECT_EQ(CTC::vocabularyPath, "vocab.json");
    EXPECT_EQ(ParakeetEOU::encoder, "streaming_encoder");
    EXPECT_EQ(ParakeetEOU::joint, "joint_decision");
    EXPECT_EQ(NemotronStreaming::encoderFile, "encoder.mlmodelc");
    EXPECT_EQ(NemotronMultilingualStreaming::tokenizer, "tokenizer.json");
    EXPECT_EQ(NemotronMultilingualStreaming::metadata, "metadata.json");
    // Packages end in ".mlpackage", the uncompiled Core ML form, unlike the compiled ".mlmodelc"
    // bundles elsewhere in this file.
    EXPECT_EQ(NemotronMultilingualStreaming::preprocessorPackage, "preprocessor.mlpackage");
    EXPECT_EQ(NemotronMultilingualStreaming::encoderPackage, "encoder.mlpackage");
    EXPECT_EQ(NemotronMultilingualStreaming::decoderPackage, "decoder.mlpackage");
    EXPECT_EQ(NemotronMultilingualStreaming::jointPackage, "joint.mlpackage");
    EXPECT_EQ(Canary::vocabularyFile, "vocab.json");
    EXPECT_EQ(CohereTranscribe::encoder, "cohere_encoder");
    EXPECT_EQ(CohereTranscribe::decoderCacheExternalV2, "cohere_decoder_cache_external_v2");
    EXPECT_EQ(ParaformerZh::cifAlphas, "ParaformerCifAlphas");
    EXPECT_EQ(ParaformerZh::vocabularyFile, "vocab.json");
    EXPECT_EQ(SenseVoice::encoderFp32, "SenseVoiceSmall_fp32");
    EXPECT_EQ(SenseVoice::vocabularyFile, "vocab.json");
    // The version is part of the model name itself, so moving to another version means changing
    // this string.
    EXPECT_EQ(VAD::sileroVad, "silero-vad-unified-256ms-v6.2.1");
    EXPECT_EQ(FsmnVad::preprocessor, "FsmnVadPreprocessor");
    EXPECT_EQ(FsmnVad::scorer, "FsmnVad");
}

}  // namespace
}  // namespace sonavox::ModelNames
