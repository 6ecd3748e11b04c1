/*
 * Drives a model that turns one word and a language into a list of phoneme characters, using small
 * coded models written into temporary folders. The coded decoder echoes its input, so an expected
 * result can be read straight off the word. The fixture swaps in a memory log sink and removes the
 * CI variable, because log messages and that variable are both part of the behaviour checked here.
 * Loading is lazy: the model object is given a folder at construction and reads it on the first
 * call that needs it.
 */
#include "Sonavox/TTS/G2P/MultilingualG2PModel.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedG2P;
using Language = MultilingualG2PLanguage;
using Characters = std::optional<std::vector<std::string>>;

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
    testsupport::expectCasesWithRawValues<Language, std::string_view>({
        {Language::americanEnglish, "eng-us"},
        {Language::britishEnglish, "eng-uk"},
        {Language::spanish, "spa"},
        {Language::french, "fra"},
        {Language::hindi, "hin"},
        {Language::italian, "ita"},
        {Language::japanese, "jpn"},
        {Language::brazilianPortuguese, "por-bz"},
        {Language::mandarinChinese, "cmn"},
    });
    EXPECT_EQ(fromRawValue<Language>(std::string_view("pt")), std::nullopt);
    EXPECT_EQ(prefix(Language::french), "<fra>: ");
    EXPECT_EQ(charsiuCode(Language::brazilianPortuguese), "por-bz");
    // The first letter of a voice picks the language, which is how "am_adam" and "bf_emma" end up
    // with different kinds of English. That letter alone is not enough: "ax" begins like "am_adam"
    // and still gives no language.
    const struct {
        const char* voice;
        std::optional<Language> language;
    } voices[] = {{"ff_siwis", Language::french},  {"zm_yunjian", Language::mandarinChinese},
                  {"am_adam", Language::americanEnglish}, {"bf_emma", Language::britishEnglish},
                  {"pm_alex", Language::brazilianPortuguese}, {"x", std::nullopt},
                  {"xx_voice", std::nullopt}, {"ax", std::nullopt}, {"", std::nullopt}};
    for (const auto& row : voices) EXPECT_EQ(fromKokoroVoice(row.voice), row.language) << row.voice;
}

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // While CI is set, phonemize answers a load failure with no value instead of an error, so a
    // variable inherited from the build machine would change the results. setSink hands back the
    // sink it replaces, and TearDown needs it to undo the swap.
    void SetUp() override {
        environment_.unset("CI");
        previous_ = platform::log::setSink(log_);
    }
    void TearDown() override { platform::log::setSink(previous_); }

    testsupport::TemporaryDirectory folder_;
    testsupport::ScopedEnvironment environment_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(MultilingualG2PModelTest, EchoesTheWordsBytesAsCharacters) {
    CodedG2P::writeMultilingual(folder_.path());
    MultilingualG2PModel model(folder_.path());
    // The coded decoder answers only for input that starts with "<" (63), a mask of ones and a
    // first decoder input of 0.
    EXPECT_EQ(model.phonemize("bonjour", Language::french), Characters({"b", "o", "n", "j", "o", "u", "r"}));
    EXPECT_EQ(model.phonemize("caf\u00e9", Language::french), Characters({"c", "a", "f", "\u00e9"}));
    // Space, tab and the ideographic space U+3000 are left out of the result, but the newline
    // stays as a character of its own.
    EXPECT_EQ(model.phonemize("\u0281a b\tc\u3000d\ne", Language::spanish),
              Characters({"\u0281", "a", "b", "c", "d", "\n", "e"}));
    // Blanks alone give an empty list, while the empty word gives no value: two distinct results.
    EXPECT_EQ(model.phonemize(" \t", Language::italian), Characters(std::vector<std::string>{}));
    EXPECT_EQ(model.phonemize("", Language::french), std::nullopt);
    // Five calls and one message, so the models are loaded once and then kept.
    EXPECT_EQ(log_->messagesContaining("Loaded multilingual G2P CoreML models from " + folder_.path().string()).size(), 1U);
}

TEST_F(MultilingualG2PModelTest, DecoderVariants) {
    const testsupport::TemporaryDirectory endless, invalid, scalar;
    // This decoder does not stop by itself, so the output is cut at 128 tokens.
    CodedG2P::writeMultilingual(endless.path(), CodedG2P::MultilingualDecoder::neverEnds);
    CodedG2P::writeMultilingual(invalid.path(), CodedG2P::MultilingualDecoder::invalidUTF8);
    CodedG2P::writeMultilingual(scalar.path(), CodedG2P::MultilingualDecoder::noDimensions);
    // Token 100 is the byte 97, "a".
    EXPECT_EQ(MultilingualG2PModel(endless.path()).phonemize("x", Language::french),
              Characters(std::vector<std::string>(128, "a")));
    EXPECT_EQ(MultilingualG2PModel(invalid.path()).phonemize("x", Language::french), std::nullopt);
    // Decoder output without dimensions raises an error, unlike bytes that are not valid UTF-8,
    // which only give no value.
    try {
        MultilingualG2PModel(scalar.path()).phonemize("x", Language::french);
        ADD_FAILURE() << "no error";
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(error.kind(), MultilingualG2PError::Kind::decoderPredictionFailed);
        EXPECT_EQ(error.errorDescription(), "Multilingual G2P decoder prediction failed.");
    }
}

TEST_F(MultilingualG2PModelTest, LoadFailuresAndTheCIException) {
    MultilingualG2PModel model(folder_.path());
    try {
        model.ensureModelsAvailable();
        ADD_FAILURE() << "no error";
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(error.errorDescription(),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                      (folder_ / "MultilingualG2PEncoder.mlmodelc").string());
    }
    EXPECT_THROW(model.phonemize("bonjour", Language::french), MultilingualG2PError);
    // The variable softens phonemize only; ensureModelsAvailable still throws for the same empty
    // folder.
    environment_.set("CI", "1");
    EXPECT_EQ(model.phonemize("bonjour", Language::french), std::nullopt);
    EXPECT_EQ(log_->messagesContaining("Multilingual G2P unavailable in CI, returning nil for word: bonjour").size(), 1U);
    EXPECT_THROW(model.ensureModelsAvailable(), MultilingualG2PError);
    // The same model object works as soon as the files exist, so a failed load must not be
    // remembered.
    CodedG2P::writeMultilingual(folder_.path());
    EXPECT_EQ(model.phonemize("oui", Language::french), Characters({"o", "u", "i"}));
}

}  // namespace
}  // namespace sonavox
