/*
 * Checks how the store fetches a repository from a test hub, loads its parts and hands them out.
 * loadIfNeeded() downloads what the cache lacks and loads the tokenizer, text encoder and decoder,
 * while vocoders are loaded on first request and kept per bucket. The accessors fail until a load
 * has been attempted, and after unload() only the vocoders can be had without loading again. The
 * tests watch the hub's request list, the captured log and the models' configurations to see which
 * of these steps took place.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedLuxTts.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

constexpr const char* remote = "Velarim/luxtts-coreml";

class LuxTtsModelStoreTest : public ModelHubTest {
protected:
    // The repository on the hub, with both variants' models.
    void serve() {
        // This folder is gone when serve() returns, so the hub must not depend on its paths
        // afterwards. Both variants are offered so that a test can tell which one the store asks
        // for.
        const testsupport::TemporaryDirectory built;
        testsupport::CodedLuxTts::writeRepository(built.path(), "gpu");
        testsupport::CodedLuxTts::writeRepository(built.path(), "ANE");
        testsupport::serveRepository(hub_, remote, "main", testsupport::repositoryFiles(built.path()));
    }

    fs::path repository() const { return models() / "luxtts"; }
    // Collects every level of one category, in the order logged, so tests can index into the
    // sequence.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category) messages.push_back(entry.message);
        }
        return messages;
    }
    // Other exception types are not caught and fail the test, so a match also proves the error
    // type.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const LuxTtsError& error) {
            return error.errorDescription();
        }
        return "no error";
    }
};

TEST_F(LuxTtsModelStoreTest, DownloadsLoadsAndKeepsVocodersPerBucket) {
    serve();
    LuxTtsModelStore store(models(), "gpu", std::nullopt);
    const auto notInitialized = LuxTtsError::notInitialized().errorDescription();
    EXPECT_EQ(failure([&] { store.tokenizer(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notInitialized);
    // Vocoders load lazily, yet before the first loadIfNeeded() they are refused like the other
    // parts.
    EXPECT_EQ(failure([&] { store.vocoder(282); }), notInitialized);

    store.loadIfNeeded();
    EXPECT_EQ(logged("LuxTtsResourceDownloader"),
              (std::vector<std::string>{"Downloading LuxTTS CoreML assets (gpu/) from HuggingFace\u2026"}));
    // The hub offers the ANE models as well, so their absence from the requests shows that only
    // the chosen variant is downloaded.
    for (const auto& request : testsupport::fileRequests(hub_)) {
        EXPECT_EQ(request.path.find("/ANE/"), std::string::npos) << request.path;
    }
    const auto storeLog = logged("LuxTtsModelStore");
    // An assertion, because the lines below index the list. Four lines also mean that no vocoder
    // has been loaded yet.
    ASSERT_EQ(storeLog.size(), 4U);
    EXPECT_EQ(storeLog[0], "Loading LuxTTS CoreML models (gpu/) from " + repository().string() + "\u2026");
    EXPECT_EQ(storeLog[1], "Loaded gpu/TextEncoder.mlmodelc");
    EXPECT_EQ(storeLog[2], "Loaded gpu/FmDecoder.mlmodelc");
    // The time taken differs from run to run, so only the text around it is compared.
    EXPECT_TRUE(storeLog[3].starts_with("LuxTTS models loaded in ") && storeLog[3].ends_with("s")) << storeLog[3];
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(store.tokenizer()->vocabSize(), 35U);

    // Any bucket but 282 takes the large vocoder; each bucket's model is kept.
    const auto large = store.vocoder(300);
    EXPECT_EQ(logged("LuxTtsModelStore").back(), "Loaded vocoder/Vocoder555.mlmodelc");
    EXPECT_EQ(large->modelDescription().inputDescriptionsByName().at("mel").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 100, 555}));
    // The same pointer comes back, so a second request does not load the model again.
    EXPECT_EQ(store.vocoder(300), large);
    EXPECT_EQ(store.vocoder(282)->modelDescription().inputDescriptionsByName().at("mel").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 100, 282}));
    EXPECT_EQ(large->configuration().computeUnits, MLComputeUnits::cpuAndGPU);

    // A complete cache is not asked again; after unload the models load anew, vocoders too.
    const auto requests = hub_.requests().size();
    // The store is still loaded at this point, so this call must cause no requests. The request
    // count was taken just before it and is compared after the full unload and reload.
    store.loadIfNeeded();
    store.unload();
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.tokenizer(); }), notInitialized);
    // A vocoder can be requested between unload() and the next loadIfNeeded(), unlike the encoder
    // and tokenizer, and it is a new model, not the one kept earlier.
    EXPECT_NE(store.vocoder(300), large);
    store.loadIfNeeded();
    EXPECT_TRUE(store.fmDecoder());
    // The reload took everything from disk: not one request was added.
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("LuxTtsResourceDownloader").back(), "LuxTTS assets found in cache at " + repository().string());
}

TEST_F(LuxTtsModelStoreTest, VariantsUnitsAndTheCacheCheck) {
    serve();
    // "ANE" is not "ane": its own folder, CPU and GPU; an override wins over either.
    LuxTtsModelStore upper(models(), "ANE", std::nullopt);
    upper.loadIfNeeded();
    EXPECT_EQ(upper.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(fs::exists(repository() / "ANE/FmDecoder.mlmodelc"));
    // Uses the same cache and variant as the store above, so the override is the only difference.
    // It reaches the vocoder too, not just the variant's own models.
    LuxTtsModelStore overridden(models(), "ANE", MLComputeUnits::cpuOnly);
    overridden.loadIfNeeded();
    EXPECT_EQ(overridden.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(overridden.vocoder(282)->configuration().computeUnits, MLComputeUnits::cpuOnly);

    // "ane" itself runs on CPU and Neural Engine (its models copied in by hand here).
    testsupport::CodedLuxTts::writeRepository(repository(), "ane");
    LuxTtsModelStore lower(models(), "ane", std::nullopt);
    lower.loadIfNeeded();
    EXPECT_EQ(lower.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The Neural Engine choice covers the variant's own models; the vocoder stays on CPU and GPU.
    EXPECT_EQ(lower.vocoder(282)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);

    // Only "config.json" missing: downloaded again, though never read.
    fs::remove(repository() / "config.json");
    const auto before = testsupport::fileRequests(hub_).size();
    LuxTtsModelStore again(models(), "gpu", std::nullopt);
    again.loadIfNeeded();
    EXPECT_TRUE(fs::exists(repository() / "config.json"));
    EXPECT_GT(testsupport::fileRequests(hub_).size(), before);
}

TEST_F(LuxTtsModelStoreTest, FailedLoadsKeepNothing) {
    // serve() is not called in this test. The files are written straight into the cache, so the
    // load has to work from disk alone.
    testsupport::CodedLuxTts::writeRepository(repository(), "gpu");
    {
        // Leaves one valid token line without the pad token. The temporary stream closes at the
        // end of the statement, so the file is complete before the store reads it.
        std::ofstream(repository() / "tokens.txt") << "a\t1\n";
        LuxTtsModelStore store(models(), "gpu", std::nullopt);
        EXPECT_EQ(failure([&] { store.loadIfNeeded(); }), "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
        // A tokenizer failure must leave no models behind: the store stays as if never loaded, not
        // half usable.
        EXPECT_EQ(failure([&] { store.textEncoder(); }), LuxTtsError::notInitialized().errorDescription());
        EXPECT_EQ(failure([&] { store.fmDecoder(); }), LuxTtsError::notInitialized().errorDescription());
    }
    // Writes the repository again to restore tokens.txt, so the next failure can come only from
    // the decoder.
    testsupport::CodedLuxTts::writeRepository(repository(), "gpu");
    fs::remove_all(repository() / "gpu/FmDecoder.mlmodelc");
    // An empty folder with the right name still exists for the cache check but cannot be loaded as
    // a model, so the error comes from the loading step and not from a missing file.
    fs::create_directories(repository() / "gpu/FmDecoder.mlmodelc");
    LuxTtsModelStore store(models(), "gpu", std::nullopt);
    const auto message = failure([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(message.starts_with("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ")) << message;
    EXPECT_EQ(failure([&] { store.textEncoder(); }), LuxTtsError::notInitialized().errorDescription());
    fs::remove_all(repository() / "vocoder/Vocoder555.mlmodelc");
    // After a failed load the vocoder request gets as far as looking for its file, so it reports
    // the missing model and not the missing initialisation.
    EXPECT_EQ(failure([&] { store.vocoder(555); }), "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
}

}  // namespace
}  // namespace sonavox
