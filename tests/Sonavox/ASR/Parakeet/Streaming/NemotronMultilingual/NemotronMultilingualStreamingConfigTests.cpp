/*
 * Checks how the multilingual streaming configuration is read from metadata.json and how a
 * language code is turned into a prompt id. The file tests write JSON into a temporary directory
 * and build a configuration from it, comparing the result with a default-constructed one where a
 * value is missing or refused. The look-up test needs no file and fills the dictionary directly.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Config = NemotronMultilingualStreamingConfig;

class NemotronMultilingualConfigFile : public ::testing::Test {
protected:
    // Each call overwrites the same file. The stream is a temporary, so it is flushed and closed
    // at the end of its statement, before the configuration opens the file.
    Config read(const std::string& text) {
        std::ofstream(folder / "metadata.json") << text;
        return Config(folder / "metadata.json");
    }

    testsupport::TemporaryDirectory folder;
};

TEST_F(NemotronMultilingualConfigFile, DerivedDefaultsFollowTheFilesChunkFramesAndVocabulary) {
    EXPECT_EQ(read("{}"), Config());
    EXPECT_EQ(Config().chunkSamples(), 17920);

    // 56 frames at 10 ms each give 560 ms. The total of 65 is 56 + 9, so the file's cache of 12
    // does not enter it. Without blank_idx, the blank follows vocab_size. 80.0 counts as an
    // integer; 512.5 does not, and encoder_dim comes out as 1024.
    const auto short_ = read(R"({"chunk_mel_frames": 56, "pre_encode_cache": 12, "vocab_size": 5000,
                                 "sample_rate": "16000", "mel_features": 80.0, "encoder_dim": 512.5})");
    EXPECT_EQ(short_.chunkMs, 560);
    EXPECT_EQ(short_.totalMelFrames, 65);
    EXPECT_EQ(short_.preEncodeCache, 12);
    EXPECT_EQ(short_.blankIdx, 5000);
    EXPECT_EQ(short_.sampleRate, 16000);
    EXPECT_EQ(short_.melFeatures, 80);
    EXPECT_EQ(short_.encoderDim, 1024);
    EXPECT_EQ(read(R"({"vocab_size": 5000, "blank_idx": 7})").blankIdx, 7);
}

TEST_F(NemotronMultilingualConfigFile, CollectionsAreTakenOnlyWhenEveryElementIsIntegral) {
    // 2.0 is taken as 2, but a single 2.5 discards its whole list in favour of the default. The
    // repeated 13000 collapses because the ids form a set.
    const auto config = read(R"({"cache_channel_shape": [1, 2.0, 3], "cache_time_shape": [1, 2.5],
                                 "prompt_dictionary": {"en": 1, "de-DE": 7},
                                 "lang_tag_token_ids": [13000, 13001, 13000]})");
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(config.cacheTimeShape, Config().cacheTimeShape);
    EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"en", 1}, {"de-DE", 7}}));
    EXPECT_EQ(config.langTagTokenIds, (std::set<std::int64_t>{13000, 13001}));

    // The valid "en" entry is lost along with the mistyped "de", and true is not read as 1.
    const auto mistyped = read(R"({"prompt_dictionary": {"en": 1, "de": "2"}, "lang_tag_token_ids": [1, true]})");
    EXPECT_EQ(mistyped.promptDictionary, Config().promptDictionary);
    EXPECT_TRUE(mistyped.langTagTokenIds.empty());
}

TEST_F(NemotronMultilingualConfigFile, ATopLevelThatIsNoObjectIsRefused) {
    try {
        read("[1, 2]");
        ADD_FAILURE() << "an array was read";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(error.what()).find("Invalid multilingual metadata.json format"), std::string::npos);
    }
    // Truncated JSON and a missing file must throw too, but the kind of error is left open.
    EXPECT_ANY_THROW(read("{\"chunk_ms\": "));
    EXPECT_ANY_THROW(Config(folder / "missing.json"));
}

TEST(NemotronMultilingualStreamingConfig, PromptLookUpNormalisesTheCode) {
    Config config;
    config.defaultPromptId = 101;
    config.promptDictionary = {{"en-US", 1}, {"en", 2}, {"de-DE", 3}, {"de", 4}, {"pt_br", 5}};
    // Case and underscores do not matter: "en_us" finds "en-US". An unknown region falls back to
    // the bare language, so "EN-GB" gives 2 and "de-" gives 4. "pt_br" matches its key as written,
    // and a code with no match gives the default 101.
    for (const auto& [code, expected] : std::vector<std::pair<std::optional<std::string_view>, std::int64_t>>{
             {std::nullopt, 101}, {"", 101},  {"en-US", 1}, {"en_us", 1}, {"EN-GB", 2}, {"de_DE", 3},
             {"DE", 4},           {"pt_br", 5}, {"fr-FR", 101}, {"-", 101}, {"de-", 4}}) {
        EXPECT_EQ(config.promptId(code), expected) << (code ? *code : "none");
    }
}

}  // namespace
}  // namespace sonavox
