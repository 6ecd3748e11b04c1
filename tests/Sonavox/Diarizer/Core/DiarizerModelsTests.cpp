/*
 * Checks how the pair of diarizer models is found and loaded: from the hub into a models folder,
 * or straight from two local paths. The fixture serves a coded repository from a test hub, and the
 * tests then look at the files on disk, the loaded model descriptions, the log and the requests
 * made. A test that downloads has to call serve first; the local one leaves it out and proves that
 * the hub was not contacted.
 */
#include "Sonavox/Diarizer/Core/DiarizerModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedDiarizerModels.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

class DiarizerModelsTest : public ModelHubTest {
protected:
    // Files are served under the revision the library itself asks for, so a change of that
    // revision needs no change here. Passing a shorter list makes an incomplete repository.
    void serve(const std::vector<testsupport::RepositoryFile>& files = testsupport::codedDiarizerRepository()) {
        testsupport::serveRepository(hub_, "Velarim/speaker-diarization-coreml", std::string(revision(Repo::diarizer)),
                                     files);
    }
};

TEST_F(DiarizerModelsTest, DefaultConfigurationFollowsTheCIVariable) {
    // Presence counts, not content: an empty value and even "false" choose the CPU with the Neural
    // Engine, just as a set variable would; the nullopt case gives all units.
    for (const auto& [value, units] : {std::pair<std::optional<std::string>, MLComputeUnits>{std::nullopt, MLComputeUnits::all},
                                       {"", MLComputeUnits::cpuAndNeuralEngine},
                                       {"false", MLComputeUnits::cpuAndNeuralEngine}}) {
        testsupport::ScopedEnvironment environment;
        environment.assign("CI", value);
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST_F(DiarizerModelsTest, FetchesThePairIntoTheRepositoryFolder) {
    serve();
    // With neither path given, the pair comes from the hub and lands in the default folder.
    const auto models = DiarizerModels::load(std::nullopt, std::nullopt, recorder());
    const auto standard = home_.dataHome() / "Sonavox" / "Models" / "speaker-diarization";
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), standard);
    EXPECT_TRUE(fs::exists(standard / "pyannote_segmentation.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(standard / "wespeaker_v2.mlmodelc" / "model.pt"));
    EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName().contains("segments"));
    EXPECT_TRUE(models.embeddingModel->modelDescription().outputDescriptionsByName().contains("embedding"));
    EXPECT_GT(models.compilationDuration, 0);
    EXPECT_FALSE(progress().empty());
    EXPECT_EQ(log_->messagesContaining("Checking for diarizer models...").size(), 1u);

    // A folder of the caller's own holds the repository's folder; one named like it is used as it is.
    const auto custom = folder_ / "mine";
    // "mine" is not the repository's folder name, so a "speaker-diarization" folder is added
    // inside it, and none appears next to it.
    DiarizerModels::download(custom, platform::coreml::MLModelConfiguration{.computeUnits = MLComputeUnits::cpuOnly});
    EXPECT_TRUE(fs::exists(custom / "speaker-diarization" / "wespeaker_v2.mlmodelc" / "model.pt"));
    EXPECT_FALSE(fs::exists(folder_ / "speaker-diarization"));
    // Here the last path component already is the repository's folder name, so no second level is
    // added.
    const auto named = folder_ / "other" / "speaker-diarization";
    const auto again = DiarizerModels::downloadIfNeeded(named);
    EXPECT_TRUE(fs::exists(named / "pyannote_segmentation.mlmodelc" / "model.pt"));
    EXPECT_EQ(fs::directory_iterator(folder_ / "other")->path(), named);
}

TEST_F(DiarizerModelsTest, AMissingModelFailsWithTheHubsError) {
    std::vector<testsupport::RepositoryFile> segmentationOnly;
    for (const auto& file : testsupport::codedDiarizerRepository()) {
        // The slash at the end of the prefix limits the match to files inside that model's folder.
        if (file.path.starts_with("pyannote_segmentation.mlmodelc/")) segmentationOnly.push_back(file);
    }
    serve(segmentationOnly);
    try {
        DiarizerModels::download(folder_ / "models");
        FAIL() << "loaded without the embedding model";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelNotFound);
        // The path names the model that is absent, although the other one was available.
        EXPECT_EQ(error.path(), "wespeaker_v2.mlmodelc");
    }
}

TEST_F(DiarizerModelsTest, LoadsLocalModelsWithoutTheHub) {
    testsupport::writeCodedDiarizerModels(folder_.path());
    const auto models = DiarizerModels::load(folder_ / "pyannote_segmentation.mlmodelc", folder_ / "wespeaker_v2.mlmodelc");
    EXPECT_TRUE(models.embeddingModel);
    EXPECT_GE(models.compilationDuration, 0);
    EXPECT_EQ(log_->messagesContaining("Loading predownloaded models").size(), 1u);
    // One missing file is an error of the model loader; the call does not fall back to a download.
    EXPECT_THROW(DiarizerModels::load(folder_ / "pyannote_segmentation.mlmodelc", folder_ / "absent.mlmodelc"),
                 platform::coreml::MLModelError);
    // Checked last so that it covers the failed load as well as the successful one.
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace sonavox
