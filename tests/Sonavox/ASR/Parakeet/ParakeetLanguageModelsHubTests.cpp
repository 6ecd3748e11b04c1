/*
 * Exercises a model loader that is parameterised at compile time by a language description, using
 * a served repository. The descriptions are small structs, and variants of the Japanese one switch
 * off or rename a single part to reach other branches. Requests to the hub show which encoder was
 * fetched and how often, while log lines show what was loaded. The served files are built once and
 * shared by the tests.
 */
#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedParakeet.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::RepositoryFile;

const std::string remote = "Velarim/parakeet-0.6b-ja-coreml";

// The loader reads these members by name from its template argument, so a description needs no
// object. The optional members mark parts that a language may lack.
struct Japanese {
    static constexpr std::int64_t blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view languageName = "Japanese";
    static constexpr std::string_view logCategory = "JapaneseModels";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool hasEncoderVariants = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = "EncoderFp32.mlmodelc";
};

// Redeclaring a static member hides the inherited one, so only the named differences change and
// the rest still comes from Japanese.
struct WithoutJoint : Japanese {
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool hasEncoderVariants = false;
};

struct WithoutFp32Encoder : Japanese {
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

struct OwnVocabularyFile : Japanese {
    static constexpr std::string_view vocabularyFile = "tokens.json";
};

// The coded Japanese set, with a copy of its encoder as the fp32 one, written once.
const std::vector<RepositoryFile>& repositoryFiles() {
    // Building the list once spares each test the writing of the models. The contents are held in
    // memory, so the temporary folder need not outlive this lambda.
    static const auto files = [] {
        const testsupport::TemporaryDirectory folder;
        testsupport::CodedParakeet(testsupport::CodedParakeetVersion::tdtJa()).write(folder.path());
        std::vector<RepositoryFile> all;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const auto name = entry.path().filename().string();
            if (!entry.is_directory()) {
                std::ifstream in(entry.path(), std::ios::binary);
                // Plain files such as the vocabulary are read whole in binary mode; model bundles
                // are folders and are walked below.
                all.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
                continue;
            }
            // The encoder bundle is listed under two names with the same contents, so only the
            // requested path can show which encoder was chosen.
            for (const auto& prefix : name == "Encoder.mlmodelc" ? std::vector<std::string>{name, "EncoderFp32.mlmodelc"}
                                                                 : std::vector<std::string>{name}) {
                const auto bundle = testsupport::folderFiles(entry.path(), prefix);
                all.insert(all.end(), bundle.begin(), bundle.end());
            }
        }
        return all;
    }();
    return files;
}

class ParakeetLanguageModelsHubTest : public ModelHubTest {
protected:
    void SetUp() override {
        // The override replaces the base version, which therefore has to be called explicitly.
        ModelHubTest::SetUp();
        testsupport::serveRepository(hub_, remote, "main", repositoryFiles());
    }
    fs::path folder() const { return ParakeetLanguageModels<Japanese>::defaultCacheDirectory(); }
    std::vector<std::string> logged(const std::string& text) const { return log_->messagesContaining(text); }
    size_t encoderFetches(const std::string& encoder) const {
        // Counts one particular file of the bundle, so the result is the number of times the
        // bundle was fetched, not the number of its files.
        return hub_.requestsFor("/" + remote + "/resolve/main/" + encoder + "/coremldata.bin").size();
    }
};

TEST_F(ParakeetLanguageModelsHubTest, DownloadsAndLoadsTheSetWithTheInt8Encoder) {
    const auto models = ParakeetLanguageModels<Japanese>::downloadAndLoad(std::nullopt, true, std::nullopt, recorder());
    EXPECT_EQ(folder(), home_.dataHome() / "Sonavox" / "Models" / "parakeet-ja");
    EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
    // No configuration was passed, so this is the loader's default.
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.blankId, 3072);
    EXPECT_EQ(models.vocabulary.size(), 3072u);
    EXPECT_EQ(encoderFetches("Encoder.mlmodelc"), 1u);
    // Asking for int8 must not fetch the fp32 encoder as well.
    EXPECT_EQ(encoderFetches("EncoderFp32.mlmodelc"), 0u);
    EXPECT_EQ(logged("Preparing Japanese models at: " + folder().string()).size(), 1u);
    EXPECT_EQ(logged("Successfully downloaded Japanese models").size(), 1u);
    EXPECT_EQ(logged("Loaded preprocessor, encoder (int8), decoder, and joint").size(), 1u);
    EXPECT_EQ(logged("Loaded Japanese vocabulary with 3072 tokens from " + (folder() / "vocab.json").string()).size(), 1u);
    EXPECT_EQ(logged("Successfully loaded Japanese models with 3072 tokens").size(), 1u);
    EXPECT_FALSE(progress().empty());
}

TEST_F(ParakeetLanguageModelsHubTest, EncoderChoiceAndJoint) {
    const platform::coreml::MLModelConfiguration cpu{.computeUnits = MLComputeUnits::cpuOnly};
    // The folder is empty at this point, so load has to download the set itself before reading it.
    auto fp32 = ParakeetLanguageModels<Japanese>::load(folder(), false, cpu);
    EXPECT_EQ(encoderFetches("EncoderFp32.mlmodelc"), 1u);
    EXPECT_EQ(encoderFetches("Encoder.mlmodelc"), 1u);  // a required file of the repository
    // A configuration that is passed in replaces the default and reaches the models.
    EXPECT_EQ(fp32.configuration.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(fp32.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(logged("Loaded preprocessor, encoder (fp32), decoder, and joint").size(), 1u);

    ParakeetLanguageModels<WithoutFp32Encoder>::load(folder(), false, std::nullopt);
    // The label follows the requested precision: it still says fp32 when the description names no
    // fp32 file.
    EXPECT_EQ(logged("Loaded preprocessor, encoder (fp32), decoder, and joint").size(), 2u);

    const auto plain = ParakeetLanguageModels<WithoutJoint>::load(folder(), false, std::nullopt);
    EXPECT_EQ(plain.joint, nullptr);
    const auto lines = logged("Loaded preprocessor, encoder (default), decoder");
    ASSERT_EQ(lines.size(), 1u);
    // The search above matches part of a line, so a line ending in ", and joint" would pass it
    // too. Comparing the whole line rules that out.
    EXPECT_EQ(lines[0], "Loaded preprocessor, encoder (default), decoder");
}

TEST_F(ParakeetLanguageModelsHubTest, DownloadKeepsACompleteFolderFetchesBothEncodersOnRequest) {
    // The third argument asks for both encoders, which is why the fp32 one is fetched although
    // int8 is selected.
    ParakeetLanguageModels<Japanese>::download(std::nullopt, true, true, false);
    EXPECT_EQ(encoderFetches("EncoderFp32.mlmodelc"), 1u);
    EXPECT_TRUE(ParakeetLanguageModels<Japanese>::modelsExist(folder()));

    const auto requests = hub_.requests().size();
    // Asks for fp32 this time; the first call already stored it, so no request is made.
    EXPECT_EQ(ParakeetLanguageModels<Japanese>::download(folder(), false, false, false), folder());
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("Japanese models already present at: " + folder().string()).size(), 1u);

    ParakeetLanguageModels<Japanese>::download(folder(), true, false, true);
    EXPECT_EQ(encoderFetches("Encoder.mlmodelc"), 2u);
    // Forcing clears the folder and fetches the int8 set alone, so the fp32 encoder from the first
    // call does not come back.
    EXPECT_FALSE(fs::exists(folder() / "EncoderFp32.mlmodelc"));
}

TEST_F(ParakeetLanguageModelsHubTest, ForcedDownloadRemovesOnlyTheRepositorysFolder) {
    const auto other = models() / "parakeet-tdt-0.6b-v3";
    ModelHubTest::writeFile(other / "parakeet_vocab.json", "[]");
    ModelHubTest::writeFile(models() / "parakeet-ja" / "leftover.txt", "x");
    // The folder passed in belongs to another model. It is returned as given, but the set is
    // placed in parakeet-ja beside it, and only that folder is emptied first.
    EXPECT_EQ(ParakeetLanguageModels<Japanese>::download(other, true, false, true), other);
    EXPECT_TRUE(fs::exists(other / "parakeet_vocab.json"));
    EXPECT_FALSE(fs::exists(models() / "parakeet-ja" / "leftover.txt"));
    EXPECT_TRUE(ParakeetLanguageModels<Japanese>::modelsExist(models() / "parakeet-ja"));
}

TEST_F(ParakeetLanguageModelsHubTest, MissingVocabularyNamesTheConfiguredFile) {
    try {
        // The repository serves vocab.json, so the models arrive but the configured tokens.json
        // does not. The error has to name the configured file and its full path.
        ParakeetLanguageModels<OwnVocabularyFile>::downloadAndLoad(std::nullopt, true, std::nullopt);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(error.fileName(), "tokens.json");
        EXPECT_EQ(error.errorDescription(), "ASR model 'tokens.json' not found at: " + (folder() / "tokens.json").string());
    }
}

}  // namespace
}  // namespace sonavox
