/*
 * Runs the speech pipeline frame by frame on coded models whose outputs echo their inputs, so
 * plain numbers show what reached each stage. Voice and text rows first fill the KV cache; a flow
 * LM step then appends its sequence and gives a transformer output, flowDecode turns that into a
 * 32-value latent, and the Mimi decoder turns the latent into samples. The latent also becomes the
 * next step's sequence. The KV cache and the Mimi state are changed in place by these calls, so a
 * test that needs a clean start builds new ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

namespace coded = testsupport::codedpockettts;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Turns a PocketTTSError into its message so that cases can be compared as strings. Other
// exception types pass through and fail the test, and a run that does not throw gives "no error",
// which matches none of the expected messages.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const PocketTTSError& error) {
        return error.message();
    }
    return "no error";
}

std::vector<float> rows(const std::vector<float>& firstValues) {
    std::vector<float> values;
    // One value fills a whole 1024-wide row, so {11, 12} becomes 2048 floats and any element of a
    // row identifies it.
    for (const auto value : firstValues) values.insert(values.end(), 1024, value);
    return values;
}

// A cloned voice of `frames` prompt frames holding 500 + k.
PocketTtsVoiceData clonedVoice(int frames) {
    std::vector<float> firsts;
    for (int k = 0; k < frames; ++k) firsts.push_back(static_cast<float>(500 + k));
    return {rows(firsts), frames, std::nullopt};
}

// Text rows holding id + 1000.
std::vector<std::vector<float>> textRows(const std::vector<int>& ids) {
    std::vector<std::vector<float>> result;
    for (const auto id : ids) result.emplace_back(1024, static_cast<float>(id + 1000));
    return result;
}

// Value 0 of the key rows from 0 up to `count`, for every layer alike.
std::vector<float> keyRows(const KVCacheState& state, int count) {
    std::vector<float> values;
    for (int row = 0; row < count; ++row) {
        const auto value = static_cast<float>(state.caches[0]->get(row * 1024));
        // Comparing the last element of the row in every layer with the first element in layer 0
        // catches both a half-written row and layers that drifted apart.
        for (const auto& cache : state.caches) EXPECT_EQ(cache->get(row * 1024 + 1023), value) << row;
        values.push_back(value);
    }
    return values;
}

KVCacheState prefill(const coded::Models& models, const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& text,
                     const std::optional<std::vector<float>>& bos, bool fast) {
    // Both models are passed whichever path is chosen; `fast` decides whether cond_prefill takes
    // batches or cond_step takes one row per call.
    return prefillKVCache(voice, text, bos, *models.condStep, models.condKeys, *models.condPrefill, models.prefillKeys, fast);
}

TEST(PocketTtsConditioning, FeedsTheVoiceThenTheTextInEitherPath) {
    auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    for (const bool split : {false, true}) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(testing::Message() << "split " << split << " fast " << fast);
            const auto models = coded::codedModels({2, split});
            const auto state = prefill(models, clonedVoice(2), textRows({3, 7}), std::vector<float>(1024, -1), fast);
            // Five rows are fed: bos_before_voice, two voice frames and two text tokens. The sixth
            // row must still be 0, which shows that nothing was written past the position.
            EXPECT_EQ(keyRows(state, 6), (std::vector<float>{-1, 500, 501, 1003, 1007, 0}));
            EXPECT_EQ(kvCachePosition(state), 5);
            EXPECT_EQ(models.calls->of("cond_step").size(), fast ? 0u : 5u);
            // Five rows would fit in one 256-row window, so two calls mean that the prompt goes in
            // as two batches rather than being merged.
            EXPECT_EQ(models.calls->of("cond_prefill").size(), fast ? 2u : 0u);
        }
    }
    EXPECT_EQ(sink->messagesContaining("KV cache prefilled").back(), "KV cache prefilled to position 5");
    platform::log::setSink(previous);

    // A snapshot already holds the voice: no bos_before_voice, the text follows its offset.
    const auto models = coded::codedModels({2, false});
    PocketTtsVoiceCacheSnapshot snapshot{{}, 2};
    // Each layer packs its two key rows first and its two value rows after them, with an offset of
    // 2 filled positions.
    for (int layer = 0; layer < 2; ++layer) snapshot.layers.push_back({rows({11, 12, 21, 22}), 2});
    auto state = prefill(models, {{}, 0, snapshot}, textRows({4}), std::nullopt, true);
    EXPECT_EQ(keyRows(state, 3), (std::vector<float>{11, 12, 1004}));
    // In the combined layout the values start after all 512 key rows, so the packed value row 21
    // has to move from row 2 of the snapshot to row 512 of the cache.
    EXPECT_EQ(state.caches[1]->get(512 * 1024), 21);  // the snapshot's values
    // No voice at all: only the text, from position 0, and no bos_before_voice.
    state = prefill(models, {}, textRows({5, 6}), std::vector<float>(1024, -1), false);
    EXPECT_EQ(keyRows(state, 3), (std::vector<float>{1005, 1006, 0}));
}

TEST(PocketTtsConditioning, BatchesInWindowsOf256) {
    const auto models = coded::codedModels({1, true});
    // 300 rows need one full window of 256 and a second with the remaining 44.
    std::vector<int> ids(300);
    for (int i = 0; i < 300; ++i) ids[static_cast<std::size_t>(i)] = i;
    const auto state = prefill(models, {}, textRows(ids), std::nullopt, true);
    EXPECT_EQ(kvCachePosition(state), 300);
    const auto calls = models.calls->of("cond_prefill");
    // Stops the test here if the count is wrong, since calls[1] is indexed below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second.at("valid_len").multiArrayValue()->get(0), 256);
    const auto second = calls[1].second.at("conditioning").multiArrayValue();
    EXPECT_EQ(calls[1].second.at("valid_len").multiArrayValue()->get(0), 44);
    // The last valid row of the second window is index 43, which is token 256 + 43 = 299 and so
    // holds 1299.
    EXPECT_EQ(second->get(43 * 1024), 1299);
    const auto values = second->floats();
    // The window has a fixed size, so the rows after the 44 valid ones are padding and must be
    // zero rather than leftovers from the first window.
    EXPECT_TRUE(std::all_of(values.begin() + 44 * 1024, values.end(), [](float value) { return value == 0; }));
    // Row 300 stays empty while row 299 holds the last token: padding neither advances the
    // position nor lands in the keys.
    EXPECT_EQ(keyRows(state, 301).back(), 0);
    EXPECT_EQ(keyRows(state, 300).back(), 1299);
}

TEST(PocketTtsConditioning, RejectsBadVoicesAndOutputsBeforeOrWhileFeeding) {
    const auto models = coded::codedModels({2, false});
    // Each case breaks one size or presence rule: a cloned voice without its bos row, a bos row
    // one float short, 2047 floats where two frames need 2048, and a text row of 1000. The lengths
    // are checked up front so that a bad prompt cannot leave a half-filled cache.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { prefill(models, clonedVoice(2), {}, std::nullopt, true); },
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
         "constants_bin/bos_before_voice.bin (added in the Sonavox #592 fix)."},
        {[&] { prefill(models, clonedVoice(2), {}, std::vector<float>(1023), false); }, "bos_before_voice has 1023 floats, expected 1024"},
        {[&] { prefill(models, {std::vector<float>(2047), 2, std::nullopt}, {}, std::vector<float>(1024), true); },
         "PocketTTS voice prompt holds 2047 floats, fewer than 2 frames of 1024"},
        {[&] { prefill(models, {}, {std::vector<float>(1000)}, std::nullopt, true); }, "PocketTTS text embedding has 1000 floats, expected 1024"},
    };
    for (const auto& [run, message] : cases) EXPECT_EQ(failure(run), message);
    EXPECT_TRUE(models.calls->list.empty());  // nothing reached a model

    // A model that leaves out layer 1's counter: layer 0 is already replaced.
    auto dropping = models;
    // The wrapper runs the real model and then removes one output, so everything else in the step
    // is genuine. `dropping` is a copy, which leaves `models` as it was.
    dropping.condStep = testsupport::interceptedModel(models.condStep, [](const auto& inputs, const auto& predict) {
        auto outputs = predict(inputs);
        outputs.erase("new_position1");
        return outputs;
    });
    auto state = emptyKVCacheState(2, false);
    const std::vector<float> token(1024, 9);
    EXPECT_EQ(failure([&] { runCondStep(token.data(), state, *dropping.condStep, dropping.condKeys); }),
              "Missing cond_step position output: new_position1");
    EXPECT_EQ(state.caches[0]->get(0), 9);
    // Layer 1 keeps its zeros although its cache output was present, so its missing counter is
    // noticed before that cache is stored.
    EXPECT_EQ(state.caches[1]->get(0), 0);
    // The counters now read 1 and 0. kvCachePosition refuses to choose between them, so a state
    // left by a failed step cannot quietly be used for another.
    EXPECT_EQ(failure([&] { kvCachePosition(state); }), "PocketTTS KV cache layer positions are inconsistent");

    auto split = coded::codedModels({1, true});
    auto missingValues = split.condStep;
    split.condStep = testsupport::interceptedModel(missingValues, [](const auto& inputs, const auto& predict) {
        auto outputs = predict(inputs);
        outputs.erase("new_v_cache0");
        return outputs;
    });
    auto splitState = emptyKVCacheState(1, true);
    EXPECT_EQ(failure([&] { runCondStep(token.data(), splitState, *split.condStep, split.condKeys); }),
              "Missing cond_step v-cache output: new_v_cache0");
    EXPECT_EQ(kvCachePosition(splitState), 1);  // the keys and counter came back before the values were missed
}

TEST(PocketTtsFrames, OneFrameShowsThePositionAndTheConditionedRows) {
    testsupport::TemporaryDirectory folder;
    // Crosses the two cache layouts with in-process and compiled models; all four must give the
    // same frames, apart from the start sequence.
    for (const auto& [split, compiled] : std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << (split ? "split" : "combined") << (compiled ? " compiled" : ""));
        coded::Options options{2, split};
        if (compiled) options.folder = folder / (split ? "split" : "combined");
        const auto models = coded::codedModels(options);
        // Fills positions 0 to 2 with bos, one voice frame and one token, so the first flow LM
        // step runs at position 3.
        auto state = prefill(models, clonedVoice(1), textRows({3}), std::vector<float>(1024, -1), true);
        const auto bos = createBosEmbedding(std::vector<float>(32, 0.5F));
        SeededRNG rng(7);
        // A folder that does not exist is accepted and leaves the tensors at zero, which is why
        // the decoder's counter starts at 0 below.
        auto mimi = loadMimiInitialState("/nonexistent", models.mimiKeys);

        // The split model takes no bos_emb input, as the last check of this test shows, so its
        // start latent has to be passed as the sequence itself.
        auto sequence = split ? createSequenceFromLatent(std::vector<float>(32, 0.5F)) : createNaNSequence();
        std::vector<std::vector<float>> frames;
        for (int step = 0; step < 2; ++step) {
            const auto [out, eos] = runFlowLMStep(sequence, bos, state, *models.flowlmStep, models.flowKeys);
            EXPECT_EQ(eos, -10);
            // Temperature 0 adds no noise, so the coded numbers arrive in the samples unchanged.
            const auto latent = flowDecode(*out, 0, *models.flowDecoder, rng);
            const std::vector<float> latentValues(latent.begin(), latent.end());
            frames.push_back(runMimiDecoder(latentValues, mimi, *models.mimiDecoder, models.mimiKeys));
            sequence = createSequenceFromLatent(latentValues);
        }
        ASSERT_EQ(frames[0].size(), 1920u);
        // Step 0 at position 3: rows bos, voice, text, then its own first sequence (NaN for the
        // combined layout, the BOS-like 0.5 given here for the split one); step 1 at 4 adds the
        // first latent, whose value 0 is step 0's position.
        EXPECT_EQ(std::vector<float>(frames[0].begin(), frames[0].begin() + 4), (std::vector<float>{3, -1, 500, 1003}));
        if (split) EXPECT_EQ(frames[0][4], 0.5F);
        else EXPECT_TRUE(std::isnan(frames[0][4]));
        EXPECT_EQ(frames[1][0], 4);
        // Sample 0 is the position and the samples after it are the key rows in order, so sample 5
        // is row 4, the one written by step 1.
        EXPECT_EQ(frames[1][5], 3);
        EXPECT_EQ(frames[0][32], 0);  // the decoder's call counter, carried in its state
        EXPECT_EQ(frames[1][32], 1);
        // Three prefilled rows plus one for each of the two steps.
        EXPECT_EQ(kvCachePosition(state), 5);
        const auto flowCalls = models.calls->of("flowlm_step");
        EXPECT_EQ(flowCalls[0].second.count("bos_emb"), split ? 0u : 1u);
    }
}

TEST(PocketTtsFrames, FlowDecodingAddsSeededNoiseAndReadsAnyLayout) {
    // The decoder's latent output is called var_42 here instead of latent_final, and flowDecode
    // must still find it.
    auto models = coded::codedModels({1, false, "var_42"});
    // A strided, 64-bit transformer output: read by logical index.
    auto storage = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2048}, MLMultiArrayDataType::float64);
    for (std::int64_t i = 0; i < 1024; ++i) storage->set(2 * i, static_cast<double>(i));
    // Strides {2048, 2} put logical element 3 at storage slot 6. Copying the raw buffer in order
    // would pick up the slots in between and give wrong latents.
    const auto strided = MLMultiArray::view(storage, 0, {1, 1024}, {2048, 2});
    SeededRNG rng(99), reference(99);
    const auto latent = flowDecode(*strided, 1.0F, *models.flowDecoder, rng);
    const auto noise = flowNoise(reference, 1.0F);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(latent[i], noise[i] + static_cast<float>(i)) << i;
    // Equal next words prove that flowDecode used up exactly the draws of one flowNoise call, so
    // the noise of later frames stays reproducible from the seed.
    EXPECT_EQ(rng.next(), reference.next());

    auto silent = models;
    // Returns no outputs at all, so there is nothing under any name that could be taken as the
    // latent.
    silent.flowDecoder = testsupport::interceptedModel(models.flowDecoder, [](const auto&, const auto&) { return coded::Features{}; });
    EXPECT_EQ(failure([&] { flowDecode(*strided, 0, *silent.flowDecoder, rng); }), "Missing fused flow decoder latent_final output");
    EXPECT_EQ(failure([&] { createBosEmbedding(std::vector<float>(31)); }), "PocketTTS latent has 31 values, expected 32");

    auto state = emptyKVCacheState(1, false);
    const auto sequence = createNaNSequence();
    auto keys = models.flowKeys;
    keys.eosLogit.reset();
    EXPECT_EQ(failure([&] { runFlowLMStep(sequence, createBosEmbedding(std::vector<float>(32)), state, *models.flowlmStep, keys); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    // Valid positions are 0 to 511, so 512 means full. With a single layer, this one counter is
    // the whole position.
    state.positions[0]->set(0, 512);
    EXPECT_EQ(failure([&] { runFlowLMStep(sequence, createBosEmbedding(std::vector<float>(32)), state, *models.flowlmStep, models.flowKeys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

TEST(PocketTtsMimi, InitialStateFilesAndStateOutputs) {
    testsupport::TemporaryDirectory root;
    testsupport::safetensors::writeConstantsFile(root.path(), "mimi_init_state/upsample_partial.bin", testsupport::safetensors::floatBytes({7}));
    // Three floats where the tensor holds six: the file is ignored as a whole rather than copied
    // in part.
    testsupport::safetensors::writeConstantsFile(root.path(), "mimi_init_state/attn0_cache.bin", testsupport::safetensors::floatBytes({1, 2, 3}));
    std::filesystem::create_directories(root / "constants_bin/mimi_init_state/attn0_offset.bin");  // never read: a zero-size tensor
    const auto models = coded::codedModels({1, false});
    auto state = loadMimiInitialState(root.path(), models.mimiKeys);
    EXPECT_EQ(state.tensors.at("upsample_partial")->get(0), 7);
    EXPECT_EQ(state.tensors.at("attn0_cache")->floats(), std::vector<float>(6, 0));  // the wrong size leaves zeros
    EXPECT_EQ(state.tensors.at("attn0_offset")->count(), 0);

    std::vector<float> latent(32);
    // Multiples of 0.125 up to 3.875 are exact in half precision too, so the half-precision runs
    // below can be compared for equality.
    for (std::size_t i = 0; i < 32; ++i) latent[i] = 0.125F * static_cast<float>(i);
    const auto samples = runMimiDecoder(latent, state, *models.mimiDecoder, models.mimiKeys);
    const auto half = coded::codedModels({1, false, "latent_final", true});
    // Each run needs its own initial state, because the decoder advances the one it is given;
    // reusing `state` would start the counter at 8.
    auto halfState = loadMimiInitialState(root.path(), half.mimiKeys);
    EXPECT_EQ(runMimiDecoder(latent, halfState, *half.mimiDecoder, half.mimiKeys), samples);
    const auto compiledHalf = coded::codedModels({1, false, "latent_final", true, false, root / "models"});
    auto compiledState = loadMimiInitialState(root.path(), compiledHalf.mimiKeys);
    EXPECT_EQ(runMimiDecoder(latent, compiledState, *compiledHalf.mimiDecoder, compiledHalf.mimiKeys), samples);
    EXPECT_EQ(samples[32], 7);
    EXPECT_EQ(state.tensors.at("upsample_partial")->get(0), 8);

    for (const bool compiled : {false, true}) {
        SCOPED_TRACE(compiled ? "compiled" : "in process");
        const auto dropping =
            coded::codedModels({1, false, "latent_final", false, true, compiled ? root / "dropping" : std::filesystem::path()});
        auto dropped = loadMimiInitialState(root.path(), dropping.mimiKeys);
        // Keeps the old tensor handles, because the check below is about identity: the replaced
        // cache may hold the same numbers as before.
        const auto carry = dropped.tensors.at("attn0_cache");
        const auto empty = dropped.tensors.at("attn0_offset");
        EXPECT_EQ(failure([&] { runMimiDecoder(latent, dropped, *dropping.mimiDecoder, dropping.mimiKeys); }),
                  "Missing Mimi state output: empty_next (for attn0_offset)");
        EXPECT_EQ(dropped.tensors.at("upsample_partial")->get(0), 8);  // the first two pairs already replaced
        EXPECT_NE(dropped.tensors.at("attn0_cache"), carry);
        // The state outputs are stored one by one in key order, so the tensor whose output is
        // missing is still the original object.
        EXPECT_EQ(dropped.tensors.at("attn0_offset"), empty);
        dropped.tensors.erase("attn0_cache");
        // The same decoder still drops an output, yet the absent input is reported, so inputs are
        // collected before outputs are looked at.
        EXPECT_EQ(failure([&] { runMimiDecoder(latent, dropped, *dropping.mimiDecoder, dropping.mimiKeys); }),
                  "Mimi state missing tensor 'attn0_cache'");
    }
    EXPECT_EQ(failure([&] { runMimiDecoder(std::vector<float>(31), state, *models.mimiDecoder, models.mimiKeys); }),
              "PocketTTS latent has 31 values, expected 32");
}

TEST(PocketTtsFrames, ACodedPackSpeaksItsVoiceAndTextRows) {
    testsupport::TemporaryDirectory folder;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "combined");
        const auto root = folder / (split ? "ane" : "gpu");
        // Writes a whole pack to disk, so this test also covers the file names, the constants and
        // voice loaders, and the tokenizer that the other tests bypass.
        const auto models = coded::writeCodedPack(root, 2, split);
        EXPECT_TRUE(std::filesystem::exists(root / (split ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc")));
        const auto constants = PocketTtsConstantsLoader::load(root);
        const auto voice = PocketTtsConstantsLoader::loadVoice("alba", root);
        const auto ids = constants.tokenizer.encode("hi there");
        ASSERT_EQ(ids, (std::vector<int>{1, 2}));
        // The voice brings ready-made key rows, so bosBeforeVoice is passed but adds no row: two
        // voice rows and two text rows give position 4.
        auto state = prefillKVCache(voice, embedTokens(ids, constants), constants.bosBeforeVoice, *models.condStep, models.condKeys,
                                    *models.condPrefill, models.prefillKeys, true);
        auto mimi = loadMimiInitialState(root, models.mimiKeys);
        SeededRNG rng(1);
        // As in the frame test, the split layout gets the start latent as its sequence and the
        // combined one gets NaN along with the bos embedding.
        const auto step = runFlowLMStep(split ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence(),
                                        createBosEmbedding(constants.bosEmbedding), state, *models.flowlmStep, models.flowKeys);
        const auto latent = flowDecode(*step.transformerOut, 0, *models.flowDecoder, rng);
        const auto samples = runMimiDecoder({latent.begin(), latent.end()}, mimi, *models.mimiDecoder, models.mimiKeys);
        // Position 4; the voice's two key rows (layer 0 holds 32 k at index k); the text ids' rows.
        EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 5), (std::vector<float>{4, 0, 32 * 1024, 1001, 1002}));
        // The decoder's counter starts from the pack's own Mimi state file, here 100, and not from
        // the zero used when no file is found.
        EXPECT_EQ(samples[32], 100);
    }
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
