/*
 * Checks how the model store and the resource downloader turn a repository folder into loaded
 * models, a configuration and voice files. Fixture models are either served by a fake hub, so that
 * a store has to download them, or written straight into the local cache, where any request would
 * be an error. A store is driven through loadIfNeeded(), its accessors and unload(). Files are
 * removed or damaged between those calls to show what is held in memory and what is read later.
 * Errors are compared by their full text or its beginning, and the log shows which path was taken.
 */
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = Supertonic3ResourceDownloader;
using platform::coreml::MLComputeUnits;
using Quantization = Supertonic3Quantization;
using E = Supertonic3VectorEstimator;

constexpr const char* remote = "Velarim/supertonic-3-coreml";
// Expected from accessors that need loaded models, both before loadIfNeeded() and after unload().
constexpr const char* notInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";

// The model returns its one-element input unchanged. That is enough here, because these tests load
// models and read their configuration but never run a prediction.
void writeModel(const fs::path& folder, const std::string& name) {
    testsupport::FixtureModel(name)
        .input("x", platform::coreml::MLMultiArrayDataType::float32, {1})
        .output("y", platform::coreml::MLMultiArrayDataType::float32, {1})
        .source("def forward(self, x):\n    return x + 0.0\n")
        .write(folder);
}

// Every file of the repository: the shared models, the three kinds of vector estimator, the
// configuration, the indexer, the ten voice styles and a read-me among them.
void writeRepository(const fs::path& folder, const std::string& config) {
    for (const char* name : {"TextEncoder", "DurationPredictor", "Vocoder", "VectorEstimator"}) writeModel(folder, name);
    for (const char* name : {"VectorEstimator_int8", "VectorEstimator_L128_int4", "VectorEstimator_L256_int4",
                             "VectorEstimator_L512_int4"}) {
        // The quantized estimators sit in their own subfolder, so a test can remove them all at
        // once and leave the float16 VectorEstimator in place.
        writeModel(folder / "VectorEstimatorVariants", name);
    }
    std::ofstream(folder / "tts.json") << config;
    std::ofstream(folder / "unicode_indexer.json") << "[0, 1, 2]";
    // An output stream creates no folders, so this one must exist before the styles are written.
    fs::create_directories(folder / "voice_styles");
    for (const char* voice : {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}) {
        // Each file holds just its voice's name. Reading back "M1" proves that the right file
        // arrived, and the same text is no valid style, which the decode error test relies on.
        std::ofstream(folder / "voice_styles" / (std::string(voice) + ".json")) << voice;
    }
    std::ofstream(folder / "voice_styles" / "README.md") << "voices";
}

class Supertonic3ModelStoreTest : public ModelHubTest {
protected:
    // Puts a whole repository on the fake hub and leaves the local cache alone, so the code under
    // test has to download. The default configuration has a sample rate of 24000, which a test
    // looks for after loading.
    void serve(const std::string& config = R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512},
                                                "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})") {
        // Lives only until serve() returns; from then on the files are available through the hub
        // alone.
        const testsupport::TemporaryDirectory built;
        writeRepository(built.path(), config);
        testsupport::serveRepository(hub_, remote, "main", testsupport::repositoryFiles(built.path()));
    }

    // The cache folder is named without the "-coreml" ending of the remote repository.
    fs::path repository() const { return models() / "supertonic-3"; }
    // Leaves out debug entries, so tests can compare the complete list of messages without
    // depending on debug output.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category && entry.type != platform::log::OSLogType::debug) messages.push_back(entry.message);
        }
        return messages;
    }
    // Catches Supertonic3Error alone; any other exception escapes and fails the test. A call that
    // succeeds gives "no error", which cannot match an expected message by accident.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const Supertonic3Error& error) {
            return error.errorDescription();
        }
        return "no error";
    }
};

TEST_F(Supertonic3ModelStoreTest, BucketedEstimatorsLoadOnFirstNeedAndOnce) {
    serve();
    Supertonic3ModelStore store(models(), MLComputeUnits::all, E::defaultEstimator());
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.repoDir(); }), notInitialized);
    // Unlike the models and the folder, the configuration can be read before loading and then has
    // its default values.
    EXPECT_EQ(store.config(), Supertonic3Config::defaults);
    store.loadIfNeeded();
    EXPECT_EQ(logged("Supertonic3ResourceDownloader"),
              (std::vector<std::string>{"Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"}));
    // Only what this estimator needs is fetched: voice styles are left for later, and the int8
    // estimator is not used by the buckets.
    for (const auto& request : testsupport::fileRequests(hub_)) {
        EXPECT_EQ(request.path.find("voice_styles"), std::string::npos) << request.path;
        EXPECT_EQ(request.path.find("VectorEstimator_int8"), std::string::npos) << request.path;
    }
    EXPECT_EQ(store.config().ae.sampleRate, 24000);
    EXPECT_EQ(store.unicodeIndexerURL(), repository() / "unicode_indexer.json");
    const auto storeLog = logged("Supertonic3ModelStore");
    // One message at the start, one for each of the three shared models and one with the total
    // time. No estimator appears, since the buckets are still unloaded at this point.
    ASSERT_EQ(storeLog.size(), 5U);
    EXPECT_EQ(storeLog[0], "Loading Supertonic-3 CoreML models from " + repository().string() + "\u2026");
    EXPECT_EQ(storeLog[1], "Loaded TextEncoder.mlmodelc");
    EXPECT_EQ(storeLog[3], "Loaded Vocoder.mlmodelc");
    EXPECT_TRUE(storeLog[4].starts_with("Supertonic-3 models loaded in ") && storeLog[4].ends_with("s")) << storeLog[4];
    for (const auto& model : {store.textEncoder(), store.durationPredictor(), store.vocoder()}) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::all);
    }

    // Both sides of every bucket limit: 128 still fits the bucket of 128, while 129 moves up to
    // 256. Running through the table also loads all three buckets, which the next step depends on.
    const struct {
        std::int64_t length;
        std::int64_t bucket;
    } table[] = {{1, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 512}, {512, 512}};
    for (const auto& row : table) {
        const auto choice = store.vectorEstimator(row.length);
        EXPECT_EQ(choice.paddedLength, row.bucket) << row.length;
        // The store was made with all units, yet the bucketed estimator runs on CPU and Neural
        // Engine.
        EXPECT_EQ(choice.model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    // With the files gone, a bucket can come only from memory. Lengths 100 and 128 share the
    // bucket of 128 and so must give the same model object.
    fs::remove_all(repository() / "VectorEstimatorVariants");
    EXPECT_EQ(store.vectorEstimator(100).model, store.vectorEstimator(128).model) << "a bucket is loaded once";
    EXPECT_EQ(failure([&] { store.vectorEstimator(513); }),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");
    // Unloading drops the buckets too. The shared models then report a missing initialization, but
    // a bucket is looked up on disk again, so length 10 fails on the file removed above.
    store.unload();
    EXPECT_EQ(failure([&] { store.vocoder(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.vectorEstimator(10); }), "Supertonic3 model file not found: "
                                                          "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc");
}

TEST_F(Supertonic3ModelStoreTest, FlexibleEstimatorsTheirFilesAndUnits) {
    writeRepository(repository(), "{}");
    fs::remove_all(repository() / "VectorEstimatorVariants");
    // The float16 model needs no variants folder: the cache is complete, no request is made.
    Supertonic3ModelStore fp16(models(), MLComputeUnits::cpuAndGPU, E::fp16Dynamic());
    fp16.loadIfNeeded();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(logged("Supertonic3ResourceDownloader"),
              (std::vector<std::string>{"Supertonic-3 assets found in cache at " + repository().string()}));
    // 700 is beyond the largest bucket of 512, but a flexible estimator takes any such length as
    // it is, without padding.
    const auto flexible = fp16.vectorEstimator(700);
    EXPECT_EQ(flexible.paddedLength, 700);
    EXPECT_EQ(flexible.model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The flexible estimator goes away with the shared models and is not loaded again on need,
    // unlike a bucket.
    fp16.unload();
    EXPECT_EQ(failure([&] { fp16.vectorEstimator(10); }), notInitialized);

    // Brings back the variants folder removed above, which the int8 and bucketed rows need.
    writeRepository(repository(), "{}");
    // The caller's units go unchanged to the text encoder, while the estimator may narrow them:
    // int8 turns all units into CPU and GPU. A caller who asks for the CPU alone gets it with
    // every estimator listed.
    const struct {
        E estimator;
        MLComputeUnits caller;
        MLComputeUnits estimatorUnits;
    } table[] = {
        {E::dynamic(Quantization::int8), MLComputeUnits::all, MLComputeUnits::cpuAndGPU},
        {E::dynamic(Quantization::int8), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {E::fp16Dynamic(), MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndNeuralEngine},
        {E::fp16Dynamic(), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {E::aneBucketed(Quantization::int4), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    for (const auto& row : table) {
        Supertonic3ModelStore store(models(), row.caller, row.estimator);
        store.loadIfNeeded();
        EXPECT_EQ(store.vectorEstimator(5).model->configuration().computeUnits, row.estimatorUnits);
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, row.caller);
    }
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(Supertonic3ModelStoreTest, ConfigurationFallsBackAndFailedLoadsKeepNothing) {
    // The first file is valid JSON with a string where a number belongs, the second is no JSON at
    // all. Either way loading succeeds and the configuration is the default one as a whole.
    for (const std::string file : {R"({"ae": {"sample_rate": "fast", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
                                   "not json"}) {
        writeRepository(repository(), file);
        // Without this, the warning from the first file would satisfy the check for the second.
        log_->clear();
        Supertonic3ModelStore store(models(), MLComputeUnits::cpuOnly, E::fp16Dynamic());
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), Supertonic3Config::defaults) << file;
        const auto messages = logged("Supertonic3ModelStore");
        EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& message) {
            return message.starts_with("Failed to decode tts.json (") && message.ends_with("); using compile-time defaults");
        })) << file;
    }

    // The model folder is still there, so the assets count as present and the failure comes from
    // loading the program inside it.
    fs::remove_all(repository() / "Vocoder.mlmodelc" / "model.pt");
    ModelHubTest::writeFile(repository() / "Vocoder.mlmodelc" / "model.pt", "not a program");
    Supertonic3ModelStore store(models(), MLComputeUnits::cpuOnly, E::fp16Dynamic());
    const auto corrupted = failure([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(corrupted.starts_with("Supertonic3 model appears corrupted: Vocoder.mlmodelc (")) << corrupted;
    // TextEncoder loads before Vocoder, so it had already succeeded when the load failed. A failed
    // load must leave the store as if it had never been started.
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notInitialized) << "the models loaded before the failure are not kept";

    // Replaces the damaged Vocoder, without which the next store could not load.
    writeRepository(repository(), "{}");
    Supertonic3ModelStore buckets(models(), MLComputeUnits::all, E::aneBucketed(Quantization::int4));
    buckets.loadIfNeeded();
    // Removed after loadIfNeeded() but before first use. Length 200 needs the bucket of 256, so
    // the missing file shows up only in that call.
    fs::remove_all(repository() / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");
    EXPECT_EQ(failure([&] { buckets.vectorEstimator(200); }),
              "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
}

TEST_F(Supertonic3ModelStoreTest, VoiceStylesComeOneAtATime) {
    serve();
    // Works on the models folder directly, with no store and none of the models downloaded.
    const auto file = downloader::downloadVoiceStyle(Supertonic3Voice::m1, models(), recorder());
    EXPECT_EQ(file, repository() / "voice_styles" / "M1.json");
    EXPECT_EQ(readFile(file), "M1");
    const auto requests = testsupport::fileRequests(hub_);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].path.ends_with("voice_styles/M1.json")) << requests[0].path;
    EXPECT_FALSE(progress().empty());
    EXPECT_EQ(logged("Supertonic3ResourceDownloader"),
              (std::vector<std::string>{"Downloading Supertonic-3 voice M1 from HuggingFace\u2026"}));

    log_->clear();
    // Counts every request, not just those for files, so the cached call must not contact the hub
    // at all.
    const auto before = hub_.requests().size();
    EXPECT_EQ(downloader::downloadVoiceStyle(Supertonic3Voice::m1, models()), file);
    EXPECT_EQ(hub_.requests().size(), before);
    EXPECT_EQ(logged("Supertonic3ResourceDownloader"), (std::vector<std::string>{"Supertonic-3 voice M1 found in cache"}));
    // Not a style file: the loader's error comes through.
    EXPECT_TRUE(failure([&] { downloader::loadVoiceStyle(Supertonic3Voice::m1, models()); })
                    .starts_with("Supertonic3 voice style load failed at " + file.string() + ": decode: "));
}

TEST_F(Supertonic3ModelStoreTest, VoiceAbsentFromTheHub) {
    const testsupport::TemporaryDirectory built;
    writeRepository(built.path(), "{}");
    // The hub no longer offers this file, so the download itself has nothing to fetch. The error
    // comes from checking that the voice is there afterwards.
    fs::remove(built.path() / "voice_styles" / "M2.json");
    testsupport::serveRepository(hub_, remote, "main", testsupport::repositoryFiles(built.path()));
    EXPECT_EQ(failure([&] { downloader::downloadVoiceStyle(Supertonic3Voice::m2, models()); }),
              "Supertonic3 download failed: voice M2 missing after download");
}

}  // namespace
}  // namespace sonavox
