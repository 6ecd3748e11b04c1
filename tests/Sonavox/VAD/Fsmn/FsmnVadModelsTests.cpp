/*
 * Checks how the FSMN models are downloaded, cached, compiled and loaded, using small real models
 * served by a local test hub. The model sources are written to disk once and kept in memory as
 * repository files, which the tests either serve or place straight in the cache folder. Counting
 * the hub's requests then shows what was fetched. Detection on a known recording proves that the
 * loaded pair works together.
 */
#include "Sonavox/VAD/Fsmn/FsmnVadModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/VAD/Fsmn/FsmnVadManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;

// Compiled models that honour the FSMN contract: one frame per 160 samples whose silence
// probability is the frame's first sample.
FixtureModel preprocessorModel() {
    // The division by 32768 undoes the manager's scaling, so a sample of 1.0 comes out as silence
    // probability 1. The 399 zero columns only fill each frame up to the 400 features the scorer
    // expects.
    return FixtureModel("FsmnVadPreprocessor")
        .rangedInput("waveform", Type::float32, {1, 1}, {{1, 1}, {1, -1}})
        .output("features", Type::float32, {1, 1, 400})
        .source("def forward(self, waveform):\n"
                "    t = waveform.size(1) // 160\n"
                "    first = waveform[:, 0 : t * 160].reshape([1, t, 160])[:, :, 0:1] / 32768.0\n"
                "    return torch.cat([first, torch.zeros([1, t, 399])], 2)\n");
}

FixtureModel scorerModel() {
    // The second column differs from the first by 5, so reading the wrong one would change the
    // detected segments.
    return FixtureModel("FsmnVad")
        .rangedInput("feats", Type::float32, {1, 512, 400}, {{1, 1}, {512, 3072}, {400, 400}})
        .output("scores", Type::float32, {1, 512, 2})
        .source("def forward(self, feats):\n"
                "    s = feats[:, :, 0:1]\n"
                "    return torch.cat([s, s + 5.0], 2)\n");
}

// The repository's files, built once.
const std::vector<testsupport::RepositoryFile>& repositoryFiles() {
    // The temporary folder is deleted when the lambda returns, so the entries have to carry the
    // file contents themselves. The static runs this once, on the first call.
    static const auto files = [] {
        const testsupport::TemporaryDirectory folder;
        auto all = testsupport::folderFiles(preprocessorModel().write(folder.path()), "FsmnVadPreprocessor.mlmodelc");
        const auto scorer = testsupport::folderFiles(scorerModel().write(folder.path()), "FsmnVad.mlmodelc");
        all.insert(all.end(), scorer.begin(), scorer.end());
        return all;
    }();
    return files;
}

// Half a second of silence, 0.7 s of speech, a second of silence.
std::vector<float> recording() {
    // In frames this is 50 of silence, 70 of speech and 100 of silence. The last run is long
    // enough for the 80 inactive frames that close a segment.
    std::vector<float> samples(8000, 1.0f);
    samples.insert(samples.end(), 11200, 0.0f);
    samples.insert(samples.end(), 16000, 1.0f);
    return samples;
}

class FsmnVadModelsTest : public ModelHubTest {
protected:
    fs::path cacheFolder() const { return home_.dataHome() / "Sonavox" / "Models" / "fsmn-vad"; }
    void serveRepository() { testsupport::serveRepository(hub_, "Velarim/fsmn-vad-coreml", "main", repositoryFiles()); }
};

TEST_F(FsmnVadModelsTest, DownloadsLoadsAndDetectsInAFile) {
    serveRepository();
    const auto manager = FsmnVadManager::load(recorder());
    EXPECT_TRUE(FsmnVadModels::modelsExist(cacheFolder()));
    EXPECT_EQ(log_->messagesContaining("Downloading FSMN-VAD models from HuggingFace...").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Loaded FSMN-VAD models").size(), 1u);
    // With all four files done the fraction is 0.5, and loading adds no later report.
    EXPECT_EQ(progress().back(), (DownloadProgress{0.5, DownloadPhase::downloading(4, 4)}));

    const auto file = folder_ / "recording.wav";
    const auto samples = recording();
    // Float samples at 16 kHz in one channel keep the values 0 and 1 exactly, and the model takes
    // them as probabilities.
    testsupport::writeAudioFile(file, samples, 1, 16000, testsupport::AudioFileType::wavFloat);
    // Speech from 0.5 s to 1.2 s, with 350 ms of look-back before it and 130 ms after it.
    EXPECT_EQ(manager.detect(file), (std::vector<FsmnVadSegment>{{290, 1330}}));

    const auto models = FsmnVadModels::load(cacheFolder());
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.scorer->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // A second call with a full cache must send no request of any kind, not even to list the
    // repository.
    const auto requests = hub_.requests().size();
    FsmnVadModels::downloadAndLoad();
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(log_->messagesContaining("FSMN-VAD models already present at: " + cacheFolder().string()).size(), 1u);
}

TEST_F(FsmnVadModelsTest, DownloadsAgainWhatIsMissingOrInterrupted) {
    serveRepository();
    // The cache is filled by hand, so the count of file requests starts at zero and shows only the
    // repairs below.
    for (const auto& file : repositoryFiles()) writeFile(cacheFolder() / file.path, file.content);
    const auto program = cacheFolder() / "FsmnVad.mlmodelc" / "model.pt";
    // A file left under its .partial name counts as missing. Only that one may be fetched again,
    // and loading afterwards shows that the folder is usable.
    fs::rename(program, program.string() + ".partial");
    EXPECT_FALSE(FsmnVadModels::modelsExist(cacheFolder()));
    FsmnVadModels::load(FsmnVadModels::download());
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), 1u);

    fs::remove_all(cacheFolder() / "FsmnVadPreprocessor.mlmodelc");
    EXPECT_FALSE(FsmnVadModels::modelsExist(cacheFolder()));
    FsmnVadModels::download();
    // The count runs on through the test: one file from the repair above and the two files of the
    // preprocessor.
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), 3u);

    writeFile(cacheFolder() / "stray.bin", "x");
    // The forced download clears the folder, stray file included, and fetches the whole repository
    // again even though nothing was missing.
    FsmnVadModels::download(true);
    EXPECT_FALSE(fs::exists(cacheFolder() / "stray.bin"));
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), 3u + repositoryFiles().size());
}

TEST_F(FsmnVadModelsTest, CompilesAPackageAndNamesAModelFoundInNeitherForm) {
    try {
        // The folder is still empty here. The preprocessor is looked up first, so its name is the
        // one in the message.
        FsmnVadModels::load(folder_.path());
        FAIL() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    }

    preprocessorModel().write(folder_.path());
    // The preprocessor is present in compiled form and the scorer only as a package, so load has
    // to handle both forms in one folder.
    const auto package = folder_ / "FsmnVad.mlpackage";
    writeFile(package / "coremldata.bin", scorerModel().description().toJSON());
    writeFile(package / "model.ts", "def forward(self, feats):\n    s = feats[:, :, 0:1]\n    return torch.cat([s, s], 2)\n");
    const FsmnVadManager manager(FsmnVadModels::load(folder_.path()));
    // This is the same segment as from the downloaded models. Speech starts at frame 50, so its
    // 15th frame is 64, and 64 - 35 gives 290 ms. Frame 124 is the first inactive one, 203 the
    // 80th, and 203 - 70 gives 1330 ms.
    EXPECT_EQ(manager.detect(recording()), (std::vector<FsmnVadSegment>{{290, 1330}}));
    // Compiling must leave nothing behind in the temporary folder, even while the manager that
    // uses the result is alive.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
}

}  // namespace
}  // namespace sonavox
