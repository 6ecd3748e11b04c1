/*
 * Runs the offline diarizer manager from model loading to finished segments, using scripted models
 * and synthetic speakers whose true turns are known. Tests on the fixture fetch models from a
 * local hub and read the log and request counts to see when the manager loads, skips, downloads
 * again or leaves the cache alone. The others hand in ready models through initialize(), which
 * must come before processing if nothing is to be downloaded. Two of them watch how the
 * segmentation and embedding sides stop each other on failure or cancellation. The accuracy tests
 * compare the result with the reference turns through the diarization error rate.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/DiarizationHypothesis.hpp"
#include "tests/support/SpokenConversation.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedDiarizerCode;
using testsupport::CodedSpeakers;
using testsupport::hypothesis;
using testsupport::FixtureModel;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Builds a complete model set without the hub. The code picks the segmentation and filter bank
// variants and must be the same for both, as the two read the same audio; the embedding and PLDA
// models do not depend on it. The folder is a local, so the models have to work once this function
// has returned.
OfflineDiarizerModels localModels(CodedDiarizerCode code = CodedDiarizerCode::tones) {
    const testsupport::TemporaryDirectory folder;
    OfflineDiarizerModels models;
    models.segmentationModel = testsupport::codedOfflineSegmentationModel(code).load(folder.path());
    models.fbankModel = testsupport::codedFbankModel(code).load(folder.path());
    models.embeddingModel = testsupport::codedOfflineEmbeddingModel().load(folder.path());
    models.pldaRhoModel = testsupport::codedPldaRhoModel().load(folder.path());
    models.pldaPsi = testsupport::codedPldaPsi();
    return models;
}

// A minute of three coded speakers, one turn crossing into another.
CodedSpeakers minuteOfThree() {
    // Speaker 1 talks until 30 s and speaker 2 starts at 29.4 s, which gives 0.6 s of overlap. The
    // 60 s length matters as well: at the default 2 s step it makes the 30 windows expected below.
    return CodedSpeakers().turn(0, 0, 12).turn(1, 12.5, 30).turn(2, 29.4, 45).turn(0, 45.5, 60).length(60);
}

// Adds to the hub fixture a served model repository, a way to spoil one of its files, and lookups
// in the captured log.
class OfflineDiarizerManagerTest : public ModelHubTest {
protected:
    void serve() {
        // Served under the revision the code asks for; psiPath() is built from the same two parts
        // and has to stay in step.
        testsupport::serveRepository(hub_, remotePath, std::string(revision(Repo::diarizer)),
                                     testsupport::codedOfflineDiarizerRepository());
    }
    std::string psiPath() const {
        return "/" + remotePath + "/resolve/" + std::string(revision(Repo::diarizer)) + "/plda-parameters.json";
    }
    // Serves a parameter file that does not parse for the first `broken` requests.
    void breakParameterFile(int broken) {
        // Called after serve(), whose good parameter file it replaces on the same path.
        const auto good = testsupport::pldaParametersJSON(testsupport::codedPldaPsi());
        // The counter sits behind a shared pointer because the handler is copied when it is stored
        // and an atomic cannot be copied; all copies then count together. It is atomic since the
        // server may answer on several threads.
        hub_.route(psiPath(), [good, broken, served = std::make_shared<std::atomic<int>>(0)](
                                  const httplib::Request&, httplib::Response& response) {
            auto body = good;
            // fetch_add returns the count before the increment, so broken = 1 spoils only the
            // first answer. Overwriting one character breaks the JSON but keeps the length, so a
            // size check cannot notice.
            if (served->fetch_add(1) < broken) body[0] = 'x';
            // Computed after the spoiling, so that the broken and the good body carry different
            // tags and one cannot pass for a cached copy of the other.
            response.set_header("ETag", "\"" + std::to_string(std::hash<std::string>{}(body)) + "\"");
            response.set_content(body, "application/octet-stream");
        });
    }
    // Messages of exactly this category, in the order they were logged; callers rely on that order
    // when they take the last one.
    std::vector<std::string> messages(const std::string& category) const {
        std::vector<std::string> result;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category) result.push_back(entry.message);
        }
        return result;
    }
    // Matches the start only, since many of these messages end in a duration or a path that varies
    // between runs.
    bool logged(const std::string& category, const std::string& prefix) const {
        for (const auto& message : messages(category)) {
            if (message.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    const std::string remotePath = "Velarim/speaker-diarization-coreml";
};

TEST_F(OfflineDiarizerManagerTest, ValidatesTheConfigurationBeforeAnythingElse) {
    serve();
    auto config = OfflineDiarizerConfig::default_();
    config.embedding.batchSize = 0;
    // Construction accepts the bad batch size; the error is due when work is asked for.
    OfflineDiarizerManager manager(config);
    // Both entry points must validate first. The second names a file that does not exist, so
    // reading the file before validating would show up as a different error.
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { manager.prepare(std::vector<float>(16000, 0.0f)); },
             [&] { manager.process(fs::path("/no/such/file.wav")); }}) {
        try {
            run();
            FAIL() << "ran with batch size 0";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidBatchSize);
            EXPECT_EQ(error.text(), "embeddingBatchSize must be > 0");
        }
    }
    // The hub was ready to serve, so an empty request list shows that validation also comes before
    // the model download.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(OfflineDiarizerManagerTest, LoadsOnFirstUseSkipsALoadedSetAndReloadsWhenForced) {
    serve();
    OfflineDiarizerManager manager;
    const auto speakers = minuteOfThree();
    Progress progress;
    // Starts true and is cleared if a progress call arrives on the calling thread.
    std::atomic<bool> otherThread = true;
    const auto caller = std::this_thread::get_id();
    // Appends without a lock, so it relies on the progress calls coming one at a time; the list is
    // read only after prepare() has returned.
    const auto prepared = manager.prepare(speakers.samples(), [&](std::int64_t done, std::int64_t expected) {
        progress.emplace_back(done, expected);
        if (std::this_thread::get_id() == caller) otherThread = false;
    });
    Progress expected;
    // Sixty seconds at a 2 s step is 30 windows, each reported once, in order and against the same
    // total.
    for (std::int64_t window = 1; window <= 30; ++window) expected.emplace_back(window, 30);
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(otherThread);
    EXPECT_EQ(prepared.segmentationChunkCount(), 30);
    // More embeddings than windows, because a window that holds two speakers yields one for each.
    EXPECT_GT(prepared.embeddingCount(), 30);
    EXPECT_GT(prepared.prepareWallSeconds, 0);
    EXPECT_TRUE(logged("OfflineDiarizer", "Segmentation model prewarmed in "));
    EXPECT_TRUE(logged("OfflineDiarizer", "Embedding stack prewarmed in "));
    EXPECT_TRUE(logged("OfflineDiarizer", "Segmentation completed in "));
    EXPECT_TRUE(logged("OfflineDiarizer", "Embedding extraction produced " + std::to_string(prepared.embeddingCount()) +
                                              " vectors in "));
    const auto root = home_.dataHome() / "Sonavox" / "Models";
    EXPECT_TRUE(logged("OfflineDiarizer", "Offline diarizer models loaded from " + root.string()));

    // Baseline for the next two steps: a skipped load must add nothing, a forced one must fetch
    // the same number again.
    const auto requests = testsupport::fileRequests(hub_).size();
    manager.prepareModels();
    EXPECT_EQ(messages("OfflineDiarizer").back(), "Offline diarizer models already prepared; skipping load");
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), requests);

    // A forced reload starts from an empty folder: every file is fetched again.
    fs::create_directories(root / "speaker-diarization" / "stale");
    // The last argument forces the reload. The stray folder made above shows whether the old
    // contents were removed or just written over.
    manager.prepareModels(std::nullopt, std::nullopt, true);
    EXPECT_FALSE(fs::exists(root / "speaker-diarization" / "stale"));
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), 2 * requests);
    // The preparation was made with the models since replaced, and must still cluster into the
    // three speakers.
    EXPECT_EQ(manager.cluster(prepared).speakerDatabase->size(), 3u);
}

TEST_F(OfflineDiarizerManagerTest, DownloadsAgainWhenTheLoaderCannotRecover) {
    serve();
    // The first load gets the broken file and the fallback gets the good one, hence exactly two
    // requests for it below.
    breakParameterFile(1);
    OfflineDiarizerManager manager;
    manager.prepareModels(models());
    EXPECT_TRUE(logged("OfflineDiarizer", "Initial offline diarizer model load failed: "));
    EXPECT_TRUE(logged("OfflineDiarizer", "Attempting fallback download and compilation"));
    const auto lines = messages("OfflineDiarizer");
    const auto done = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Fallback download + compile completed in ", 0) == 0;
    });
    ASSERT_NE(done, lines.end());
    EXPECT_TRUE(done->ends_with("s at " + models().string())) << *done;
    EXPECT_EQ(hub_.requestsFor(psiPath()).size(), 2u);

    // Broken for good: the second load's error reaches the caller, and no models are installed.
    breakParameterFile(100);
    OfflineDiarizerManager failing;
    // A folder of its own, so that the good files fetched above cannot rescue this load.
    EXPECT_THROW(failing.prepareModels(folder_ / "other"), std::exception);
    EXPECT_TRUE(logged("OfflineDiarizer", "Fallback offline diarizer model load failed: "));
    // A failed load must leave the manager as if nothing had been loaded, not holding half a set.
    EXPECT_THROW(failing.cluster(PreparedDiarization()), OfflineDiarizationError);
}

TEST_F(OfflineDiarizerManagerTest, KeepsTheCacheWhenADownloadCannotMendTheFailure) {
    serve();
    // Fills the cache with a good set through a manager that is then thrown away, so the second
    // load has to start from disk.
    OfflineDiarizerManager().prepareModels(models());
    const auto repository = models() / "speaker-diarization";
    auto parameters = readFile(repository / "plda-parameters.json");
    parameters[0] = 'x';
    writeFile(repository / "plda-parameters.json", parameters);
    // Drops the messages of the good load, so the checks below see the failing one alone.
    log_->clear();

    // Offline, nothing deleted could be fetched again. The manager must therefore report the first
    // failure and skip the fallback, which would otherwise empty a cache whose other files are
    // intact.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(OfflineDiarizerManager().prepareModels(models()), std::exception);
    EXPECT_TRUE(logged("OfflineDiarizer", "Initial offline diarizer model load failed: "));
    EXPECT_FALSE(logged("OfflineDiarizer", "Attempting fallback download and compilation"));
    EXPECT_TRUE(fs::exists(repository / "Segmentation.mlmodelc"));
}

TEST(OfflineDiarizerManager, WarnsOnMacOS14AtEveryInitialization) {
    testsupport::CategoryLog log;
    OfflineDiarizerManager manager;
    // An empty set is enough, as only the log messages are examined.
    manager.initialize(OfflineDiarizerModels());
    {
        // Overrides the reported system version for this scope only. The first call logs one line
        // and the second two, with the warning ahead of the usual message, which makes three.
        const platform::foundation::ScopedOperatingSystemVersion fourteen({14, 7, 0});
        manager.initialize(OfflineDiarizerModels());
    }
    const auto lines = log.messages("OfflineDiarizer");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Offline diarizer models initialized");
    EXPECT_EQ(lines[1].rfind("macOS 14 has a known Apple BNNS bug", 0), 0u);
    EXPECT_EQ(lines[2], "Offline diarizer models initialized");
}

TEST(OfflineDiarizerManager, AnEmptyBufferHasNoSpeech) {
    OfflineDiarizerManager manager;
    manager.initialize(localModels());
    int calls = 0;
    try {
        manager.process(std::vector<float>{}, [&](std::int64_t, std::int64_t) { ++calls; });
        FAIL() << "diarized nothing";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
    // No window exists, so no progress may be reported before the error.
    EXPECT_EQ(calls, 0);
}

// The embedding side fails on its first window while the segmentation is between batches: the
// segmentation makes no further prediction and the embedding error is what the caller sees.
TEST(OfflineDiarizerManager, AnEmbeddingFailureStopsTheSegmentation) {
    using Type = FixtureModel::DataType;
    using Shape = std::vector<std::int64_t>;
    // Guards the flag and both counters, which the two sides use from different threads. All of
    // these are declared before the models and the manager, so they outlive the scripts that hold
    // references to them.
    std::mutex mutex;
    std::condition_variable changed;
    bool embeddingFailed = false;
    int segmentationPredictions = 0;
    int fbankCalls = 0;
    auto models = localModels();
    models.segmentationModel =
        FixtureModel("Segmentation")
            .rangedInput("audio", Type::float32, {1, 1, 160000}, {{1, 32}, {1, 1}, {160000, 160000}})
            .output("segments", Type::float32, {1, 589, 7})
            .scripted([&](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                // The waits below release this lock while they sleep; otherwise the filter bank
                // script could never take it to report its failure.
                std::unique_lock lock(mutex);
                // The warm-up, the first batch, then the second batch waits for the failure.
                const int prediction = ++segmentationPredictions;
                if (prediction == 3) {
                    // Returns at once if the failure has already happened. The 10 s limit turns a
                    // missing failure into a failed test rather than a hang.
                    changed.wait_for(lock, std::chrono::seconds(10), [&] { return embeddingFailed; });
                }
                // The third batch may start before the failure, thrown on the other thread, has
                // reached the manager: it gives the failure the time to get there.
                if (prediction == 4) changed.wait_for(lock, std::chrono::seconds(10), [] { return false; });
                const auto n = inputs.at("audio").multiArrayValue()->shape()[0];
                auto scores = std::make_shared<platform::coreml::MLMultiArray>(Shape{n, 589, 7}, Type::float32);
                // i runs over the frames of all windows in the batch, 32 * 589 = 18848 for a full
                // one, and each frame holds seven class scores, so i * 7 + 1 is class 1 of frame
                // i.
                for (std::int64_t i = 0; i < n * 589; ++i) scores->set(i * 7 + 1, 5.0f);  // slot 0 speaks
                FixtureModel::Features out;
                out.emplace("segments", platform::coreml::MLFeatureValue(scores));
                return out;
            });
    // Throws on every call, the warm-up included, but raises the flag only from the second call
    // on. The waiting segmentation batch is thus released by a failure during real work.
    models.fbankModel = FixtureModel("FBank")
                            .input("audio", Type::float32, {1, 1, 160000})
                            .output("fbank_features", Type::float32, {1, 589, 8})
                            .scripted([&](const FixtureModel::Features&, platform::coreml::MLState*) -> FixtureModel::Features {
                                std::lock_guard lock(mutex);
                                if (++fbankCalls > 1) {  // after the warm-up
                                    // Set under the mutex before notifying, so the waiting side
                                    // cannot check the flag, miss the change and then sleep
                                    // through the notification.
                                    embeddingFailed = true;
                                    changed.notify_all();
                                }
                                throw std::runtime_error("filter bank broke");
                            });
    OfflineDiarizerManager manager;
    manager.initialize(models);
    try {
        manager.prepare(std::vector<float>(260 * 16000, 0.0f));  // 130 windows: five batches
        FAIL() << "prepared without embeddings";
    } catch (const std::runtime_error& error) {
        // The text must arrive unwrapped, as the embedding side threw it, and not as a
        // cancellation reported by the segmentation it stopped.
        EXPECT_STREQ(error.what(), "filter bank broke");
    }
    // The warm-up and two of the five batches; at most the third starts before the stop is seen.
    EXPECT_LT(segmentationPredictions, 5);
}

TEST(OfflineDiarizerManager, CancellationStopsBothSides) {
    OfflineDiarizerManager manager;
    manager.initialize(localModels());
    std::stop_source stop;
    int calls = 0;
    // 65 windows in three batches of the segmentation; the stop ends it before the last.
    EXPECT_THROW(manager.process(std::vector<float>(130 * 16000, 0.0f),
                                 [&](std::int64_t, std::int64_t) {
                                     // Asks for the stop from inside a progress call, while both
                                     // sides are at work.
                                     if (++calls == 3) stop.request_stop();
                                 },
                                 stop.get_token()),
                 platform::concurrency::CancellationError);
    // At 2 s a step the 65 windows split into batches of 32, 32 and 1. Progress may run on to the
    // end of the batch in hand but not into the next.
    EXPECT_LE(calls, 32);
}

TEST_F(OfflineDiarizerManagerTest, DiarizesAFileThroughATemporaryCopyAndRemovesIt) {
    const auto speakers = minuteOfThree();
    // Rendered at 44100 Hz and written below as two equal channels, so the manager has to convert
    // both rate and channel count before its 16000 Hz models can use the audio.
    const auto samples = speakers.samples(44100);
    const auto file = folder_ / "conversation.wav";
    testsupport::writeAudioFile(file, testsupport::interleave({samples, samples}), 2, 44100,
                                testsupport::AudioFileType::wavFloat);
    OfflineDiarizerManager manager;
    manager.initialize(localModels());
    const auto result = manager.process(file);
    const auto score = DiarizationDER::compute(speakers.reference(), hypothesis(result), 0.01, 0.25);
    EXPECT_LT(score.der, 0.01) << "confusion " << score.confusion << ", miss " << score.miss;
    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->audioLoadingSeconds(), 0);
    // The temporary directory belongs to this test, so anything left in it is the manager's copy.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));

    // Silence yields no embeddings: clustering finds no speech, and the copy is gone all the same.
    const auto silent = folder_ / "silence.wav";
    // Twelve seconds of two interleaved channels, hence the factor 2.
    testsupport::writeAudioFile(silent, std::vector<float>(2 * 44100 * 12, 0.0f), 2, 44100,
                                testsupport::AudioFileType::wav16);
    try {
        manager.process(silent);
        FAIL() << "found speech in silence";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
}

// Ten minutes of four coded speakers, overlapping at times (never more than three in a window).
CodedSpeakers tenMinutesOfFour() {
    CodedSpeakers speakers;
    const int order[] = {0, 1, 2, 3, 1, 0, 3, 2};
    for (int turn = 0; speakers.duration() < 595; ++turn) {
        // Turns last 6 to 10 s. Each fourth starts 1.5 s before the previous one ends, the others
        // after a 0.5 s pause. With this order the early starts fall at positions 3 and 7, so the
        // overlap is always between speakers 2 and 3.
        speakers.then(order[turn % 8], 6.0 + (turn % 5), turn % 4 == 3 ? -1.5 : 0.5);
    }
    return speakers.length(600);
}

// Overlapping speech is kept (no exclusive segments), so that both speakers of an overlap count.
TEST(OfflineDiarizerManager, DiarizesTenMinutesOfFourCodedSpeakers) {
    const auto speakers = tenMinutesOfFour();
    const auto samples = speakers.samples();
    auto overlapping = OfflineDiarizerConfig::default_();
    overlapping.postProcessing.exclusiveSegments = false;
    // The same audio with the speaker count left open and with it fixed at 4: both must come to
    // four speakers, so the open run shows that the clustering finds the number by itself.
    for (const auto& config : {overlapping, overlapping.withSpeakersExactly(4)}) {
        OfflineDiarizerManager manager(config);
        manager.initialize(localModels());
        const auto result = manager.process(samples);
        const auto score = DiarizationDER::compute(speakers.reference(), hypothesis(result), 0.01, 0.25);
        EXPECT_LE(score.der, 0.01) << "confusion " << score.confusion << ", miss " << score.miss << ", false alarm "
                                   << score.falseAlarm;
        EXPECT_EQ(result.speakerDatabase->size(), 4u);
    }
}

// Real speech through the pitch-band variants of the models: slots follow first appearance in each
// window, so the clustering alone links a voice across windows.
TEST(OfflineDiarizerManager, DiarizesASpokenConversation) {
    OfflineDiarizerManager manager;
    manager.initialize(localModels(CodedDiarizerCode::pitch));
    const auto rendered = testsupport::SpokenConversation::standard(3).render();
    const auto result = manager.process(rendered.samples);
    const auto score = DiarizationDER::compute(rendered.reference, hypothesis(result), 0.01, 0.25);
    // Kept in the test report and printed below even on success, so a slow drift towards the limit
    // can be noticed.
    RecordProperty("der", std::to_string(score.der));
    std::cout << "offline spoken conversation: DER " << score.der << " (confusion " << score.confusion << ", miss "
              << score.miss << ", false alarm " << score.falseAlarm << " of " << score.totalRefSpeech << " s)\n";
    // Looser than the 0.01 asked of the coded speakers, as real voices do not separate as sharply
    // as tones.
    EXPECT_LT(score.der, 0.10);
}

}  // namespace
}  // namespace sonavox
