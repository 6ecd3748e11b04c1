/*
 * Exercises the model store against a coded Kokoro repository written to disk for each test, so
 * stages, vocabulary and voice packs come from real files. The fixture wraps the real model loader
 * to record which bundles are opened and in what order. The tests follow the store's life: a first
 * load, a repeated load, cleanup, loads that fail part way, and first use from several threads at
 * once. Loads are counted because a needless second load would not show in the store's state.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/CodedKokoro.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Kind = DozidiZuzError::Kind;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

class DozidiZuzModelStoreTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        // Written after the base set-up, so each test starts with a complete repository and can
        // damage its own copy.
        repository_ = testsupport::CodedKokoro().writeRepository(models(), DozidiZuzVariant::english);
    }

    // Loads for real and records the bundles in load order.
    DozidiZuzModelStore::ModelLoader recordingLoader(std::function<void(const fs::path&)> before = {}) {
        // The lambda captures this, so a store given this loader must not load once the fixture is
        // gone. The hook runs first and outside the lock. The name is recorded before the load, so
        // a bundle whose load throws is still counted.
        return [this, before](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
            if (before) before(path);
            {
                std::lock_guard lock(loadsMutex_);
                loads_.push_back(path.filename().string());
            }
            return MLModel::load(path, configuration);
        };
    }
    std::vector<std::string> loads() const {
        // Returns a copy made under the lock, because loader calls may come from other threads.
        std::lock_guard lock(loadsMutex_);
        return loads_;
    }
    std::vector<std::string> storeLog() const { return logged("DozidiZuzModelStore"); }

    // Hands the caught error back so the test can check its kind and message. A body that throws
    // nothing marks the test failed without stopping it, and other exception types pass through.
    template <typename Body>
    DozidiZuzError failure(Body&& body) {
        try {
            body();
        } catch (const DozidiZuzError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return DozidiZuzError::downloadFailed("");
    }

    fs::path repository_;
    mutable std::mutex loadsMutex_;
    std::vector<std::string> loads_;
};

TEST_F(DozidiZuzModelStoreTest, LoadsTheStagesInOrderWithTheirUnitsThenVocabularyAndVoice) {
    DozidiZuzModelStore store(models(), DozidiZuzComputeUnits::aneTailGpu, DozidiZuzVariant::english, recordingLoader());
    EXPECT_FALSE(store.isLoaded());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    std::vector<std::string> bundles;
    for (const auto stage : allCases<DozidiZuzStage>()) bundles.emplace_back(bundleName(stage));
    EXPECT_EQ(loads(), bundles);
    // One preset gives different units to different stages, so a GPU stage and a Neural Engine
    // stage are both sampled.
    EXPECT_EQ(store.model(DozidiZuzStage::noise)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(store.model(DozidiZuzStage::vocoder)->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    for (const auto stage : allCases<DozidiZuzStage>()) {
        EXPECT_TRUE(store.model(stage)->configuration().allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_EQ(store.vocabulary()->map.size(), testsupport::CodedKokoro::symbols().size());
    EXPECT_EQ(store.repoDirectory(), repository_);

    const auto log = storeLog();
    // One header, seven stages, one total, one vocabulary and one voice line: 1 + 7 + 1 + 1 + 1 =
    // 11. ASSERT ends the test on a short log, where the indexing below would run past the end.
    ASSERT_EQ(log.size(), 11U);
    EXPECT_EQ(log[0], "Loading 7 DozidiZuz CoreML models from " + repository_.string() + "...");
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(std::regex_match(log[1 + i], std::regex("  loaded " + bundles[i] + " in [0-9]+ ms"))) << log[1 + i];
    }
    EXPECT_TRUE(std::regex_match(log[8], std::regex("All 7 DozidiZuz models loaded in [0-9]+\\.[0-9]{2}s"))) << log[8];
    EXPECT_EQ(log[9], "Loaded vocab (" + std::to_string(testsupport::CodedKokoro::symbols().size()) + " entries)");
    EXPECT_EQ(log[10], "Loaded voice pack 'af_heart'");
    // The repository is complete on disk, so loading must not ask the hub for a file.
    EXPECT_TRUE(testsupport::fileRequests(hub_).empty());

    // A loaded store returns without opening a bundle, so the count stays at 7.
    store.loadIfNeeded();
    EXPECT_EQ(loads().size(), 7U);

    // Cleanup drops the models and the vocabulary but keeps the constructor's settings, which is
    // what lets the same object load again.
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(store.directory(), models());
    EXPECT_EQ(store.variant(), DozidiZuzVariant::english);
    EXPECT_EQ(store.computeUnits(), DozidiZuzComputeUnits::aneTailGpu);
    EXPECT_EQ(failure([&] { store.model(DozidiZuzStage::albert); }).what(),
              std::string("DozidiZuz model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first."));
    EXPECT_EQ(failure([&] { store.vocabulary(); }).kind(), Kind::modelNotLoaded);
    store.loadIfNeeded();
    // Seven from the first load and seven from the reload.
    EXPECT_EQ(loads().size(), 14U);
}

TEST_F(DozidiZuzModelStoreTest, FailedLoadsStoreNothing) {
    // The tail bundle disappears while the first six load.
    DozidiZuzModelStore withoutTail(models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english,
                                    recordingLoader([&](const fs::path& path) {
                                        // Albert is the first bundle opened, so the tail vanishes
                                        // after loading has already begun.
                                        if (path.filename() == "KokoroAlbert.mlmodelc") {
                                            fs::remove_all(repository_ / "KokoroTail_v2.mlmodelc");
                                        }
                                    }));
    const auto missing = failure([&] { withoutTail.loadIfNeeded(); });
    EXPECT_EQ(missing.kind(), Kind::modelNotLoaded);
    EXPECT_EQ(std::string(missing.what()), "DozidiZuz model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
    // Names are recorded before loading, so six entries mean the loader was never called for the
    // tail: the store itself noticed the missing bundle.
    EXPECT_EQ(loads().size(), 6U);
    EXPECT_FALSE(withoutTail.isLoaded());
    // Albert did load, yet it cannot be fetched: a partly loaded set is not published.
    EXPECT_EQ(failure([&] { withoutTail.model(DozidiZuzStage::albert); }).kind(), Kind::modelNotLoaded);
    // Puts the tail back, since the stores below need a complete repository to reach their own
    // failures.
    testsupport::CodedKokoro().writeModels(repository_);

    // A Core ML error passes unchanged.
    DozidiZuzModelStore brokenProsody(
        models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english,
        [](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) -> std::shared_ptr<MLModel> {
            if (path.filename() == "KokoroProsody_v2.mlmodelc") {
                throw platform::coreml::MLModelError(platform::coreml::MLModelError::Code::io, "corrupt program");
            }
            return MLModel::load(path, configuration);
        });
    EXPECT_THROW(brokenProsody.loadIfNeeded(), platform::coreml::MLModelError);
    EXPECT_FALSE(brokenProsody.isLoaded());

    // So does the vocabulary's.
    writeFile(repository_ / "vocab.json", "[1]");
    DozidiZuzModelStore badVocabulary(models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english);
    EXPECT_EQ(failure([&] { badVocabulary.loadIfNeeded(); }).kind(), Kind::vocabParseFailed);
    EXPECT_FALSE(badVocabulary.isLoaded());
    EXPECT_FALSE(badVocabulary.repoDirectory());
}

TEST_F(DozidiZuzModelStoreTest, VoicePacks) {
    DozidiZuzModelStore store(models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english);
    const auto early = failure([&] { store.voicePack("af_heart"); });
    EXPECT_EQ(std::string(early.what()),
              "DozidiZuz model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");

    // A damaged default voice fails the first load but keeps the models; the next load does nothing.
    writeFile(repository_ / "af_heart.bin", "short");
    EXPECT_EQ(failure([&] { store.loadIfNeeded(); }).kind(), Kind::invalidVoicePack);
    EXPECT_TRUE(store.isLoaded());
    // The file is still damaged, so a load that tried the voice again would throw here.
    store.loadIfNeeded();

    // A failed pack is not kept: the next request tries again.
    EXPECT_EQ(failure([&] { store.voicePack("af_sky"); }).kind(), Kind::voiceNotFound);
    // The pack is written with scale 2, which the first style value below shows.
    testsupport::CodedKokoro::writeVoicePack(repository_, DozidiZuzVariant::english, "af_sky", 2);
    const auto pack = store.voicePack("af_sky");
    EXPECT_EQ(pack->slice(1).styleS[0], 2.0F);
    // Compares pointers: the second request must return the very same pack, not an equal one read
    // again.
    EXPECT_EQ(store.voicePack("af_sky"), pack);

    store.cleanup();
    // The pack file is still on disk, so this error shows that cleanup also forgot the repository.
    EXPECT_EQ(failure([&] { store.voicePack("af_sky"); }).kind(), Kind::modelNotLoaded);
}

TEST_F(DozidiZuzModelStoreTest, ConcurrentFirstLoadsRunOnce) {
    DozidiZuzModelStore store(models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english, recordingLoader());
    testsupport::CodedKokoro::writeVoicePack(repository_, DozidiZuzVariant::english, "am_adam");
    // Sized before the threads start, so each one writes only its own slot and needs no lock.
    std::vector<std::shared_ptr<const DozidiZuzVoicePack>> packs(4);
    {
        // The jthreads join when this block ends, so both loads are over before voices are
        // requested.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) threads.emplace_back([&] { store.loadIfNeeded(); });
    }
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { packs[i] = store.voicePack("am_adam"); });
    }
    EXPECT_EQ(loads().size(), 7U);
    for (const auto& pack : packs) EXPECT_EQ(pack, packs[0]);
    // Four simultaneous requests must lead to a single read; the others get the pack it produced.
    EXPECT_EQ(log_->messagesContaining("Loaded voice pack 'am_adam'").size(), 1U);
}

}  // namespace
}  // namespace sonavox
