/*
 * Runs the download, load and validation functions of AsrModels against a test hub that serves
 * small generated model bundles. A test usually serves a repository, makes one or more calls and
 * then looks at three traces: the files in the model folders, the requests the hub received and
 * the log messages. Requests and messages add up over a test, so the expected counts depend on the
 * order of the calls. The generated file sets are built once and shared between the tests, which
 * leave out files by filtering a copy.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using testsupport::CodedParakeet;
using testsupport::CodedParakeetVersion;
using testsupport::fileRequests;
using testsupport::RepositoryFile;
using Files = std::vector<RepositoryFile>;
using Precision = ParakeetEncoderPrecision;
using Version = AsrModelVersion;

const std::string v2Remote = "Velarim/parakeet-tdt-0.6b-v2-coreml";
const std::string v3Remote = "Velarim/parakeet-tdt-0.6b-v3-coreml";
const std::string fusedRemote = "Velarim/parakeet-tdt-ctc-110m-coreml";
const std::string ctcRemote = "Velarim/parakeet-ctc-110m-coreml";

using testsupport::repositoryFiles;

// Coded sets of v2, v3 (with the int8 and the int4 encoder) and tdtCtc110m, written once.
const Files& setFiles(Version version) {
    // The sets stay for the whole run. A reference can be returned because inserting into a
    // std::map leaves references to other entries valid; the mutex covers both the check and the
    // fill.
    static std::map<Version, Files> sets;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!sets.contains(version)) {
        const testsupport::TemporaryDirectory folder;
        switch (version) {
        case Version::v2: CodedParakeet(CodedParakeetVersion::v2()).write(folder.path()); break;
        case Version::tdtCtc110m: CodedParakeet(CodedParakeetVersion::tdtCtc110m()).write(folder.path()); break;
        default:
            // Both precisions go into one folder, so the set offers Encoder.mlmodelc for int8 next
            // to EncoderInt4.mlmodelc, and a test can see which of the two is fetched.
            CodedParakeet(CodedParakeetVersion::v3(Precision::int4)).write(folder.path());
            CodedParakeet(CodedParakeetVersion::v3(Precision::int8)).write(folder.path());
        }
        sets[version] = repositoryFiles(folder.path());
    }
    return sets[version];
}

// Takes the list by value, so the shared set stays whole. A bundle name as prefix removes every
// file inside that bundle.
Files without(Files files, const std::string& prefix) {
    std::erase_if(files, [&](const RepositoryFile& file) { return file.path.starts_with(prefix); });
    return files;
}

fs::path passThrough(const std::string& name, const fs::path& folder) {
    return testsupport::FixtureModel(name)
        .input("x", testsupport::FixtureModel::DataType::float32, {1})
        .output("y", testsupport::FixtureModel::DataType::float32, {1})
        .source("def forward(self, x):\n    return x\n")
        .write(folder);
}

// The CTC repository: its two required bundles and the head.
const Files& ctcFiles() {
    static const auto files = [] {
        const testsupport::TemporaryDirectory folder;
        for (const auto* name : {"MelSpectrogram", "AudioEncoder", "CtcHead"}) passThrough(name, folder.path());
        return repositoryFiles(folder.path());
    }();
    return files;
}

class AsrModelsHubTest : public ModelHubTest {
protected:
    void serve(const std::string& remote, const Files& files, const std::string& revision = "main") {
        testsupport::serveRepository(hub_, remote, revision, files);
    }
    size_t logged(const std::string& text) const { return log_->messagesContaining(text).size(); }
    size_t requestsFor(const std::string& remote) const {
        size_t count = 0;
        // Adds 1 for each request whose path contains the remote's name. None of the four remote
        // names is part of another, so no request counts for the wrong repository.
        for (const auto& request : hub_.requests()) count += request.path.find(remote) != std::string::npos;
        return count;
    }
    // Fills a version's folder from the hub, then forgets the requests.
    fs::path cache(Version version, const std::string& remote, const Files& files) {
        serve(remote, files);
        // The name x is only a sibling: the files land beside it in the version's own folder, and
        // repoPath turns the returned path into that one. The requests and log lines of this
        // download remain in the counts a test reads later.
        const auto folder = AsrModels::download(models() / "x", false, version, Precision::int8);
        return AsrModels::repoPath(folder, version);
    }
};

TEST_F(AsrModelsHubTest, LoadFillsTheVersionsFolderBesideTheGivenOneAndPlacesEachBundle) {
    serve(v2Remote, setFiles(Version::v2));
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuAndGPU};
    // Inside its own initializer the name models already means the new variable, hence this->. The
    // configuration asks for cpuAndGPU and the separate argument gives the encoder all; the
    // preprocessor follows neither and stays on cpuOnly.
    const auto models =
        AsrModels::load(this->models() / "anything", configuration, Version::v2, Precision::int4, MLComputeUnits::all, recorder());
    EXPECT_TRUE(fs::exists(this->models() / "parakeet-tdt-0.6b-v2" / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(this->models() / "anything"));
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(models.joint()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models.ctcHead(), nullptr);
    EXPECT_EQ(models.vocabulary().size(), 1024u);
    EXPECT_EQ(models.version(), Version::v2);
    EXPECT_EQ(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"), 1u);
    EXPECT_EQ(logged("Loaded Encoder.mlmodelc with compute units: all"), 1u);
    EXPECT_EQ(logged("Loaded JointDecision.mlmodelc"), 1u);
    EXPECT_EQ(logged("Successfully loaded all ASR models with optimized compute units"), 1u);
    EXPECT_EQ(requestsFor(ctcRemote), 0u);
    EXPECT_FALSE(progress().empty());

    // A value outside the named units reaches the encoder through the configuration, since no
    // encoder units are given, and is logged with its raw number.
    const auto unknown = static_cast<MLComputeUnits>(7);
    AsrModels::load(this->models() / "anything", MLModelConfiguration{.computeUnits = unknown}, Version::v2,
                    Precision::int8, std::nullopt);
    EXPECT_EQ(logged("Loaded Encoder.mlmodelc with compute units: unknown(7)"), 1u);
}

TEST_F(AsrModelsHubTest, V3FetchesOnlyTheEncoderOfItsPrecision) {
    serve(v3Remote, setFiles(Version::v3));
    // With nothing given, the load goes to the default v3 folder and takes the int8 encoder.
    const auto models = AsrModels::loadWithAutoRecovery(std::nullopt, std::nullopt, std::nullopt);
    const auto folder = AsrModels::defaultCacheDirectory(Version::v3);
    EXPECT_EQ(folder, home_.dataHome() / "Sonavox" / "Models" / "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    AsrModels::load(folder, std::nullopt, Version::v3, Precision::int4, std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_EQ(AsrModels::loadFromCache(std::nullopt, Version::v3, std::nullopt).vocabulary().size(), 8192u);
}

TEST_F(AsrModelsHubTest, FusedVersionTakesItsCtcHeadLocallyOrFromTheCtcRepository) {
    const auto folder = cache(Version::tdtCtc110m, fusedRemote, setFiles(Version::tdtCtc110m));
    serve(ctcRemote, ctcFiles());
    auto models = AsrModels::load(folder, std::nullopt, Version::tdtCtc110m, Precision::int8, std::nullopt);
    EXPECT_EQ(models.encoder(), nullptr);
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    ASSERT_NE(models.ctcHead(), nullptr);
    EXPECT_EQ(logged("[Beta] Loaded CTC head model from HF repo"), 1u);
    EXPECT_TRUE(fs::exists(this->models() / "parakeet-ctc-110m-coreml" / "CtcHead.mlmodelc"));

    // A head in the version's own folder is tried first, so the request count for the CTC
    // repository must not move during the next load.
    passThrough("CtcHead", folder);
    const auto ctcRequests = requestsFor(ctcRemote);
    models = AsrModels::load(folder, std::nullopt, Version::tdtCtc110m, Precision::int8, std::nullopt);
    ASSERT_NE(models.ctcHead(), nullptr);
    EXPECT_EQ(logged("[Beta] Loaded CTC head model from local directory"), 1u);
    EXPECT_EQ(requestsFor(ctcRemote), ctcRequests);

    // A head that cannot be opened is passed over for the repository's.
    fs::remove(folder / "CtcHead.mlmodelc" / "model.pt");
    models = AsrModels::load(folder, std::nullopt, Version::tdtCtc110m, Precision::int8, std::nullopt);
    EXPECT_NE(models.ctcHead(), nullptr);
    // The bundle folder is still there without its model file, so the head is found and fails only
    // on opening, which gives this message.
    EXPECT_EQ(logged("CTC head model found but failed to load: " + (folder / "CtcHead.mlmodelc").string()), 1u);
}

TEST_F(AsrModelsHubTest, FusedVersionLoadsWithoutAHeadOfflineButNotWhenCancelled) {
    const auto folder = cache(Version::tdtCtc110m, fusedRemote, setFiles(Version::tdtCtc110m));
    // This is a static switch, not a setting of one load. It has to be off again before the
    // cancellation below, or no request would reach the hub.
    HFClient::setOfflineMode(true);
    const auto models = AsrModels::load(folder, std::nullopt, Version::tdtCtc110m, Precision::int8, std::nullopt);
    EXPECT_EQ(models.ctcHead(), nullptr);
    EXPECT_EQ(logged("CTC head model not available: "), 1u);
    HFClient::setOfflineMode(false);

    std::stop_source stop;
    // Cancels from inside the request, so the stop arrives while the head is being fetched. The
    // hold delays the 404, which could otherwise end the fetch as an ordinary missing head before
    // the cancellation is noticed.
    hub_.serveEverythingElse([&](const httplib::Request&, httplib::Response& response) {
        stop.request_stop();
        hub_.hold(10s);
        response.status = 404;
    });
    auto pending = std::async(std::launch::async, [&] {
        return AsrModels::load(folder, std::nullopt, Version::tdtCtc110m, Precision::int8, std::nullopt, {}, stop.get_token());
    });
    try {
        pending.get();
        // By default FAIL records the failure and returns from the test without throwing, so the
        // handler below sees only what the load threw.
        FAIL() << "the cancelled load reported success";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_GT(requestsFor(ctcRemote), 0u);
    // The one message is from the offline load; a cancelled load must not be reported as a missing
    // head.
    EXPECT_EQ(logged("CTC head model not available: "), 1u);
}

// A bundle missing from the hub surfaces as a DownloadError, a missing vocabulary as an
// AsrModelsError that carries the path where the file was expected.
TEST_F(AsrModelsHubTest, HubAndVocabularyErrorsPassThrough) {
    serve(v2Remote, without(setFiles(Version::v2), "JointDecision.mlmodelc"));
    try {
        AsrModels::load(models() / "x", std::nullopt, Version::v2, Precision::int8, std::nullopt);
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelNotFound);
    }

    const auto folder = AsrModels::repoPath(models() / "x", Version::v2);
    serve(v2Remote, without(setFiles(Version::v2), "parakeet_vocab.json"));
    // Makes the second load start from nothing, whatever the first one left behind.
    fs::remove_all(folder);
    try {
        AsrModels::load(models() / "x", std::nullopt, Version::v2, Precision::int8, std::nullopt);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(error.location(), folder / "parakeet_vocab.json");
    }
}

TEST_F(AsrModelsHubTest, DownloadLeavesACompleteFolderAloneUnlessForced) {
    const auto folder = cache(Version::v3, v3Remote, setFiles(Version::v3));
    const auto requests = hub_.requests().size();
    EXPECT_EQ(AsrModels::download(folder, false, Version::v3, Precision::int8), folder);
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("ASR models already present at: " + folder.string()), 1u);

    // A stray file tells a real removal from a mere refill: it vanishes only if the folder is
    // cleared before the download.
    ModelHubTest::writeFile(folder / "leftover.txt", "x");
    EXPECT_EQ(AsrModels::download(folder, true, Version::v3, Precision::int8), folder);
    EXPECT_FALSE(fs::exists(folder / "leftover.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(folder, Version::v3, Precision::int8));
    for (const auto* bundle : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}) {
        // One request came from filling the cache and one from the forced download; the unforced
        // call in between made none.
        EXPECT_EQ(hub_.requestsFor("/" + v3Remote + "/resolve/main/" + bundle + "/coremldata.bin").size(), 2u) << bundle;
    }
    EXPECT_EQ(logged("Successfully downloaded ASR models"), 2u);
}

TEST_F(AsrModelsHubTest, ForcedDownloadRemovesOnlyTheVersionsFolder) {
    const auto other = models() / "parakeet-tdt-0.6b-v2";
    ModelHubTest::writeFile(other / "parakeet_vocab.json", "[]");
    serve(v3Remote, setFiles(Version::v3));
    // The given folder bears the v2 name while v3 is asked for. The forced removal must keep to
    // the v3 folder beside it, and the returned path is still the one passed in.
    EXPECT_EQ(AsrModels::download(other, true, Version::v3, Precision::int8), other);
    EXPECT_TRUE(fs::exists(other / "parakeet_vocab.json"));
    EXPECT_TRUE(AsrModels::modelsExist(models() / "parakeet-tdt-0.6b-v3", Version::v3, Precision::int8));
}

TEST_F(AsrModelsHubTest, FusedDownloadOpensThreeBundlesAndNeverTheCtcRepository) {
    serve(fusedRemote, setFiles(Version::tdtCtc110m));
    serve(ctcRemote, ctcFiles());
    const auto folder = AsrModels::download(std::nullopt, false, Version::tdtCtc110m, Precision::int8);
    EXPECT_EQ(folder, AsrModels::defaultCacheDirectory(Version::tdtCtc110m));
    EXPECT_EQ(logged("Compiled model "), 3u);
    EXPECT_EQ(logged("Compiled model Encoder.mlmodelc"), 0u);
    EXPECT_EQ(requestsFor(ctcRemote), 0u);
    EXPECT_EQ(logged("Successfully downloaded ASR models"), 1u);

    // The download step finds the folder complete and leaves it alone; the head arrives only in
    // the load step, from the CTC repository.
    const auto models = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, Version::tdtCtc110m, Precision::int8,
                                                   std::nullopt);
    EXPECT_EQ(logged("ASR models already present at: " + folder.string()), 1u);
    EXPECT_NE(models.ctcHead(), nullptr);
}

TEST_F(AsrModelsHubTest, FetchesAMissingVocabularyFromTheModelsRevision) {
    ModelRegistry::setRevisionOverrides({{v3Remote, "pinned"}});
    serve(v3Remote, without(setFiles(Version::v3), "parakeet_vocab.json"), "pinned");
    // The repository is served without the vocabulary, but the file's direct path answers under
    // the pinned revision. The 4,200,000 bytes are logged in whole units of 1024: 4101.56 becomes
    // 4101 KB.
    hub_.serveFile("/" + v3Remote + "/resolve/pinned/parakeet_vocab.json", {.generatedSize = 4'200'000});
    const auto folder = AsrModels::download(std::nullopt, false, Version::v3, Precision::int8);
    EXPECT_EQ(fs::file_size(folder / "parakeet_vocab.json"), 4'200'000u);
    EXPECT_EQ(logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly"), 1u);
    EXPECT_EQ(logged("Downloaded vocabulary parakeet_vocab.json (4101 KB)"), 1u);
    EXPECT_TRUE(hub_.requestsFor("/" + v3Remote + "/resolve/main/parakeet_vocab.json").empty());

    const auto requests = hub_.requests().size();
    // With the file in place, a further call returns without a request or another message.
    AsrModels::ensureVocabularyDownloaded(Version::v3, Precision::int8, folder);
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("missing after model download"), 1u);
}

TEST_F(AsrModelsHubTest, ValidationOpensEveryBundleOnTheCpu) {
    EXPECT_FALSE(AsrModels::isModelValid(Version::tdtCtc110m, Precision::int8));
    EXPECT_EQ(logged("Model validation failed: model files not found"), 1u);

    const auto folder = AsrModels::defaultCacheDirectory(Version::tdtCtc110m);
    CodedParakeet(CodedParakeetVersion::tdtCtc110m()).write(folder);
    EXPECT_TRUE(AsrModels::isModelValid(Version::tdtCtc110m, Precision::int8));
    // The Decoder bundle still exists without this file, so the failure comes from opening it and
    // names the bundle, unlike the first call, where no files were found at all.
    fs::remove(folder / "Decoder.mlmodelc" / "model.pt");
    EXPECT_FALSE(AsrModels::isModelValid(Version::tdtCtc110m, Precision::int8));
    EXPECT_EQ(logged("Model validation failed: Decoder - "), 1u);
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace sonavox
