/*
 * Exercises the store that finds, loads and hands out the PocketTTS models, constants and voices,
 * using small coded packs written to the test folder. The fixture writes a pack, then makes a
 * store whose loader notes the file, function and compute units of each model, so tests can
 * compare what was loaded, in which order and how often. Those notes, the captured log and the
 * hub's request count are what the expectations read. A pack must be loaded before its models or
 * voices can be had, and the voice encoder is a separate load after that. The last test runs these
 * steps from several threads, hence the mutex around the notes.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedMimiEncoder.hpp"
#include "tests/support/CodedPocketState.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/SafetensorsFile.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedpockettts;
namespace fs = std::filesystem;
namespace st = testsupport::safetensors;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using Placement = PocketTtsModelPlacement;

constexpr const char* remote = "Velarim/pocket-tts-coreml";

// Gives the message of a modelNotFound error, or "no error" if run returns. The store's accessors
// throw this kind for things not loaded yet; exceptions of another type pass through and fail the
// test.
std::string modelNotFound(const std::function<void()>& run) {
    try {
        run();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        return error.message();
    }
    return "no error";
}

class PocketTtsModelStoreTest : public ModelHubTest {
protected:
    // One call of the loader. The function name is empty for a model loaded whole and set for the
    // state bundle, whose two functions appear as two entries with the same file.
    struct Load {
        std::string file;
        std::optional<std::string> function;
        MLComputeUnits units;

        // EXPECT_EQ compares whole vectors of these, so the order of loading counts as well as the
        // contents.
        friend bool operator==(const Load&, const Load&) = default;
    };

    // Holds what the languages share, such as the fallback Mimi encoder; each language has its own
    // folder below it, for example v2.1/english.
    fs::path repoDir() const { return folder_ / "Models" / "pocket-tts"; }
    fs::path root(PocketTtsLanguage language) const { return repoDir() / "v2.1" / std::string(rawValue(language)); }
    static std::string resolve(const std::string& path) { return std::string("/") + remote + "/resolve/main/" + path; }

    // A complete coded pack of the placement on disk, so that the downloader asks for nothing.
    coded::Models writePack(PocketTtsLanguage language, Placement placement) {
        const auto languageRoot = root(language);
        // The last argument asks for the ane set of model files. The layer count follows the
        // language, and the result carries the key names the store is expected to find.
        auto models = coded::writeCodedPack(languageRoot, transformerLayers(language), placement == Placement::ane);
        // The state bundle is added to the ordinary pack rather than replacing it, because this
        // placement still needs the Mimi decoder and the constants.
        if (placement == Placement::aneState) coded::writeCodedStateBundle(languageRoot, {transformerLayers(language)});
        return models;
    }

    // Makes a store whose loader first notes the request and then loads the model, so a load that
    // throws is still counted. The loader keeps a pointer to the fixture, so the store must not
    // outlive the test.
    PocketTtsModelStore store(PocketTtsLanguage language, Placement placement = Placement::gpu,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16) {
        return PocketTtsModelStore(language, folder_.path(), precision, placement, {}, [this](const fs::path& url, const auto& configuration) {
            {
                // The lock covers only the note. Loading stays outside it, so the fixture does not
                // itself serialise the loads that the threaded test is about.
                const std::lock_guard lock(loadsMutex_);
                loads_.push_back({url.filename().string(), configuration.functionName, configuration.computeUnits});
            }
            return PocketTtsModelStore::Model(MLModel::load(url, configuration));
        });
    }

    std::vector<Load> loads() const {
        const std::lock_guard lock(loadsMutex_);
        return loads_;
    }

    // Keeps the order of the log and drops other categories. The log grows through a whole test,
    // so a test with several stages has to look at the tail or start from an earlier count.
    std::vector<std::string> logged(platform::log::OSLogType type) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "PocketTtsModelStore" && entry.type == type) messages.push_back(entry.message);
        }
        return messages;
    }

    // File requests that reached the hub; zero after a load shows that the pack on disk was
    // enough.
    std::size_t requests() const { return testsupport::fileRequests(hub_).size(); }

    mutable std::mutex loadsMutex_;
    std::vector<Load> loads_;
};

TEST_F(PocketTtsModelStoreTest, LoadsThePlacementsModelsWithTheirUnitsAndKeys) {
    using L = PocketTtsLayerKeys;
    const auto english = PocketTtsLanguage::english;
    struct Case {
        Placement placement;
        PocketTtsPrecision precision;
        std::vector<Load> loads;
    };
    // Each row lists the files in loading order. On gpu, int8 changes only the flowlm step file;
    // ane swaps the first two files; aneState loads two functions of one bundle and no separate
    // flow decoder. The Mimi decoder is cpuOnly in all four rows.
    const Case cases[] = {
        {Placement::gpu, PocketTtsPrecision::fp16,
         {{"cond_prefill.mlmodelc", {}, MLComputeUnits::all}, {"flowlm_step.mlmodelc", {}, MLComputeUnits::all},
          {"flow_decoder_fused.mlmodelc", {}, MLComputeUnits::all}, {"mimi_decoder.mlmodelc", {}, MLComputeUnits::cpuOnly}}},
        {Placement::gpu, PocketTtsPrecision::int8,
         {{"cond_prefill.mlmodelc", {}, MLComputeUnits::all}, {"flowlm_stepv2.mlmodelc", {}, MLComputeUnits::all},
          {"flow_decoder_fused.mlmodelc", {}, MLComputeUnits::all}, {"mimi_decoder.mlmodelc", {}, MLComputeUnits::cpuOnly}}},
        {Placement::ane, PocketTtsPrecision::int8,
         {{"cond_prefill_ane.mlmodelc", {}, MLComputeUnits::all}, {"flowlm_step_ane.mlmodelc", {}, MLComputeUnits::cpuAndNeuralEngine},
          {"flow_decoder_fused.mlmodelc", {}, MLComputeUnits::all}, {"mimi_decoder.mlmodelc", {}, MLComputeUnits::cpuOnly}}},
        {Placement::aneState, PocketTtsPrecision::fp16,
         {{"pocket_state.mlmodelc", "prefill", MLComputeUnits::cpuAndNeuralEngine},
          {"pocket_state.mlmodelc", "generate", MLComputeUnits::cpuAndNeuralEngine},
          {"mimi_decoder.mlmodelc", {}, MLComputeUnits::cpuOnly}}},
    };
    for (const auto& [placement, precision, expected] : cases) {
        SCOPED_TRACE(std::string(rawValue(placement)) + " " + std::string(caseName(precision)));
        // Starting without the folder keeps a row from finding files left by the row before it,
        // and clearing the notes lets each row compare its own loads.
        fs::remove_all(repoDir());
        loads_.clear();
        const auto models = writePack(english, placement);
        // The coded pack has its step model under flowlm_step.mlmodelc, while this row expects
        // flowlm_stepv2.mlmodelc, so a copy supplies the second name.
        if (placement == Placement::gpu && precision == PocketTtsPrecision::int8) fs::copy(root(english) / "flowlm_step.mlmodelc", root(english) / "flowlm_stepv2.mlmodelc");
        auto pack = store(english, placement, precision);
        pack.loadIfNeeded();
        // The second call must load nothing, or the comparison below would see each model twice.
        pack.loadIfNeeded();
        EXPECT_EQ(loads(), expected);
        EXPECT_EQ(requests(), 0u);

        const auto contents = pack.contents();
        EXPECT_EQ(contents.repoDir, root(english));
        EXPECT_EQ(pack.repoDir(), root(english));
        EXPECT_EQ(pack.constants()->bosEmbedding, std::vector<float>(32, 0.5F));
        EXPECT_EQ(contents.mimiDecoderKeys, models.mimiKeys);
        EXPECT_EQ(pack.mimiDecoderKeys(), models.mimiKeys);
        EXPECT_EQ(pack.mimiDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
        // This placement has no separate step models. Their accessors throw, but hasCondPrefill
        // answers false and the prefill keys come back as an empty optional, so a caller can ask
        // about prefill without catching anything.
        if (placement == Placement::aneState) {
            EXPECT_EQ(pack.stateModels().prefill->configuration().functionName, "prefill");
            EXPECT_EQ(pack.stateModels().generate->configuration().functionName, "generate");
            EXPECT_FALSE(pack.hasCondPrefill());
            EXPECT_EQ(pack.condPrefillStepLayerKeys(), std::nullopt);
            EXPECT_EQ(modelNotFound([&] { pack.condStep(); }), "PocketTTS cond_step model not loaded");
            EXPECT_EQ(modelNotFound([&] { pack.condPrefill(); }), "PocketTTS cond_prefill model not loaded");
            EXPECT_EQ(modelNotFound([&] { pack.flowlmStep(); }), "PocketTTS flowlm_step model not loaded");
            EXPECT_EQ(modelNotFound([&] { pack.flowDecoder(); }), "PocketTTS flow_decoder model not loaded");
            EXPECT_EQ(modelNotFound([&] { pack.condStepLayerKeys(); }), "PocketTTS cond_step layer keys not discovered");
            EXPECT_EQ(modelNotFound([&] { pack.flowLMStepLayerKeys(); }), "PocketTTS flowlm_step layer keys not discovered");
            continue;
        }
        // One model answers to both names, which is why both key accessors below are compared with
        // prefillKeys.
        EXPECT_EQ(pack.condStep(), pack.condPrefill());
        EXPECT_TRUE(pack.hasCondPrefill());
        // Entry 1 of each remaining row is the flowlm step: cpuAndNeuralEngine for ane, all for
        // the two gpu rows.
        EXPECT_EQ(pack.flowlmStep()->configuration().computeUnits, expected[1].units);
        EXPECT_EQ(modelNotFound([&] { pack.stateModels(); }), "PocketTTS state models not loaded");
        // The coded models carry the names both ways of finding the keys arrive at.
        EXPECT_EQ(pack.condStepLayerKeys(), models.prefillKeys);
        EXPECT_EQ(pack.condPrefillStepLayerKeys(), models.prefillKeys);
        EXPECT_EQ(pack.flowLMStepLayerKeys(), models.flowKeys);
        // English has 6 layers, and for ane the keys must also equal the names aneKeys gives for
        // that count.
        if (placement == Placement::ane) {
            EXPECT_EQ(pack.condStepLayerKeys(), L::aneKeys(6, L::ModelKind::conditioner));
            EXPECT_EQ(pack.flowLMStepLayerKeys(), L::aneKeys(6, L::ModelKind::flowLM));
        }
    }

    auto info = logged(platform::log::OSLogType::info);
    // Must stop the test on failure: with fewer than five entries, info.end() - 5 would lie before
    // the start of the vector.
    ASSERT_GE(info.size(), 5u);
    info.erase(info.begin(), info.end() - 5);  // the last load: the state pipeline
    EXPECT_EQ(info[0], "Loading PocketTTS CoreML models (language=english, precision=fp16)...");
    EXPECT_EQ(info[1], "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
    EXPECT_EQ(info[2], "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
    EXPECT_TRUE(info[3].starts_with("PocketTTS state-pipeline models loaded in ") && info[3].ends_with("s")) << info[3];
    EXPECT_EQ(info[4], "PocketTTS constants loaded");
}

TEST_F(PocketTtsModelStoreTest, LogsEachModelWithTheUnitsItWasGiven) {
    writePack(PocketTtsLanguage::english, Placement::gpu);
    PocketTtsComputeUnits units;
    units.conditioner = MLComputeUnits::cpuOnly;
    units.mimiDecoder = MLComputeUnits::cpuAndGPU;
    // The store() helper passes default units, so this store is built directly. It does not get
    // the noting loader, so the log is the record to compare here.
    PocketTtsModelStore pack(PocketTtsLanguage::english, folder_.path(), PocketTtsPrecision::fp16, Placement::gpu, units);
    pack.loadIfNeeded();
    EXPECT_EQ(pack.condStep()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    auto info = logged(platform::log::OSLogType::info);
    ASSERT_EQ(info.size(), 7u);
    EXPECT_TRUE(info[5].starts_with("All PocketTTS models loaded in ") && info[5].ends_with("s")) << info[5];
    // Entry 5 carries a duration that changes from run to run, so only its two ends are checked
    // and it is taken out before the exact comparison.
    info.erase(info.begin() + 5);
    EXPECT_EQ(info, (std::vector<std::string>{"Loading PocketTTS CoreML models (language=english, precision=fp16)...",
                                              "Loaded cond_prefill.mlmodelc (computeUnits=cpuOnly)",
                                              "Loaded flowlm_step.mlmodelc (computeUnits=all)",
                                              "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)",
                                              "Loaded mimi_decoder.mlmodelc (computeUnits=cpuAndGPU)", "PocketTTS constants loaded"}));
}

TEST_F(PocketTtsModelStoreTest, AFailedLoadKeepsNothingAndTheNextOneLoadsAgain) {
    const auto english = PocketTtsLanguage::english;
    writePack(english, Placement::gpu);
    auto pack = store(english);
    EXPECT_EQ(pack.contents().repoDir, std::nullopt);
    EXPECT_EQ(modelNotFound([&] { pack.repoDir(); }), "PocketTTS repository not loaded");

    // The constants fail after every model and key is ready.
    const auto table = root(english) / "constants_bin" / "text_embed_table.bin";
    // Moved aside rather than deleted, so that the same pack can be made whole again for the
    // second attempt.
    fs::rename(table, folder_ / "table.bin");
    EXPECT_THROW(pack.loadIfNeeded(), PocketTtsConstantsLoader::LoadError);
    // The folder stays known after the failure, but none of the models, keys or constants may
    // show; otherwise a caller could pick up models from a store that has no constants.
    const auto failed = pack.contents();
    EXPECT_EQ(failed.repoDir, root(english));
    EXPECT_FALSE(failed.condStep || failed.flowlmStep || failed.mimiDecoder || failed.constants || failed.condLayerKeys ||
                 failed.mimiDecoderKeys);
    EXPECT_FALSE(pack.hasCondPrefill());
    EXPECT_EQ(modelNotFound([&] { pack.constants(); }), "PocketTTS constants not loaded");
    EXPECT_EQ(modelNotFound([&] { pack.mimiDecoderKeys(); }), "PocketTTS mimi_decoder keys not discovered");
    EXPECT_EQ(modelNotFound([&] { pack.mimiDecoder(); }), "PocketTTS mimi_decoder model not loaded");

    fs::rename(folder_ / "table.bin", table);
    pack.loadIfNeeded();
    // Four models from the failed attempt and four from the second, so nothing was carried over.
    EXPECT_EQ(loads().size(), 8u);
    EXPECT_TRUE(pack.constants() && pack.condStep() && pack.flowDecoder());

    // The stateful placement on a system without it: after the download, before any model.
    writePack(english, Placement::aneState);
    loads_.clear();
    auto state = store(english, Placement::aneState);
    {
        // The older version applies only inside this block; the loadIfNeeded after it runs without
        // the override and succeeds on the same store.
        const platform::foundation::ScopedOperatingSystemVersion older({14, 7, 0});
        try {
            state.loadIfNeeded();
            ADD_FAILURE() << "loaded";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
            EXPECT_EQ(error.message(), "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        }
    }
    EXPECT_EQ(state.repoDir(), root(english));
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(modelNotFound([&] { state.stateModels(); }), "PocketTTS state models not loaded");
    state.loadIfNeeded();
    // Prefill, generate and the Mimi decoder; the refused attempt added none.
    EXPECT_EQ(loads().size(), 3u);
}

TEST_F(PocketTtsModelStoreTest, VoicesAreFetchedOnceAndKeptUnderTheNameAsAsked) {
    const auto english = PocketTtsLanguage::english;
    writePack(english, Placement::gpu);
    auto pack = store(english);
    EXPECT_EQ(modelNotFound([&] { pack.voiceData("alba"); }), "PocketTTS repository not loaded");
    pack.loadIfNeeded();

    const auto bob = st::voiceTensors(3, std::vector<std::int64_t>(6, 3));
    // Only bob is put on the hub, so alba at the end has to come from the pack on disk.
    testsupport::serveRepository(hub_, remote, "main", {{"v2.1/english/constants_bin/bob.safetensors", st::file(bob)}});
    // The file fetched is bob.safetensors although "bob!" is asked for: the name is reduced for
    // the file, while the store's entry keeps the spelling.
    const auto voice = pack.voiceData("bob!");
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    EXPECT_EQ(voice, PocketTtsConstantsLoader::loadVoice("bob", root(english)));
    const auto fetched = requests();
    EXPECT_EQ(fetched, 1u);
    // With the file gone, the other spelling below has to go back to the hub, which makes the
    // separate entry visible in the request count.
    fs::remove(root(english) / "constants_bin" / "bob.safetensors");
    EXPECT_EQ(pack.voiceData("bob!"), voice);  // from the store, not the disk
    EXPECT_EQ(requests(), fetched);
    // Another spelling is another entry, fetched again.
    EXPECT_EQ(pack.voiceData("bob"), voice);
    EXPECT_EQ(requests(), fetched + 1);
    EXPECT_EQ(pack.voiceData("alba").cacheSnapshot->cacheSeqLen, 2);
}

TEST_F(PocketTtsModelStoreTest, ClonesWithThePacksOwnEncoderOrTheSharedOneAndItsProjection) {
    HFClient::setOfflineMode(true);  // an encoder not on disk cannot be had
    const std::vector<float> samples(24'000, 0.25F);
    const auto sharedEncoder = coded::writeCodedMimiEncoder(repoDir());
    // Computes the expected voice with the cloner directly, so each comparison states which
    // encoder and projection the store must have used.
    const auto cloneWith = [&](const fs::path& encoder, const std::optional<PocketTtsVoiceCloner::SpeakerProjection>& projection) {
        return PocketTtsVoiceCloner::cloneVoice(samples, *MLModel::load(encoder), projection);
    };
    // The store logs these warnings at error level, so that is the type collected.
    const auto warnings = [&] { return logged(platform::log::OSLogType::error); };
    const auto warningsSince = [&](std::size_t count) {
        auto all = warnings();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(count), all.end());
    };

    // English: only the shared encoder, and no projection or warning without its files.
    {
        const auto english = PocketTtsLanguage::english;
        writePack(english, Placement::aneState);
        auto pack = store(english, Placement::aneState);
        EXPECT_FALSE(pack.isMimiEncoderAvailable());
        EXPECT_EQ(modelNotFound([&] { pack.cloneVoice(samples); }), "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        EXPECT_EQ(modelNotFound([&] { pack.mimiEncoder(); }), "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        pack.loadIfNeeded();
        // Availability does not mean loaded: it is already true here, once the folder is known and
        // the encoder lies on disk, while the encoder itself is only loaded by the next call.
        EXPECT_TRUE(pack.isMimiEncoderAvailable());
        pack.loadMimiEncoderIfNeeded();
        pack.loadMimiEncoderIfNeeded();
        EXPECT_EQ(loads().back(), (Load{"mimi_encoderv2.mlmodelc", {}, MLComputeUnits::cpuAndGPU}));
        EXPECT_EQ(log_->messagesContaining("per-language Mimi encoder").size(), 0u);
        EXPECT_FALSE(pack.mimiEncoderIsPackLocal());
        EXPECT_EQ(pack.cloneVoice(samples), cloneWith(sharedEncoder, std::nullopt));
        EXPECT_TRUE(warnings().empty());
        const auto info = logged(platform::log::OSLogType::info);
        EXPECT_EQ(info[info.size() - 2], "Loading Mimi encoder for voice cloning...");
        EXPECT_TRUE(info.back().starts_with("Mimi encoder loaded in "));
    }
    // A 6-layer pack without its own encoder falls back and warns at each clone.
    {
        const auto german = PocketTtsLanguage::german;
        writePack(german, Placement::aneState);
        auto pack = store(german, Placement::aneState);
        pack.loadIfNeeded();
        pack.loadMimiEncoderIfNeeded();
        EXPECT_FALSE(pack.mimiEncoderIsPackLocal());
        const auto warned = warnings().size();
        EXPECT_EQ(pack.cloneVoice(samples), cloneWith(sharedEncoder, std::nullopt));
        pack.cloneVoice(samples);
        const auto added = warningsSince(warned);
        const std::string text =
            "PocketTTS live voice cloning for the german (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is "
            "unavailable \u2014 the shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
            "can be downloaded, or use the 24-layer variant (german_24l) (#793).";
        EXPECT_EQ(added, std::vector<std::string>(2, text));

        // Its own encoder, when present, is used without any projection file being read.
        st::writeConstantsFile(root(german), "speaker_proj_weight.bin", std::string(131'068, '\0'));
        const auto own = coded::writeCodedMimiEncoder(folder_ / "own");
        fs::rename(own, root(german) / "mimi_encoderv3.mlmodelc");
        // A new store is needed because the first one already holds the shared encoder.
        auto local = store(german, Placement::aneState);
        local.loadIfNeeded();
        local.loadMimiEncoderIfNeeded();
        EXPECT_TRUE(local.mimiEncoderIsPackLocal());
        EXPECT_EQ(loads().back().file, "mimi_encoderv3.mlmodelc");
        const auto before = warnings().size();
        local.cloneVoice(samples);
        EXPECT_EQ(warnings().size(), before);
        EXPECT_EQ(log_->messagesContaining("Loading pack-local Mimi encoder (german)...").size(), 1u);
    }
    // A 24-layer pack: a short projection file is ignored with two warnings; whole files project.
    {
        const auto german24 = PocketTtsLanguage::german24L;
        writePack(german24, Placement::aneState);
        const auto weight = root(german24) / "constants_bin" / "speaker_proj_weight.bin";
        // The same short file, but this pack relies on the shared encoder, so here it is read and
        // refused for its size, and the clone goes on without a projection.
        st::writeConstantsFile(root(german24), "speaker_proj_weight.bin", std::string(131'068, '\0'));
        auto pack = store(german24, Placement::aneState);
        pack.loadIfNeeded();
        pack.loadMimiEncoderIfNeeded();
        const auto before = warnings().size();
        EXPECT_EQ(pack.cloneVoice(samples), cloneWith(sharedEncoder, std::nullopt));
        EXPECT_EQ(warningsSince(before),
                  (std::vector<std::string>{"PocketTTS projection file speaker_proj_weight.bin has 131068 bytes, expected 131072; ignoring.",
                                            "PocketTTS speaker projection assets missing for german_24l (need encoder_recover_pinv.bin at "
                                            "repo root and speaker_proj_weight.bin in constants_bin). Live voice cloning will not place the "
                                            "voice correctly until they are available (#793)."}));

        // Each matrix has 32768 floats of 4 bytes, which makes the 131072 bytes expected of a
        // file.
        PocketTtsVoiceCloner::SpeakerProjection projection{std::vector<float>(32'768), std::vector<float>(32'768)};
        for (std::size_t j = 0; j < 32; ++j) {
            // Taken as rows of 32, the first matrix gets a 1 at row j, column j and the second a 3
            // at row j + 7, column j; for j = 0 these are index 0 and index 224. The shift and the
            // factor make the projected voice differ from the plain one.
            projection.encoderRecoverPinv[j * 32 + j] = 1;
            projection.targetProj[(j + 7) * 32 + j] = 3;
        }
        writeFile(repoDir() / "encoder_recover_pinv.bin",
                  std::string(reinterpret_cast<const char*>(projection.encoderRecoverPinv.data()), 131'072));
        writeFile(weight, std::string(reinterpret_cast<const char*>(projection.targetProj.data()), 131'072));
        // The same store picks up the files now that they are whole, so the earlier miss was not
        // remembered and no reload is needed.
        const auto projected = pack.cloneVoice(samples);
        EXPECT_EQ(projected, cloneWith(sharedEncoder, projection));
        // Without this check, the one above would also pass if the projection had no effect.
        EXPECT_NE(projected, cloneWith(sharedEncoder, std::nullopt));
        fs::remove(weight);
        EXPECT_EQ(pack.cloneVoice(samples), projected);  // kept once loaded
    }
}

TEST_F(PocketTtsModelStoreTest, OneOperationOfEachKindRunsAtATime) {
    const auto english = PocketTtsLanguage::english;
    writePack(english, Placement::aneState);
    coded::writeCodedMimiEncoder(repoDir());
    testsupport::serveRepository(hub_, remote, "main",
                                 {{"v2.1/english/constants_bin/bob.safetensors", st::file(st::voiceTensors(1, std::vector<std::int64_t>(6, 1)))}});
    auto pack = store(english, Placement::aneState);
    // Declared after pack, so the threads are joined before the store they refer to is destroyed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // Every thread runs the steps in this order, since voiceData throws until the
            // repository is loaded; the overlap comes from running four of them.
            pack.loadIfNeeded();
            EXPECT_EQ(pack.voiceData("bob").promptLength, 0);
            pack.loadMimiEncoderIfNeeded();
            EXPECT_TRUE(pack.mimiEncoder());
            EXPECT_TRUE(pack.contents().stateModels.has_value());
        });
    }
    // Destroying a jthread joins it, so the counts below are read only after all four have
    // finished.
    threads.clear();
    EXPECT_EQ(loads().size(), 4u);  // two functions, the Mimi decoder, the encoder
    // Four threads asked for bob, but only the first request reaches the hub; the others get the
    // stored voice.
    EXPECT_EQ(requests(), 1u);
}

}  // namespace
}  // namespace sonavox
