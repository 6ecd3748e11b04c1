/*
 * Runs StyleTTS2ModelStore and its downloader against a local hub that serves small coded models.
 * The fixture publishes the default bundles and two buckets; loadIfNeeded() then brings the
 * defaults into the "styletts2" folder below models() and loads them, after which the stage
 * accessors work until unload(). Buckets are picked by token count and fetched or loaded on
 * demand. The tests observe this from outside, through the log, the number of requests at the hub,
 * the files on disk and the error texts. The last test covers the G2P and lexicon files, which go
 * to the shared kokoro folder instead.
 */
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedStyleTTS2.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = StyleTTS2ResourceDownloader;
using platform::coreml::MLComputeUnits;

constexpr const char* remote = "Velarim/StyleTTS-2-coreml";

// The StyleTTS2 repository (default bundles and the buckets of 64 and 256) on the local hub.
class StyleTTS2ModelStoreTest : public ModelHubTest {
protected:
    void SetUp() override {
        ModelHubTest::SetUp();
        const testsupport::TemporaryDirectory built;
        const testsupport::CodedStyleTTS2 coded;
        coded.writeDefaultModels(built.path());
        // Only 64 and 256 are published. The gap at 128 is relied on below, both for a failing
        // download and for a bucket that exists on disk alone.
        coded.writeBucket(built.path(), 64);
        coded.writeBucket(built.path(), 256);
        std::vector<testsupport::RepositoryFile> files;
        // Each bundle is published under "iteration_3/compiled/", a prefix that the local cache
        // drops: there the bundle lies directly in repository().
        for (const auto& bundle : fs::directory_iterator(built.path())) {
            const auto bundleFiles = testsupport::folderFiles(
                bundle.path(), "iteration_3/compiled/" + bundle.path().filename().string());
            files.insert(files.end(), bundleFiles.begin(), bundleFiles.end());
        }
        testsupport::serveRepository(hub_, remote, "main", files);
    }

    fs::path repository() const { return models() / "styletts2"; }
    // Returns the messages of one category in the order of the log's entries, without debug
    // output, so that tests can compare whole lists and notice an extra line.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category && entry.type != platform::log::OSLogType::debug) messages.push_back(entry.message);
        }
        return messages;
    }
    // Turns a StyleTTS2Error into its text for comparison, or gives "no error" if the call
    // returns. An exception of another type is not caught and fails the test, which also pins the
    // error type.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const StyleTTS2Error& error) {
            return error.errorDescription();
        }
        return "no error";
    }
};

TEST_F(StyleTTS2ModelStoreTest, DefaultModelsComeOnceAndLoadWithTheirStagesUnits) {
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    // Accessors do not load by themselves; before loadIfNeeded() they throw.
    EXPECT_EQ(failure([&] { store.textEncoder(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    store.loadIfNeeded();
    EXPECT_EQ(logged("StyleTTS2ResourceDownloader"),
              (std::vector<std::string>{"Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"}));
    const auto storeLog = logged("StyleTTS2ModelStore");
    // One opening line, eight bundles and one closing line with the time taken.
    ASSERT_EQ(storeLog.size(), 10U);
    EXPECT_EQ(storeLog[0], "Loading StyleTTS2 CoreML models from " + repository().string() + "\u2026");
    EXPECT_EQ(storeLog[1], "Loaded text_encoder_fp16.mlmodelc");
    EXPECT_EQ(storeLog[8], "Loaded decoder_upsample_fp16.mlmodelc");
    // The elapsed time differs from run to run, so only the text before it and the unit at the end
    // are compared.
    EXPECT_EQ(storeLog[9].rfind("StyleTTS2 default models loaded in ", 0), 0U);
    EXPECT_EQ(storeLog[9].back(), 's');

    // The store was asked for all units, yet several stages are held to narrower ones: the text
    // encoder to the CPU, for instance, and decoderPre to the CPU and Neural Engine.
    const struct {
        std::shared_ptr<platform::coreml::MLModel> model;
        MLComputeUnits units;
    } stages[] = {{store.textEncoder(), MLComputeUnits::cpuOnly},          {store.bert(), MLComputeUnits::all},
                  {store.refEncoder(), MLComputeUnits::cpuAndGPU},         {store.fusedDiffusionSampler(), MLComputeUnits::all},
                  {store.durationPredictor(), MLComputeUnits::cpuOnly},    {store.fusedF0nHarSource(), MLComputeUnits::cpuOnly},
                  {store.decoderPre(), MLComputeUnits::cpuAndNeuralEngine}, {store.decoderUpsample(), MLComputeUnits::cpuOnly}};
    for (std::size_t i = 0; i < std::size(stages); ++i) EXPECT_EQ(stages[i].model->configuration().computeUnits, stages[i].units) << i;
    // Up to 57 tokens the default BERT model itself is handed out, although resolveBucket(57)
    // names bucket 64. The accessor therefore decides about the default before it resolves a
    // bucket.
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.samplerModel(1), store.fusedDiffusionSampler());
    EXPECT_EQ(store.bertModel(58)->configuration().computeUnits, MLComputeUnits::all);
    // Both 60 and 64 tokens resolve to bucket 64, so the same pointer must come back.
    EXPECT_EQ(store.bertModel(64), store.bertModel(60)) << "a bucket is loaded once";

    // A complete cache costs no request; a CPU-only store puts every stage and bucket on the CPU.
    const auto requests = hub_.requests().size();
    log_->clear();
    // A fresh store has no models in memory, so it shows what the files on disk alone are worth.
    StyleTTS2ModelStore cpu(models(), MLComputeUnits::cpuOnly);
    cpu.loadIfNeeded();
    // Compared before samplerModel(200) below, which resolves to bucket 256 and may still have to
    // fetch it.
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("StyleTTS2ResourceDownloader"),
              (std::vector<std::string>{"StyleTTS2 default models found in cache at " + repository().string()}));
    for (const auto& model : {cpu.bert(), cpu.refEncoder(), cpu.decoderPre(), cpu.samplerModel(200)}) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
    }

    cpu.unload();
    EXPECT_EQ(failure([&] { cpu.textEncoder(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    // unload() blocks the bucket accessors too, while repoDir() keeps answering because it needs
    // no loaded model.
    EXPECT_EQ(failure([&] { cpu.bertModel(100); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(cpu.repoDir(), repository());
}

TEST_F(StyleTTS2ModelStoreTest, BucketsAreResolvedAndFetchedAsTheirVariant) {
    // The smallest bucket that holds the count wins: 64 still fits 64, 65 moves up to 128, and 129
    // moves up to 256.
    const struct {
        std::int64_t count;
        std::int64_t bucket;
    } table[] = {{1, 64}, {57, 64}, {64, 64}, {65, 128}, {129, 256}, {256, 256}};
    for (const auto& row : table) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(row.count), row.bucket) << row.count;
    EXPECT_EQ(failure([] { StyleTTS2ModelStore::resolveBucket(257); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // ensureBucket() takes an exact bucket size, not a token count. 100 tokens would resolve to
    // 128, but as a bucket 100 is refused.
    EXPECT_EQ(failure([&] { downloader::ensureBucket(100, repository()); }),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");

    // One of the two bundles present: the count says 1, the hub is asked for the variant and
    // fetches the other.
    testsupport::CodedStyleTTS2().writeBucket(folder_.path() / "local", 64);
    fs::create_directories(repository());
    fs::copy(folder_.path() / "local" / "bert_fp16_t64.mlmodelc", repository() / "bert_fp16_t64.mlmodelc",
             fs::copy_options::recursive);
    downloader::ensureBucket(64, repository());
    EXPECT_EQ(logged("StyleTTS2ResourceDownloader"),
              (std::vector<std::string>{"Fetching StyleTTS2 bucket T=64 (1 bundles)"}));
    // Nothing of the bundle already on disk may be requested again. The loop would also pass
    // without any request, so the file check after it proves that the fetch took place.
    for (const auto& request : testsupport::fileRequests(hub_)) {
        EXPECT_NE(request.path.find("fused_diffusion_sampler_fp16_t64.mlmodelc/"), std::string::npos) << request.path;
    }
    EXPECT_TRUE(fs::exists(repository() / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "model.pt"));

    // The hub has no 128 bucket.
    const auto missing = failure([&] { downloader::ensureBucket(128, repository()); });
    // Only the part up to the dash is fixed; the underlying cause follows it.
    EXPECT_EQ(missing.rfind("StyleTTS2 download failed: bucket T=128 \u2014 ", 0), 0U) << missing;
}

TEST_F(StyleTTS2ModelStoreTest, FailedLoadsKeepNothing) {
    // The full default set is put straight into the cache, so loading gets as far as the damaged
    // bundle without needing a download.
    testsupport::CodedStyleTTS2().writeDefaultModels(repository());
    ModelHubTest::writeFile(repository() / "decoder_pre_fp16.mlmodelc" / "model.pt", "not a program");
    StyleTTS2ModelStore store(models(), MLComputeUnits::cpuOnly);
    const auto corrupted = failure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(corrupted.rfind("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (", 0), 0U) << corrupted;
    // The log order in the first test shows the text encoder loading first, so it had been loaded
    // when decoder_pre failed. It must still be unavailable, or callers would see a half-loaded
    // store.
    EXPECT_EQ(failure([&] { store.textEncoder(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.")
        << "the models loaded before the failure are not kept";

    // Repaired, the same store loads; a broken bucket bundle leaves the bucket map as it was.
    testsupport::CodedStyleTTS2().writeDefaultModels(repository());
    store.loadIfNeeded();
    // 100 tokens resolve to bucket 128, which the hub lacks, so both of its bundles have to be on
    // disk.
    testsupport::CodedStyleTTS2().writeBucket(repository(), 128);
    ModelHubTest::writeFile(repository() / "bert_fp16_t128.mlmodelc" / "model.pt", "broken");
    EXPECT_EQ(failure([&] { store.bertModel(100); }).rfind("StyleTTS2 model appears corrupted: bert_fp16_t128.mlmodelc (", 0), 0U);
    testsupport::CodedStyleTTS2().writeBucket(repository(), 128);
    // The same store succeeds once the file is repaired, so a failed bucket load may not be
    // remembered.
    EXPECT_NE(store.bertModel(100), nullptr);

    // A download failure.
    HFClient::setOfflineMode(true);
    // One absent bundle makes the cache incomplete and forces a download, which offline mode then
    // refuses.
    fs::remove_all(repository() / "text_encoder_fp16.mlmodelc");
    StyleTTS2ModelStore offline(models(), MLComputeUnits::cpuOnly);
    const auto download = failure([&] { offline.loadIfNeeded(); });
    EXPECT_EQ(download.rfind("StyleTTS2 download failed: ", 0), 0U) << download;
}

TEST_F(StyleTTS2ModelStoreTest, FrontEndAssetsLieInTheDefaultRoot) {
    // These calls take no folder, so the files land below the cache home and not in models().
    const auto shared = home_.cacheHome() / "sonavox" / "Models" / "kokoro";
    std::vector<testsupport::RepositoryFile> files;
    for (const std::string bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        for (const std::string file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin"}) {
            // The content is built from the bundle and file name, so no two files are alike.
            files.push_back({bundle + "/" + file, bundle + file});
        }
    }
    files.push_back({"g2p_vocab.json", "{}"});
    testsupport::serveRepository(hub_, "Velarim/kokoro-82m-coreml", "main", files);
    downloader::ensureG2PAssets();
    EXPECT_EQ(readFile(shared / "g2p_vocab.json"), "{}");
    EXPECT_EQ(logged("StyleTTS2ResourceDownloader"),
              (std::vector<std::string>{"Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"}));
    const auto requests = hub_.requests().size();
    downloader::ensureG2PAssets();
    // With every file present, a second call makes no request.
    EXPECT_EQ(hub_.requests().size(), requests);
    // Removing the vocabulary alone is enough to make the set count as incomplete.
    fs::remove(shared / "g2p_vocab.json");
    HFClient::setOfflineMode(true);
    EXPECT_EQ(failure([] { downloader::ensureG2PAssets(); }).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0U);
    // The lexicon calls below need the hub again.
    HFClient::setOfflineMode(false);

    // The lexicon comes from the mapped repository's top level.
    ModelRegistry::setRepoOverrides({{"Velarim/kokoro-82m-coreml", "mirror/kokoro"}});
    hub_.serveFile("/mirror/kokoro/resolve/main/us_lexicon_cache.json", {.content = "{\"lower\": {}}"});
    // The folder is returned, not the path of the lexicon file.
    EXPECT_EQ(downloader::ensureLexiconCache(), shared);
    EXPECT_EQ(readFile(shared / "us_lexicon_cache.json"), "{\"lower\": {}}");
    ModelRegistry::setRepoOverrides({});
    // The cached copy has to go, or the call could be satisfied without a request. With the
    // override cleared, the request goes to the original repository, whose file list has no
    // lexicon, hence the 404.
    fs::remove(shared / "us_lexicon_cache.json");
    EXPECT_EQ(failure([] { downloader::ensureLexiconCache(); }),
              "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json");
    // An address that cannot be parsed must also surface as a StyleTTS2Error, with the address in
    // the text so that the wrong setting can be found.
    environment_.set("REGISTRY_URL", "http://[bad");
    const auto invalid = failure([] { downloader::ensureLexiconCache(); });
    EXPECT_EQ(invalid.rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0U) << invalid;
    EXPECT_NE(invalid.find("http://[bad/"), std::string::npos) << invalid;
}

}  // namespace
}  // namespace sonavox
