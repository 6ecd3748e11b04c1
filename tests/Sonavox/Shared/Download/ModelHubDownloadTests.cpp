/*
 * Runs whole-repository downloads against a local hub and checks the files on disk, the requests
 * the hub saw, the log lines and the progress reports. A test first serves a repository on hub_,
 * then calls ModelHub::download with models() as the target and reads those results. hub_, log_
 * and progress_ keep collecting during a test, so a second download adds to the earlier counts
 * unless they are cleared. Refusals are checked by the DownloadError they throw and by what was
 * left untouched. The last test needs no hub and asks the include rule directly which listed paths
 * it keeps.
 */
#include <gtest/gtest.h>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/ProcessRace.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::fileRequests;
using testsupport::RepositoryFile;
using testsupport::serveRepository;

const std::string fsmnRemote = "Velarim/fsmn-vad-coreml";

class ModelHubDownloadTest : public ModelHubTest {
protected:
    fs::path fsmnFolder() const { return models() / "fsmn-vad"; }

    // Mixes wanted and unwanted entries. Five files are to be kept: two in FsmnVad.mlmodelc, one
    // in FsmnVadPreprocessor.mlmodelc, config.json and the zero-byte empty.txt. Tests that count
    // files or requests depend on this list, so a new entry here can change their numbers.
    void serveFsmnRepository() {
        serveRepository(hub_, fsmnRemote, "main",
                        {{"README.md", "read me"},
                         {"Other.mlmodelc/coremldata.bin", "{}"},
                         {"FsmnVad.mlmodelc/coremldata.bin", "{}"},
                         {"FsmnVad.mlmodelc/weights/weight.bin", std::string(1000, 'w')},
                         {"notes/extra.json", "{}"},
                         {"empty.txt", ""},
                         {"config.json", "{\"a\":1}"},
                         {"FsmnVadPreprocessor.mlmodelc/coremldata.bin", "{}"}});
    }
};

TEST_F(ModelHubDownloadTest, FetchesWhatTheEngineNeedsOnceAndNothingOnTheSecondRun) {
    serveFsmnRepository();
    ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {}, DownloadConfig::default_, recorder(), std::nullopt,
                       {}, sleeper_);

    for (const auto* file : {"FsmnVad.mlmodelc/coremldata.bin", "FsmnVad.mlmodelc/weights/weight.bin",
                             "FsmnVadPreprocessor.mlmodelc/coremldata.bin", "config.json", "empty.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(fsmnFolder() / file)) << file;
    }
    for (const auto* skipped : {"README.md", "Other.mlmodelc", "notes"}) {
        EXPECT_FALSE(fs::exists(fsmnFolder() / skipped)) << skipped;
    }
    // An unwanted folder must not even be listed. Filtering its files after listing would leave
    // the same result on disk but cost a request per folder.
    EXPECT_TRUE(hub_.requestsFor("/api/models/" + fsmnRemote + "/tree/main/Other.mlmodelc").empty());
    EXPECT_TRUE(hub_.requestsFor("/api/models/" + fsmnRemote + "/tree/main/notes").empty());
    // Five files arrive through four requests, because the zero-byte empty.txt is created without
    // asking the hub for a body.
    EXPECT_EQ(fileRequests(hub_).size(), 4u);
    EXPECT_EQ(log_->messagesContaining("Found 5 files to download").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Downloaded 5/5 files").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Downloaded all required models for fsmn-vad").size(), 1u);

    const auto reports = progress();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // A whole-repository download ends at 0.5, not 1.0, so fetching takes up the first half of the
    // scale. A download of a single folder runs to 1.0 instead.
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(5, 5)}));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
        EXPECT_LE(reports[i].fractionCompleted, 0.5);
    }

    // Only the progress is cleared before the second run. The request count must therefore stay at
    // 4, while the completion message, logged once per run, rises to 2.
    progress_.clear();
    ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {}, DownloadConfig::default_, recorder());
    EXPECT_EQ(fileRequests(hub_).size(), 4u);
    // With the files already in place, the run stops after the listing report and gives no
    // downloading phase.
    EXPECT_EQ(progress(), std::vector<DownloadProgress>{(DownloadProgress{0.0, DownloadPhase::listing()})});
    EXPECT_EQ(log_->messagesContaining("Downloaded all required models for fsmn-vad").size(), 2u);
}

TEST_F(ModelHubDownloadTest, TakesASubFolderAndFindsRootFilesItLacks) {
    const std::string remote = "Velarim/parakeet-realtime-eou-120m-coreml";
    serveRepository(hub_, remote, "main",
                    {{"160ms/streaming_encoder.mlmodelc/coremldata.bin", "e"},
                     {"160ms/decoder.mlmodelc/coremldata.bin", "d"},
                     {"160ms/joint_decision.mlmodelc/coremldata.bin", "j"},
                     {"160ms/tokenizer.model", "t"},
                     {"160ms/notes.txt", "n"},
                     {"320ms/decoder.mlmodelc/coremldata.bin", "other"},
                     {"vocab.json", "{\"0\":\"a\"}"},
                     {"README.md", "r"}});
    ModelHub::download(Repo::parakeetEou160, models());

    const auto folder = models() / "parakeet-eou-streaming" / "160ms";
    // Both variants hold a decoder at the same inner path. The content "d" proves that it came
    // from 160ms, since the 320ms copy holds "other".
    EXPECT_EQ(readFile(folder / "decoder.mlmodelc" / "coremldata.bin"), "d");
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_TRUE(fs::exists(folder / "tokenizer.model"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    // The local folder already ends in 160ms, so that prefix has to be dropped from the remote
    // paths. Otherwise the files would land in 160ms/160ms.
    EXPECT_FALSE(fs::exists(folder / "160ms"));
    EXPECT_FALSE(fs::exists(models() / "parakeet-eou-streaming" / "320ms"));
    EXPECT_TRUE(hub_.requestsFor("/api/models/" + remote + "/tree/main/320ms").empty());
    // Looking for the missing root files must not list the root a second time.
    EXPECT_EQ(hub_.requestsFor("/api/models/" + remote + "/tree/main").size(), 1u);
}

TEST_F(ModelHubDownloadTest, RefusesToGoOnlineInOfflineMode) {
    HFClient::setOfflineMode(true);
    try {
        ModelHub::download(Repo::fsmnVad, models());
        FAIL() << "downloaded offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::networkDisabled);
        EXPECT_EQ(error.operation(), "download(fsmn-vad)");
    }
    // The offline check has to come before any preparation: neither the models folder nor a
    // request may exist after the refusal.
    EXPECT_FALSE(fs::exists(models()));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelHubDownloadTest, NamesTheFirstRequiredNameTheHubDoesNotHave) {
    serveFsmnRepository();
    try {
        // None of these names is on the hub. The one reported is first in byte order, not first as
        // given: 'B' (66) sorts before 'a' (97) and 'z' (122), so Beta.mlmodelc wins over
        // zeta.mlmodelc. The names also do not replace the repository's usual set, as the FsmnVad
        // files are still fetched.
        ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {"zeta.mlmodelc", "Beta.mlmodelc", "alpha.json"});
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelNotFound);
        EXPECT_EQ(error.path(), "Beta.mlmodelc");
    }
    // What was fetched stays.
    EXPECT_TRUE(fs::exists(fsmnFolder() / "FsmnVad.mlmodelc" / "weights" / "weight.bin"));
}

// A size of -1 makes the listing leave sizes out, so progress cannot be weighed by bytes and goes
// by finished files. One of two files gives 1/2 of the 0.5 share, or 0.25, and the second gives
// 0.5.
TEST_F(ModelHubDownloadTest, CountsFilesWhenTheListingGivesNoSizes) {
    serveRepository(hub_, fsmnRemote, "main",
                    {{"FsmnVad.mlmodelc/coremldata.bin", "{}", -1},
                     {"FsmnVadPreprocessor.mlmodelc/coremldata.bin", "{}", -1}});
    ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {}, DownloadConfig::default_, recorder());
    EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                         {0.25, DownloadPhase::downloading(1, 2)},
                                                         {0.5, DownloadPhase::downloading(2, 2)}}));
}

TEST_F(ModelHubDownloadTest, ResumesAnInterruptedFileAndCountsPresentBytes) {
    serveFsmnRepository();
    const auto weights = fsmnFolder() / "FsmnVad.mlmodelc" / "weights" / "weight.bin";
    writeFile(fsmnFolder() / "FsmnVad.mlmodelc" / "coremldata.bin", "{}");
    writeFile(weights.string() + ".partial", std::string(400, 'w'));
    // The tag is made from the full 1000-byte content, not from the 400 bytes on disk, because it
    // identifies the remote file that the partial belongs to. The quotes are part of an HTTP ETag
    // and must be stored too.
    writeFile(weights.string() + ".partial.etag",
              "\"" + std::to_string(std::hash<std::string>{}(std::string(1000, 'w'))) + "\"");
    ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {}, DownloadConfig::default_, recorder());

    EXPECT_EQ(readFile(weights), std::string(1000, 'w'));
    const auto requests = hub_.requestsFor("/" + fsmnRemote + "/resolve/main/FsmnVad.mlmodelc/weights/weight.bin");
    ASSERT_EQ(requests.size(), 1u);
    // Byte ranges count from zero: the 400 bytes on disk are 0 to 399, so the request continues at
    // 400.
    EXPECT_EQ(requests[0].headers.value("Range"), "bytes=400-");
    // The bytes of the bundle description found present count in the first report.
    const auto reports = progress();
    // Report 0 is the listing at 0.0, which makes report 1 the first that can include bytes
    // already present.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_GT(reports[1].fractionCompleted, 0.0);
}

TEST_F(ModelHubDownloadTest, FollowsARevisionOverrideAndRenewsAFolderOfAnotherRevision) {
    const std::string remote = "Velarim/speaker-diarization-coreml";
    // The repository is served under v2 alone, so a download that ignored the override would find
    // no files.
    ModelRegistry::setRevisionOverrides({{remote, "v2"}});
    serveRepository(hub_, remote, "v2",
                    {{"pyannote_segmentation.mlmodelc/coremldata.bin", "s"},
                     {"wespeaker_v2.mlmodelc/coremldata.bin", "w"}});
    const auto folder = models() / "speaker-diarization";
    // The marker names a revision other than v2, which makes the whole folder outdated. It is
    // emptied rather than merged, so stale.bin must go even though the new revision has no file of
    // that name.
    writeFile(folder / ".sonavox-revision", "df2625ac79a7ac6b65ad868fee6d80f320da4232\n");
    writeFile(folder / "stale.bin", "old");

    ModelHub::download(Repo::diarizer, models());
    EXPECT_EQ(readFile(folder / ".sonavox-revision"), "v2\n");
    EXPECT_FALSE(fs::exists(folder / "stale.bin"));
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc" / "coremldata.bin"), "w");
    EXPECT_EQ(fileRequests(hub_).size(), 2u);
}

TEST_F(ModelHubDownloadTest, AFolderThatCannotBePreparedIsTheHubsOwnError) {
    serveFsmnRepository();
    // A regular file at models() makes it impossible to create a folder below it. The caller must
    // get a DownloadError naming the repository's folder, not a bare filesystem exception.
    writeFile(models(), "a file where the models folder belongs");
    try {
        ModelHub::download(Repo::fsmnVad, models(), std::nullopt, {}, DownloadConfig::default_, {}, std::nullopt, {},
                           sleeper_);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::downloadFailed);
        EXPECT_EQ(error.path(), "fsmn-vad");
    }
}

TEST_F(ModelHubDownloadTest, TwoProcessesFetchThePinnedDiarizerSetIntoOneEmptyCache) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer stops a forked child of a threaded process when it starts a thread";
#endif
    std::vector<RepositoryFile> files;
    // Builds the served files from the names the download itself requires, so the set stays
    // complete if those names change. Each bundle gets a tiny file and one of 20,000 bytes.
    for (const auto& name : ModelNames::getRequiredModelNames(Repo::diarizer, std::nullopt)) {
        files.push_back({name + "/coremldata.bin", "{}"});
        files.push_back({name + "/weights/weight.bin", std::string(20'000, 'w')});
    }
    serveRepository(hub_, "Velarim/speaker-diarization-coreml", std::string(revision(Repo::diarizer)), files);
    const auto folder = models() / "speaker-diarization";
    // How the two processes overlap depends on timing, so the race is repeated. Each round starts
    // without a models folder, or the second round would find everything present and fetch
    // nothing.
    for (int round = 0; round < 25; ++round) {
        fs::remove_all(models());
        const auto succeeded = testsupport::raceInProcesses(2, [&](int) {
            ModelHub::download(Repo::diarizer, models(), std::nullopt, {}, DownloadConfig::default_, {}, std::nullopt,
                               {}, sleeper_);
            return true;
        });
        // Losing the race is no excuse for failing: both processes must return normally, and each
        // file must hold its exact content.
        EXPECT_EQ(succeeded, std::vector<bool>({true, true})) << "round " << round;
        for (const auto& file : files) EXPECT_EQ(readFile(folder / file.path), file.content) << "round " << round;
        // Stops at the first bad round, so that its messages are not buried under repeats from
        // later ones.
        if (HasFailure()) return;
    }
}

TEST_F(ModelHubDownloadTest, RefusesListedPathsThatLeaveTheRepositoryFolder) {
    hub_.serveJSON("/api/models/" + fsmnRemote + "/tree/main",
                   R"([{"type":"file","path":"../escape.json","size":2},{"type":"file","path":"/etc/x.json","size":2}])");
    // The escaping file is really on offer, so an empty list of file requests shows that the
    // listed path itself was refused.
    hub_.serveFile("/" + fsmnRemote + "/resolve/main/../escape.json", {.content = "{}"});
    try {
        ModelHub::download(Repo::fsmnVad, models());
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidResponse);
    }
    EXPECT_FALSE(fs::exists(models() / "escape.json"));
    EXPECT_TRUE(fileRequests(hub_).empty());
}

TEST(ModelHubIncludeRuleTest, DescendsOnlyIntoRequiredBundlesAndKeepsMetadata) {
    struct Case {
        const char* path;
        bool isDirectory;
        bool kept;
    };
    // Required names come with a trailing slash, files included. v3 is kept because it leads to
    // v3/B.mlmodelc, while docs leads to nothing required. notes.txt and config.json are kept
    // without being required, but README.md is not.
    const auto withoutSubPath = ModelHub::repoIncludeRule(std::nullopt, {"A.mlmodelc/", "vocab.txt/", "v3/B.mlmodelc/"});
    const Case rootCases[] = {
        {"A.mlmodelc", true, true},          {"A.mlmodelc/weights", true, true}, {"C.mlmodelc", true, false},
        {"v3", true, true},                  {"docs", true, false},              {"A.mlmodelc/model.mil", false, true},
        {"vocab.txt", false, true},          {"config.json", false, true},       {"notes.txt", false, true},
        {"README.md", false, false},         {"C.mlmodelc/x.bin", false, false},
    };
    for (const auto& testCase : rootCases) {
        EXPECT_EQ(withoutSubPath(testCase.path, testCase.isDirectory), testCase.kept) << testCase.path;
    }

    // With a sub path, everything outside 160ms is refused, even the root config.json. Inside it,
    // a plain folder such as 160ms/docs is entered, but a bundle that is not required, such as
    // 160ms/C.mlmodelc, is not.
    const auto withSubPath = ModelHub::repoIncludeRule("160ms", {"160ms/A.mlmodelc/", "160ms/vocab.txt/"});
    const Case subCases[] = {
        {"160ms", true, true},
        {"160ms/A.mlmodelc", true, true},
        {"160ms/C.mlmodelc", true, false},
        {"160ms/A.mlmodelc/weights", true, true},
        {"160ms/docs", true, true},
        {"320ms", true, false},
        {"160ms/A.mlmodelc/weights/weight.bin", false, true},
        {"160ms/C.mlmodelc/weight.bin", false, false},
        {"160ms/tokenizer.model", false, true},
        {"160ms/config.json", false, true},
        {"160ms/vocab.txt", false, false},
        {"320ms/config.json", false, false},
        {"config.json", false, false},
    };
    for (const auto& testCase : subCases) {
        EXPECT_EQ(withSubPath(testCase.path, testCase.isDirectory), testCase.kept) << testCase.path;
    }

    // An empty list of required names means no filter below the sub path, so even README.md is
    // kept. The sub path itself still applies.
    const auto everything = ModelHub::repoIncludeRule("160ms", {});
    EXPECT_TRUE(everything("160ms/C.mlmodelc", true));
    EXPECT_TRUE(everything("160ms/README.md", false));
    EXPECT_FALSE(everything("320ms/C.mlmodelc", true));
}

}  // namespace
}  // namespace sonavox
