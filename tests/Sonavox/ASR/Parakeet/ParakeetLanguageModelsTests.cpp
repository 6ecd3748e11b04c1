/*
 * Runs ParakeetLanguageModels against two made-up configurations, so no real model or language is
 * needed. A fixture gives each test its own temporary folder; the presence test fills it with
 * empty directories and a stub vocabulary, so names alone decide the answer there. The vocabulary
 * test goes round the template and calls the shared reader directly on a file it rewrites for each
 * case. The last test pins the default compute settings.
 */
#include "Sonavox/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

struct Variants {
    static constexpr std::int64_t blankId = 3;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view languageName = "Testish";
    static constexpr std::string_view logCategory = "TestishModels";
    static constexpr std::string_view preprocessorFile = "Pre.mlmodelc";
    static constexpr std::string_view encoderFile = "EncInt8.mlmodelc";
    static constexpr std::string_view decoderFile = "Dec.mlmodelc";
    static constexpr std::string_view vocabularyFile = "tokens.json";
    static constexpr std::optional<std::string_view> jointFile = "Joint.mlmodelc";
    static constexpr bool hasEncoderVariants = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = "EncFp32.mlmodelc";
};

// Redeclaring these two members hides the inherited ones, while the rest, fp32EncoderFile
// included, still comes from Variants. That leftover name lets the presence test show that an fp32
// encoder does not count when hasEncoderVariants is false.
struct Plain : Variants {
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool hasEncoderVariants = false;
};

static_assert(ParakeetLanguageModelConfig<Variants>);
static_assert(!ParakeetLanguageModelConfig<int>);

class ParakeetLanguageModelsTest : public ::testing::Test {
protected:
    // Names ending in .json become files holding an empty array, the others empty directories.
    // Calls add up, since nothing placed earlier is removed, so a test can complete a set step by
    // step.
    fs::path place(std::initializer_list<std::string> names) {
        for (const auto& name : names) {
            if (name.ends_with(".json")) {
                std::ofstream(folder_ / name) << "[]";
            } else {
                fs::create_directories(folder_ / name);
            }
        }
        return folder_;
    }

    testsupport::TemporaryDirectory directory_;
    // Must stay below directory_: members are initialized in declaration order, and this lambda
    // reads directory_ through the captured this.
    fs::path folder_ = [this] {
        fs::create_directories(directory_ / "set");
        return directory_ / "set";
    }();
};

TEST_F(ParakeetLanguageModelsTest, PresenceNeedsOneEncoderTheJointAndTheVocabulary) {
    place({"Pre.mlmodelc", "Dec.mlmodelc", "EncFp32.mlmodelc", "Joint.mlmodelc"});
    EXPECT_FALSE(ParakeetLanguageModels<Variants>::modelsExist(folder_));
    place({"tokens.json"});
    EXPECT_TRUE(ParakeetLanguageModels<Variants>::modelsExist(folder_));
    // Without variants only the int8 encoder counts, and no joint is needed.
    EXPECT_FALSE(ParakeetLanguageModels<Plain>::modelsExist(folder_));
    place({"EncInt8.mlmodelc"});
    EXPECT_TRUE(ParakeetLanguageModels<Plain>::modelsExist(folder_));
    fs::remove_all(folder_ / "Joint.mlmodelc");
    // Both encoders and the vocabulary are still there, so the missing joint alone turns the
    // answer for Variants.
    EXPECT_FALSE(ParakeetLanguageModels<Variants>::modelsExist(folder_));
    EXPECT_TRUE(ParakeetLanguageModels<Plain>::modelsExist(folder_));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyInEitherFormNamingTheConfiguredFile) {
    const AppLogger logger("TestishModels");
    const auto file = folder_ / "tokens.json";
    const auto read = [&](const std::string& contents) {
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the reader opens the file.
        std::ofstream(file) << contents;
        return ParakeetLanguageModelSupport::loadVocabulary(file, "Testish", logger);
    };
    EXPECT_EQ(read(R"(["a", "b", "c"])"), (ParakeetVocabulary::Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    // A key that is not an integer is dropped without failing the file, and a negative id is kept.
    EXPECT_EQ(read(R"({"5": "five", "x": "skipped", "-1": "minus"})"),
              (ParakeetVocabulary::Vocabulary{{5, "five"}, {-1, "minus"}}));
    for (const auto* contents : {"42", "{not json", R"(["a", 1])", R"({"0": null})"}) {
        try {
            read(contents);
            ADD_FAILURE() << contents;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.message(), "Failed to parse vocab.json - expected array or dictionary format") << contents;
        }
    }

    fs::remove(file);
    try {
        ParakeetLanguageModelSupport::loadVocabulary(file, "Testish", logger);
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(error.fileName(), "tokens.json");
        EXPECT_EQ(error.location(), file);
    }
    // A directory under the vocabulary's name counts as neither missing nor malformed: the
    // filesystem error comes through instead of an AsrModelsError.
    fs::create_directories(file);
    EXPECT_THROW(ParakeetLanguageModelSupport::loadVocabulary(file, "Testish", logger), fs::filesystem_error);
}

TEST_F(ParakeetLanguageModelsTest, DefaultConfiguration) {
    const auto configuration = ParakeetLanguageModels<Variants>::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

}  // namespace
}  // namespace sonavox
