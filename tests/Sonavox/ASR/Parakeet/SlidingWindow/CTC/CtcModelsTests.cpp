/*
 * Takes CtcModels through its life on disk: choosing a variant, finding its default folder,
 * downloading from a fake hub, loading, and failing when a part is missing. A small coded model
 * set stands in for the real ones; it is served as a repository where a download is tested and
 * written straight to a folder where it is not. Much of the proof is indirect, through counts of
 * hub requests and of log messages, and these add up within a test, so the order of calls matters
 * to the expected numbers.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedCtc.hpp"
#include "tests/support/HubRepository.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::RepositoryFile;
using Files = std::vector<RepositoryFile>;

const std::string ctc110mRemote = "Velarim/parakeet-ctc-110m-coreml";
const std::string ctc06bRemote = "Velarim/parakeet-ctc-0.6b-coreml";

// Built on the first call and then shared, as the same files serve as the repository of either
// variant.
const Files& codedFiles() {
    static const Files files = [] {
        const testsupport::TemporaryDirectory folder;
        testsupport::CodedCtc(64).write(folder.path());
        return testsupport::repositoryFiles(folder.path());
    }();
    return files;
}

class CtcModelsTest : public ModelHubTest {
protected:
    // Matches by substring and counts from the start of the test, so a shorter text can also count
    // messages that carry a variant name after it.
    size_t logged(const std::string& text) const { return log_->messagesContaining(text).size(); }
    size_t fileRequests() const { return testsupport::fileRequests(hub_).size(); }
    fs::path defaultFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }
};

TEST(CtcModelVariant, RawValuesNamesAndRepositories) {
    EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(ctcModelVariant("ctc110m"), CtcModelVariant::ctc110m);
    // Raw values must match exactly: case, a missing character and a trailing space each lead to
    // no variant.
    for (const char* other : {"CTC06B", "ctc06", "", "ctc110m "}) EXPECT_FALSE(ctcModelVariant(other)) << other;
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(folderName(repo(CtcModelVariant::ctc06b)), "parakeet-ctc-0.6b-coreml");
}

TEST_F(CtcModelsTest, DefaultsAndPresence) {
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              home_.dataHome() / "Sonavox" / "Models" / "parakeet-ctc-0.6b-coreml");
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);

    const auto folder = testsupport::CodedCtc(64).write(folder_.path() / "set");
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // The model directories stay in place, so the vocabulary alone decides the second answer.
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(folder));
}

TEST_F(CtcModelsTest, DownloadFetchesProvesAndSkipsACompleteFolder) {
    testsupport::serveRepository(hub_, ctc110mRemote, "main", codedFiles());
    const auto target = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    EXPECT_EQ(target, defaultFolder());
    EXPECT_TRUE(CtcModels::modelsExist(target));
    EXPECT_EQ(logged("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"), 1u);

    // Taken after the first download, so an unchanged count proves that the second call fetched no
    // file.
    const auto requests = fileRequests();
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false), target);
    EXPECT_EQ(fileRequests(), requests);
    EXPECT_EQ(logged("CTC models already present at: " + target.string()), 1u);

    // A missing vocabulary counts as incomplete: the hub is asked again.
    fs::rename(target / "vocab.json", target / "vocab.bak");
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    // Two in total: the first download and this one. The call in between found a complete folder
    // and logged a different message.
    EXPECT_EQ(logged("Successfully downloaded CTC models"), 2u);
    // Renaming replaces the vocabulary that was just fetched and leaves no vocab.bak behind.
    fs::rename(target / "vocab.bak", target / "vocab.json");

    // Forced: the folder is fetched afresh.
    std::ofstream(target / "stray.txt") << "x";
    CtcModels::download(target, CtcModelVariant::ctc110m, true);
    EXPECT_FALSE(fs::exists(target / "stray.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(target));
}

TEST_F(CtcModelsTest, ForcedDownloadDeletesOnlyTheVariantsOwnFolder) {
    const auto foreign = folder_.path() / "Documents";
    fs::create_directories(foreign);
    std::ofstream(foreign / "precious.txt") << "keep";
    // The folder's name is not the variant's own, so the call is refused before anything is
    // deleted, as the surviving file shows.
    EXPECT_THROW(CtcModels::download(foreign, CtcModelVariant::ctc110m, true), AsrModelsError);
    EXPECT_TRUE(fs::exists(foreign / "precious.txt"));
    // A name that belongs to another variant is refused as well: the folder is named for ctc110m
    // while ctc06b is asked for.
    EXPECT_THROW(CtcModels::download(folder_.path() / "parakeet-ctc-110m-coreml", CtcModelVariant::ctc06b, true),
                 AsrModelsError);
}

TEST_F(CtcModelsTest, LoadDownloadsIntoAnEmptyCache) {
    // Only the repository of this variant is served, so the load succeeds only if the variant
    // picks the right remote.
    testsupport::serveRepository(hub_, ctc06bRemote, "main", codedFiles());
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
    const auto models = CtcModels::load(folder, CtcModelVariant::ctc06b);
    ASSERT_NE(models.melSpectrogram, nullptr);
    ASSERT_NE(models.encoder, nullptr);
    EXPECT_EQ(models.vocabulary.size(), 64u);
    EXPECT_EQ(models.vocabulary.at(1), "\u2581");
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    // No configuration was passed to load, so this is the default one reaching the encoder.
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(logged("Successfully loaded CTC models (Parakeet CTC 0.6B (pure)) and vocabulary"), 1u);
    EXPECT_EQ(logged("Loaded CTC vocabulary with 64 tokens from " + (folder / "vocab.json").string()), 1u);
}

TEST_F(CtcModelsTest, LoadWithCtcTokensTokenisesEveryTerm) {
    testsupport::serveRepository(hub_, ctc110mRemote, "main", codedFiles());
    const auto file = folder_.path() / "terms.json";
    // The first term brings ids of both kinds and the second none, to show that loading works them
    // out afresh in either case.
    std::ofstream(file) << R"({"terms": [{"text": "Helm", "tokenIds": [7], "ctcTokenIds": [9]}, {"text": "Argo CD"}], "alpha": 0.3})";
    const auto [vocabulary, models] = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(vocabulary.terms.size(), 2u);
    // Id 1 is the word marker, and the letters follow from a = 2. "Helm" is lower-cased to h, e,
    // l, m, giving 1, 9, 6, 13, 14 in place of the 9 from the file. "Argo CD" below has a 1 before
    // each of its two words.
    EXPECT_EQ(vocabulary.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{1, 9, 6, 13, 14}));
    // The ids the file gave under tokenIds are dropped, not carried over.
    EXPECT_FALSE(vocabulary.terms[0].tokenIds());
    EXPECT_EQ(vocabulary.terms[1].ctcTokenIds(), (std::vector<std::int64_t>{1, 2, 19, 8, 16, 1, 4, 5}));
    EXPECT_FLOAT_EQ(vocabulary.alpha, 0.3f);
    EXPECT_EQ(models.vocabulary.size(), 64u);
}

TEST_F(CtcModelsTest, DirectLoadAndItsFailures) {
    const auto folder = testsupport::CodedCtc(64).write(folder_.path() / "direct");
    const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary.size(), 64u);
    EXPECT_EQ(logged("CTC models loaded with computeUnits: cpuAndNeuralEngine"), 1u);
    EXPECT_EQ(logged("Successfully loaded CTC models directly (64 vocab tokens)"), 1u);

    // Expects a direct load to name the missing part. Each caller takes away one part and puts it
    // back before the next, so that a single cause is tested at a time.
    const auto expectNotFound = [&](const fs::path& at, const std::string& name) {
        try {
            CtcModels::loadDirect(at, CtcModelVariant::ctc110m);
            ADD_FAILURE() << name;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
            EXPECT_EQ(error.fileName(), name);
        }
    };
    fs::rename(folder / "vocab.json", folder / "vocab.bak");
    expectNotFound(folder, "vocab.json");
    fs::rename(folder / "vocab.bak", folder / "vocab.json");
    fs::rename(folder / "AudioEncoder.mlmodelc", folder / "Encoder.bak");
    // Models are reported by their bare name, without the .mlmodelc ending, while the vocabulary
    // is reported by its full file name.
    expectNotFound(folder, "AudioEncoder");
    // One message from each of the three loads so far: the good one, the one without a vocabulary
    // and the one without an encoder. The spectrogram model is therefore loaded before the other
    // two parts are missed.
    EXPECT_EQ(logged("Loaded MelSpectrogram directly from: "), 3u);
    fs::remove_all(folder / "MelSpectrogram.mlmodelc");
    expectNotFound(folder, "MelSpectrogram");
}

TEST_F(CtcModelsTest, VocabularyShapes) {
    const auto folder = testsupport::CodedCtc(64).write(folder_.path() / "vocabulary");
    // Overwrites the vocabulary alone; the models stay valid, so a failure comes from the JSON.
    const auto load = [&](const std::string& json) {
        std::ofstream(folder / "vocab.json") << json;
        return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m).vocabulary;
    };
    // A key counts only if all of it is an integer, with a sign allowed: "+5" becomes 5 and "-2"
    // stays negative, while "12a" and the empty key are skipped.
    const auto read = load(R"({"12a": "x", "": "y", "+5": "five", "-2": "minus", "7": "seven"})");
    EXPECT_EQ(read, (CtcModels::Vocabulary{{5, "five"}, {-2, "minus"}, {7, "seven"}}));
    // Skipping keys has a limit: if no entry is left, as with the empty object or the one with
    // only a non-numeric key, loading fails. A value that is not a string fails too, instead of
    // being skipped.
    for (const char* malformed : {R"(["a", "b"])", R"({"1": 2})", "{}", R"({"x": "only non-numeric keys"})", "3"}) {
        try {
            load(malformed);
            ADD_FAILURE() << malformed;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed) << malformed;
        }
    }
    // Truncated JSON is not turned into an AsrModelsError; the parser's own exception reaches the
    // caller.
    EXPECT_THROW(load("{"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace sonavox
