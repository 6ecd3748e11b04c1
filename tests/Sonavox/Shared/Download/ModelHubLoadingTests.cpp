/*
 * Checks how ModelHub::loadModels and ModelHub::loadWithRecovery choose between using the cache,
 * downloading, resuming, purging and giving up. A test seeds the folder under models(), publishes
 * files on a local hub where it needs them, runs a load, and then compares the requests the hub
 * saw, the messages in log_ and the files left on disk. The recurring rule is that an ordinary
 * load failure earns one purge and one fresh download, while cancellation, transient network
 * errors, offline mode and an unsupported model format leave the cache alone. Offline mode is
 * switched through a static call on HFClient, so its order relative to the loads matters within a
 * test.
 */
#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelError;
using testsupport::fileRequests;
using testsupport::RepositoryFile;

// The name used in hub request paths. The local cache folder has a different name, "fsmn-vad", so
// the two can't be swapped in expectations.
const std::string remote = "Velarim/fsmn-vad-coreml";
// Kept in alphabetical order because tests compare this list directly with the sorted names in
// DownloadError::missing().
const std::vector<std::string> bothModels{"FsmnVad.mlmodelc", "FsmnVadPreprocessor.mlmodelc"};
// Must stay below bothModels: globals in one source file are initialised in the order of their
// declaration, and this set copies from that vector.
const std::set<std::string> bothModelNames(bothModels.begin(), bothModels.end());

// The two compiled models of the FSMN repository as small pass-through models, built once.
const std::vector<RepositoryFile>& compiledModels() {
    // The lambda runs on the first call and its result is kept for the whole test process. The
    // temporary folder is a local of the lambda, so the files are carried on as paths and contents
    // in memory, not as references to the disk.
    static const auto files = [] {
        const testsupport::TemporaryDirectory folder;
        std::vector<RepositoryFile> all;
        for (const auto* name : {"FsmnVad", "FsmnVadPreprocessor"}) {
            const auto model = testsupport::FixtureModel(name)
                                   .input("x", testsupport::FixtureModel::DataType::float32, {1})
                                   .output("y", testsupport::FixtureModel::DataType::float32, {1})
                                   .source("def forward(self, x):\n    return x\n")
                                   .write(folder.path());
            // The second argument becomes the leading folder of the paths, giving entries such as
            // "FsmnVad.mlmodelc/model.pt". Both the hub routes and the cached copies are built
            // from these relative paths.
            const auto files = testsupport::folderFiles(model, std::string(name) + ".mlmodelc");
            all.insert(all.end(), files.begin(), files.end());
        }
        return all;
    }();
    return files;
}

// Fixture for loads of Repo::fsmnVad. Its helpers bind the cache root, the progress recorder and
// the sleeper, so a test states just the names or the load step that matter to it.
class ModelHubLoadingTest : public ModelHubTest {
protected:
    fs::path repository() const { return models() / "fsmn-vad"; }

    void serveModels(std::vector<RepositoryFile> extra = {}) {
        // auto drops the reference, so this is a copy. Appending the extra files therefore leaves
        // the shared static list unchanged for other tests.
        auto files = compiledModels();
        files.insert(files.end(), extra.begin(), extra.end());
        testsupport::serveRepository(hub_, remote, "main", files);
    }
    // Writes the same bytes that serveModels() publishes, so a cached file agrees in size and
    // content with its counterpart on the hub.
    void cacheModels() {
        for (const auto& file : compiledModels()) writeFile(repository() / file.path, file.content);
    }

    ModelHub::LoadedModels loadModels(const std::vector<std::string>& names) {
        return ModelHub::loadModels(Repo::fsmnVad, names, models(), MLComputeUnits::cpuOnly, std::nullopt,
                                    DownloadConfig::default_, recorder(), {}, sleeper_);
    }

    // The return type follows from the load callable, which lets tests return an int or a string
    // and see that the value passes through unchanged. The callable stands in for the real load
    // step, so a test can count its runs or make it throw.
    template <typename Load>
    auto loadWithRecovery(const std::set<std::string>& requiredFiles, Load&& load, Repo repo = Repo::fsmnVad) {
        return ModelHub::loadWithRecovery(repo, models(), requiredFiles, std::nullopt, DownloadConfig::default_,
                                          recorder(), std::forward<Load>(load), {}, sleeper_);
    }

    // Counts messages that contain the text anywhere, so a prefix is enough. A result of 0 shows
    // that a step such as the purge was not logged since the last clear.
    size_t logged(const std::string& text) const { return log_->messagesContaining(text).size(); }
};

// A complete cache must be enough on its own: nothing is published on the hub here, and the
// request list has to stay empty.
TEST_F(ModelHubLoadingTest, LoadsACurrentCacheWithoutAnyRequestAlsoOffline) {
    cacheModels();
    const auto loaded = loadModels(bothModels);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded.at("FsmnVad.mlmodelc"));
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(logged("Found fsmn-vad locally, no download needed"), 1u);
    EXPECT_EQ(logged("Compiled model FsmnVadPreprocessor.mlmodelc in "), 1u);
    // Downloading owns the first half of the bar and loading the second. With nothing to download
    // the first event already stands at 0.5 with 0 of 0 files. Two models then share the other
    // half: 0.5 before the first, 0.5 + 0.5 * 1/2 = 0.75 before the second, and 1.0 with an empty
    // name at the end.
    EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                         {0.5, DownloadPhase::compiling("FsmnVad.mlmodelc")},
                                                         {0.75, DownloadPhase::compiling("FsmnVadPreprocessor.mlmodelc")},
                                                         {1.0, DownloadPhase::compiling("")}}));

    // Offline mode must make no difference while the required models are all present, for either
    // entry point.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(loadModels({"FsmnVad.mlmodelc"}).size(), 1u);
    EXPECT_EQ(loadWithRecovery(bothModelNames, [] { return 7; }), 7);
}

TEST_F(ModelHubLoadingTest, DownloadsAnEmptyCacheAndLoadsExactlyTheNamedModels) {
    serveModels();
    const auto loaded = loadModels({"FsmnVad.mlmodelc"});
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded.contains("FsmnVad.mlmodelc"));
    // The model that was not asked for is on disk too: the names select what is loaded, while the
    // download covers the other model as well.
    EXPECT_TRUE(fs::exists(repository() / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(logged("Models not found in cache at " + repository().string()), 1u);
    EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

    // No names to load: the cache is still checked, nothing is loaded.
    progress_.clear();
    EXPECT_TRUE(loadModels({}).empty());
    // progress_ was emptied before this load, so the final event belongs to it. An empty list of
    // names still brings the bar to 1.0.
    EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

// Builds the state an interrupted transfer leaves behind: every file is in place except one, which
// has a partial file and a note of its version.
TEST_F(ModelHubLoadingTest, ResumesAnInterruptedDownloadInsteadOfLoadingIt) {
    serveModels();
    cacheModels();
    const auto program = repository() / "FsmnVad.mlmodelc" / "model.pt";
    const auto content = readFile(program);
    fs::remove(program);
    writeFile(program.string() + ".partial", content.substr(0, 100));
    // The etag is the quoted hash of the full content, naming the version that the first 100 bytes
    // came from. With both side files present the request asks for "bytes=100-", the part after
    // those bytes, instead of starting over.
    writeFile(program.string() + ".partial.etag", "\"" + std::to_string(std::hash<std::string>{}(content)) + "\"");

    EXPECT_EQ(loadModels(bothModels).size(), 2u);
    const auto requests = fileRequests(hub_);
    // An assertion, not an expectation, because the next line indexes the first request. One
    // request also shows that the files already complete were not fetched again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.value("Range"), "bytes=100-");
    // Comparing the whole file shows that the old 100 bytes and the newly fetched rest were joined
    // at the right place.
    EXPECT_EQ(readFile(program), content);
    EXPECT_EQ(logged("Deleting cache"), 0u);
}

// A failure in the download itself says nothing about the cached files being corrupt, so the error
// must come back as it is and the cache must survive, whether or not the failure counts as
// transient.
TEST_F(ModelHubLoadingTest, RethrowsAFailedDownloadWithoutPurgingTheCache) {
    struct Case {
        const char* label;
        std::function<void(testsupport::LocalHub&)> serveBrokenFile;
        DownloadError::Case expected;
        const char* logged;
    };
    const std::string brokenFile = "/" + remote + "/resolve/main/FsmnVad.mlmodelc/model.pt";
    // The two cases take different log paths. An HTML page in place of a model file becomes
    // invalidArtifact and is treated as transient, whereas a 404 becomes downloadFailed and is
    // logged as a plain first failure.
    const Case cases[] = {
        {"captive portal page",
         [&](testsupport::LocalHub& hub) {
             hub.serveFile(brokenFile, {.content = "<html>Sign in to the Wi-Fi</html>", .contentType = "text/html"});
         },
         DownloadError::Case::invalidArtifact,
         "Load failed with transient network error; preserving model cache for resume. "},
        {"not found",
         [&](testsupport::LocalHub& hub) {
             hub.route(brokenFile, [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
         },
         DownloadError::Case::downloadFailed, "First load failed: "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // A fresh hub for each case keeps the broken route and the request count of one case out
        // of the next. REGISTRY_URL has to be set again because the base URL belongs to the new
        // hub.
        testsupport::LocalHub hub;
        environment_.set("REGISTRY_URL", hub.baseURL());
        testsupport::serveRepository(hub, remote, "main", compiledModels());
        // Runs after the whole repository has been published, so that the broken answer takes the
        // place of the good one for this single file.
        testCase.serveBrokenFile(hub);
        fs::remove_all(repository());
        // Seeds one finished file and one partial file after clearing the folder. Neither makes
        // the cache complete, so a download starts, and both must still be there after it fails.
        writeFile(repository() / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin", "{}");
        writeFile(repository() / "FsmnVad.mlmodelc" / "weights" / "weight.bin.partial", "half");
        log_->clear();

        try {
            loadModels(bothModels);
            ADD_FAILURE() << "loaded";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.errorCase(), testCase.expected);
        }
        EXPECT_TRUE(fs::exists(repository() / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin"));
        EXPECT_TRUE(fs::exists(repository() / "FsmnVad.mlmodelc" / "weights" / "weight.bin.partial"));
        EXPECT_EQ(logged(testCase.logged), 1u);
        EXPECT_EQ(logged("Deleting cache"), 0u);
        // The file listing was fetched once. A second download round or a size diagnosis would
        // have asked for it again.
        EXPECT_EQ(hub.requestsFor("/api/models/" + remote + "/tree/main").size(), 1u);
    }
}

// Covers three failures that happen before any model is loaded: an unusable folder, a cancelled
// download and offline mode with an incomplete cache.
TEST_F(ModelHubLoadingTest, ClassifiesAFirstAttemptThatFailsBeforeLoading) {
    // The models root cannot be created.
    const fs::path unwritable = "/proc/sonavox-models";
    // On Linux, /proc accepts no new folders, so creating the models root fails with a filesystem
    // error before any file can be fetched.
    EXPECT_THROW(ModelHub::loadModels(Repo::fsmnVad, bothModels, unwritable, MLComputeUnits::cpuOnly, std::nullopt,
                                      DownloadConfig::default_, recorder(), {}, sleeper_),
                 fs::filesystem_error);
    EXPECT_EQ(logged("First load failed: "), 1u);
    EXPECT_EQ(logged("Deleting cache"), 0u);

    // A cancelled download, and offline mode with nothing cached, keep what was there.
    serveModels();
    writeFile(repository() / "FsmnVad.mlmodelc" / "model.pt.partial", "half");
    std::stop_source cancelled;
    // The stop is requested before the call, which makes the outcome independent of timing. It
    // surfaces as a URLError and is still logged as a cancellation.
    cancelled.request_stop();
    EXPECT_THROW(ModelHub::loadModels(Repo::fsmnVad, bothModels, models(), MLComputeUnits::cpuOnly, std::nullopt,
                                      DownloadConfig::default_, recorder(), cancelled.get_token(), sleeper_),
                 platform::network::URLError);
    EXPECT_EQ(logged("Load cancelled; preserving model cache. "), 1u);
    HFClient::setOfflineMode(true);
    EXPECT_THROW(loadModels(bothModels), DownloadError);
    EXPECT_EQ(logged("Offline mode: load failed and re-download blocked. "), 1u);
    // The log is not cleared anywhere in this test, so this zero covers all three failed loads.
    EXPECT_EQ(logged("Deleting cache"), 0u);
    EXPECT_TRUE(fs::exists(repository() / "FsmnVad.mlmodelc" / "model.pt.partial"));
}

// A model in a format this platform can't run would fail again after a fresh download, so the
// cache must be kept and the hub left alone.
TEST_F(ModelHubLoadingTest, KeepsAModelThisPlatformCannotRun) {
    writeFile(repository() / "FsmnVad.mlmodelc" / "coremldata.bin", "{}");
    // With coremldata.bin and model.mil the folder passes the cache check, so no download starts.
    // The failure comes later, when the model is loaded and its format is found to be unsupported.
    writeFile(repository() / "FsmnVad.mlmodelc" / "model.mil", "program(1.0)");
    writeFile(repository() / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin", "{}");
    writeFile(repository() / "FsmnVadPreprocessor.mlmodelc" / "model.mil", "program(1.0)");
    try {
        loadModels(bothModels);
        FAIL() << "loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::unsupportedModelFormat);
    }
    EXPECT_TRUE(fs::exists(repository() / "FsmnVad.mlmodelc" / "model.mil"));
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(logged("Deleting cache"), 0u);
    EXPECT_EQ(logged("Load failed because this platform cannot run the model format; preserving model cache. "), 1u);

    // The same rule through loadWithRecovery, with the real MLModel error raised inside the load
    // step. The step must run once, because a second run would mean that a recovery was attempted.
    int loads = 0;
    EXPECT_THROW(loadWithRecovery(bothModelNames,
                                  [&]() -> int {
                                      ++loads;
                                      return platform::coreml::MLModel::load(repository() / "FsmnVad.mlmodelc") ? 1 : 0;
                                  }),
                 MLModelError);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(hub_.requests().empty());
}

// Follows the full recovery path to its end: download, failed load, purge, second download, second
// failed load, and then the size diagnosis.
TEST_F(ModelHubLoadingTest, PurgesAndDownloadsAgainWhenAModelFolderIsDamaged) {
    serveModels({{"config.json", "{\"frame\":10}"}});
    // A plain file under a compiled model's name fails the layout check twice.
    try {
        loadModels({"config.json"});
        FAIL() << "loaded";
    } catch (const platform::foundation::CocoaError& error) {
        EXPECT_STREQ(error.what(), "Model path is not a directory: config.json");
    }
    EXPECT_EQ(logged("First load failed: Model path is not a directory: config.json"), 1u);
    EXPECT_EQ(logged("Deleting cache and re-downloading\u2026"), 1u);
    EXPECT_EQ(logged("Successfully deleted corrupted cache at " + repository().string()), 1u);
    // Two fetches of the same file, one for each attempt, show that the purge really removed it
    // before the second load.
    EXPECT_EQ(hub_.requestsFor("/" + remote + "/resolve/main/config.json").size(), 2u);
    // The count is the published model files plus config.json. As their sizes all match the
    // listing, the diagnosis blames the environment and not the download.
    EXPECT_EQ(log_->messagesContaining("Load still failing"),
              std::vector<std::string>{"Load still failing but all " + std::to_string(compiledModels().size() + 1) +
                                       " required fsmn-vad files match their published HuggingFace sizes \u2014 the "
                                       "download is intact and re-downloading cannot fix this. The model likely "
                                       "cannot run on this hardware/OS (see issue #828); try a different precision "
                                       "or variant."});
}

// Covers a repository pinned to one commit. Cached files without a matching revision marker count
// as pending, even though the folders and files exist.
TEST_F(ModelHubLoadingTest, DownloadsAFolderOfAnotherRevisionAgain) {
    const std::string diarizer = "Velarim/speaker-diarization-coreml";
    const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    testsupport::serveRepository(hub_, diarizer, pinned,
                                 {{"pyannote_segmentation.mlmodelc/coremldata.bin", "s"},
                                  {"wespeaker_v2.mlmodelc/coremldata.bin", "w"}});
    const auto folder = models() / "speaker-diarization";
    // The content differs from the published "s" and "w", so reading the file later tells a kept
    // copy from a replaced one.
    writeFile(folder / "pyannote_segmentation.mlmodelc" / "coremldata.bin", "unmarked");
    writeFile(folder / "wespeaker_v2.mlmodelc" / "coremldata.bin", "unmarked");
    const std::set<std::string> required{"wespeaker_v2.mlmodelc", "pyannote_segmentation.mlmodelc"};

    // The load step reads the file at the moment it runs. Getting "w" shows that the replacement
    // was finished before the step was called.
    EXPECT_EQ(loadWithRecovery(required, [&] { return readFile(folder / "wespeaker_v2.mlmodelc/coremldata.bin"); },
                               Repo::diarizer),
              "w");
    // The download leaves a marker with the commit and a newline, which is what lets a later load
    // recognise the folder as current.
    EXPECT_EQ(readFile(folder / ".sonavox-revision"), pinned + "\n");
    EXPECT_EQ(logged("Models missing or incomplete in cache at " + folder.string() +
                     ": [\"pyannote_segmentation.mlmodelc\", \"wespeaker_v2.mlmodelc\"]"),
              1u);
    // Nothing required: nothing is pending, whatever the folder holds.
    fs::remove(folder / ".sonavox-revision");
    // The hub has already answered requests in the first half of the test, so the check compares
    // with this count instead of with zero.
    const auto requestsBefore = hub_.requests().size();
    EXPECT_EQ(loadWithRecovery({}, [] { return 1; }, Repo::diarizer), 1);
    EXPECT_EQ(hub_.requests().size(), requestsBefore);
}

// One model is absent and the other has a leftover partial file, so both count as pending. Offline
// there is no way to complete them, and the load must fail before its step runs.
TEST_F(ModelHubLoadingTest, FailsOfflineWithTheSortedPendingNamesAndKeepsTheCache) {
    writeFile(repository() / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin", "{}");
    writeFile(repository() / "FsmnVadPreprocessor.mlmodelc" / "model.pt.partial", "half");
    HFClient::setOfflineMode(true);
    int loads = 0;
    try {
        loadWithRecovery(bothModelNames, [&] { return ++loads; });
        FAIL() << "loaded";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelMissing);
        EXPECT_EQ(error.repo(), "fsmn-vad");
        EXPECT_EQ(error.missing(), bothModels);
    }
    EXPECT_EQ(loads, 0);
    // loadWithRecovery writes "missing or incomplete" and loadModels below writes "missing".
    // Neither text contains the other, so the two counts stay separate within one log.
    EXPECT_EQ(logged("Offline mode: required models missing or incomplete at " + repository().string() +
                     ": [\"FsmnVad.mlmodelc\", \"FsmnVadPreprocessor.mlmodelc\"]"),
              1u);
    EXPECT_TRUE(fs::exists(repository() / "FsmnVadPreprocessor.mlmodelc" / "model.pt.partial"));
    EXPECT_EQ(logged("Load still failing"), 0u);

    EXPECT_THROW(loadModels(bothModels), DownloadError);
    EXPECT_EQ(logged("Offline mode: required models missing at " + repository().string() +
                     ": [\"FsmnVad.mlmodelc\", \"FsmnVadPreprocessor.mlmodelc\"]"),
              1u);
    EXPECT_TRUE(hub_.requests().empty());
}

// The cache is complete at the start, so the first attempt needs no download. Its failure triggers
// the purge, and the second attempt works on freshly fetched files.
TEST_F(ModelHubLoadingTest, RecoversFromOneFailedLoad) {
    serveModels();
    cacheModels();
    // A file unknown to the hub can't come back with the download, so its absence afterwards shows
    // that the whole folder was deleted, not just the model files.
    writeFile(repository() / "leftover.bin", "from an older download");
    int loads = 0;
    const auto result = loadWithRecovery(bothModelNames, [&]() -> std::string {
        if (++loads == 1) throw std::runtime_error("corrupt weights");
        return "loaded";
    });
    EXPECT_EQ(result, "loaded");
    EXPECT_EQ(loads, 2);
    EXPECT_FALSE(fs::exists(repository() / "leftover.bin"));
    // As many requests as published files: none for the first attempt, and one full download for
    // the second.
    EXPECT_EQ(fileRequests(hub_).size(), compiledModels().size());
    EXPECT_EQ(logged("First load failed: corrupt weights"), 1u);
    EXPECT_EQ(logged("Load still failing"), 0u);
}

// When both attempts fail, the caller must get the second error, and the size diagnosis must
// appear once.
TEST_F(ModelHubLoadingTest, DiagnosesTwoFailedLoadsOnceAndReportsTheSecondError) {
    serveModels();
    const auto program = repository() / "FsmnVadPreprocessor.mlmodelc" / "model.pt";
    int loads = 0;
    try {
        loadWithRecovery(bothModelNames, [&]() -> int {
            // Cuts the file during the second load, after the last download. Done in the first
            // load, the purge would remove the damage and the diagnosis would find nothing.
            if (++loads == 2) fs::resize_file(program, 10);
            throw std::runtime_error("load " + std::to_string(loads) + " failed");
        });
        FAIL() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "load 2 failed");
    }
    EXPECT_EQ(loads, 2);
    // Looks up the published size for the expected "10/size bytes" text, so the check doesn't
    // depend on how large the generated fixture model is.
    const auto published = std::find_if(compiledModels().begin(), compiledModels().end(), [](const auto& file) {
        return file.path == "FsmnVadPreprocessor.mlmodelc/model.pt";
    });
    EXPECT_EQ(log_->messagesContaining("Load still failing"),
              std::vector<std::string>{
                  "Load still failing and 1 fsmn-vad file(s) are smaller than their published HuggingFace size "
                  "\u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: "
                  "FsmnVadPreprocessor.mlmodelc/model.pt (10/" +
                  std::to_string(published->content.size()) + " bytes)"});
}

// Here the load step itself fails, unlike the earlier tests where the download did. Neither error
// points to damaged files, so there must be no purge and no second run.
TEST_F(ModelHubLoadingTest, KeepsTheCacheWhenALoadIsCancelledOrMeetsATransientError) {
    struct Case {
        const char* label;
        std::exception_ptr failure;
        const char* message;
    };
    const Case cases[] = {
        {"cancelled", std::make_exception_ptr(platform::concurrency::CancellationError()),
         "Load cancelled; preserving model cache. "},
        {"timed out",
         std::make_exception_ptr(platform::network::URLError(platform::network::URLError::Code::timedOut)),
         "Load failed with transient network error; preserving model cache for resume. "},
    };
    // Written once for both cases. The second case relies on the first leaving the cache whole,
    // and the empty request list at the end confirms that nothing had to be fetched.
    cacheModels();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        log_->clear();
        int loads = 0;
        try {
            loadWithRecovery(bothModelNames, [&]() -> int {
                ++loads;
                std::rethrow_exception(testCase.failure);
            });
            ADD_FAILURE() << "loaded";
        } catch (...) {
            // The very failure reaches the caller.
            EXPECT_EQ(std::current_exception(), testCase.failure);
        }
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(logged(testCase.message), 1u);
        EXPECT_EQ(logged("Deleting cache"), 0u);
        EXPECT_TRUE(fs::exists(repository() / "FsmnVad.mlmodelc" / "model.pt"));
    }
    EXPECT_TRUE(hub_.requests().empty());
}

// The diagnosis is an aid to the log, so neither offline mode nor a failed listing may make it
// throw.
TEST_F(ModelHubLoadingTest, DiagnosisStaysQuietOfflineAndWarnsWhenTheListingFails) {
    HFClient::setOfflineMode(true);
    ModelHub::logLoadFailureSizeDiagnosis(Repo::fsmnVad, models(), bothModelNames);
    EXPECT_TRUE(log_->entries().empty());
    HFClient::setOfflineMode(false);
    // Offline mode is off again, so the diagnosis asks for the listing and gets status 500. It
    // turns that failure into one warning carrying the error's own German text.
    hub_.serveJSON("/api/models/" + remote + "/tree/main", "{}", 500);
    ModelHub::logLoadFailureSizeDiagnosis(Repo::fsmnVad, models(), bothModelNames, {}, sleeper_);
    EXPECT_EQ(log_->messagesContaining("Load-failure size diagnosis unavailable: "),
              std::vector<std::string>{"Load-failure size diagnosis unavailable: Failed to download file listing of " +
                                       remote + " (repo root): Der Vorgang konnte nicht abgeschlossen werden. (HTTP-Fehler "
                                                "500.)"});
}

}  // namespace
}  // namespace sonavox
