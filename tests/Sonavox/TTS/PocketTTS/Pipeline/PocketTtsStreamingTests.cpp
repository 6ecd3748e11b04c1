/*
 * Tests PocketTTS streaming and offline synthesis on the gpu and ane placements, from the store
 * binding to the encoded audio. A coded pack is loaded through the real store, with the flow-LM
 * step wrapped to count calls, to pause on demand and to script the end-of-speech logit. Each
 * stream is drained to its end or its error, and the samples are read as a picture of the cache:
 * sample 0 the position, samples 1 to 31 the first value of the rows, sample 32 the decoder's
 * counter. Scripted logits thus decide how long a chunk lasts, and the tests derive frame counts,
 * log lines and errors from that.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

namespace coded = testsupport::codedpockettts;
namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using Placement = PocketTtsModelPlacement;
using Model = PocketTtsModelStore::Model;

constexpr auto english = PocketTtsLanguage::english;

struct Drained {
    std::vector<AudioFrame> frames;
    std::string error;
};

// Keeps the frames that came before a failure together with its message, which the full-cache test
// needs: there both the frame count and the error matter.
Drained drain(const AudioFrameStream& stream) {
    Drained drained;
    try {
        while (auto frame = stream.next()) drained.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        drained.error = error.what();
    }
    return drained;
}

// Frames alike bit for bit (the coded samples may hold NaN).
bool sameFrames(const std::vector<AudioFrame>& a, const std::vector<AudioFrame>& b) {
    const auto same = [](const AudioFrame& x, const AudioFrame& y) {
        // The bytes are compared because NaN is unequal to itself as a float, and on the gpu
        // placement the first sequence, which the samples show, is NaN.
        return x.samples.size() == y.samples.size() &&
               std::memcmp(x.samples.data(), y.samples.data(), x.samples.size() * sizeof(float)) == 0 && x.frameIndex == y.frameIndex &&
               x.chunkIndex == y.chunkIndex && x.chunkCount == y.chunkCount && x.utteranceIndex == y.utteranceIndex;
    };
    return std::ranges::equal(a, b, same);
}

// The size is compared first, so memcmp does not read past the shorter vector.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Gives the exception's message, or "no error" when the call returns, so one string comparison
// covers both outcomes.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A 6-layer voice snapshot whose caches fill `positions` positions; key row r holds 7000 + r.
PocketTtsVoiceData snapshotVoice(std::int64_t positions) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = positions;
    for (int layer = 0; layer < 6; ++layer) {
        // Room for two blocks of positions x 1024 floats. Only the first float of each row in the
        // first block is set: row 3 is at index 3072 and holds 7003.
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 1024));
        for (std::int64_t row = 0; row < positions; ++row) cache[static_cast<std::size_t>(row * 1024)] = static_cast<float>(7000 + row);
        snapshot.layers.push_back({std::move(cache), positions});
    }
    return {{}, 0, std::move(snapshot)};
}

TEST(PocketTtsSynthesizerContext, BindsAStoreForAnOperationAndRestoresThePreviousOne) {
    const auto outer = std::make_shared<PocketTtsModelStore>(english);
    const auto inner = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::german);
    EXPECT_EQ(boundModelStore(), nullptr);
    const auto seen = withModelStore(outer, [&] {
        // The inner operation throws, so this also checks that the previous store comes back when
        // the binding is left by an exception; the value returned below must be outer again.
        EXPECT_THROW(withModelStore(inner, [&]() -> int {
                         EXPECT_EQ(boundModelStore(), inner);
                         throw std::runtime_error("failed");
                     }),
                     std::runtime_error);
        // Starts as outer, so the null seen after the join can only have been assigned by the
        // thread.
        std::shared_ptr<PocketTtsModelStore> elsewhere = outer;
        std::thread([&] { elsewhere = boundModelStore(); }).join();
        EXPECT_EQ(elsewhere, nullptr);  // bound on this thread only
        return boundModelStore();
    });
    EXPECT_EQ(seen, outer);
    EXPECT_EQ(boundModelStore(), nullptr);
}

class PocketTtsStreamingTest : public ModelHubTest {
protected:
    // The coded pack through the real store, the flow-LM step's end-of-speech logit scripted:
    // `firstStepEos_` at each chunk's first step (its sequence is the BOS or NaN), else -10.
    std::shared_ptr<PocketTtsModelStore> loadStore(Placement placement) {
        // Written before the store is built, because the pack depends on the placement and
        // loadIfNeeded reads it from disk.
        coded::writeCodedPack(root(), 6, placement == Placement::ane);
        auto store = std::make_shared<PocketTtsModelStore>(
            english, folder_.path(), PocketTtsPrecision::fp16, placement, PocketTtsComputeUnits{}, [this](const fs::path& url, const auto& configuration) {
                Model model = platform::coreml::MLModel::load(url, configuration);
                // The other models are used as loaded; only the flow-LM step is wrapped.
                if (!url.filename().string().starts_with("flowlm_step")) return model;
                return Model(testsupport::interceptedModel(model, [this](const auto& inputs, const auto& predict) {
                    // Counted before the gate runs, so a gate that tests steps_ sees the number of
                    // the step it is holding, starting from 1.
                    steps_.fetch_add(1);
                    if (gate_) gate_();
                    // Predicts for real and replaces just the logit, so the cache rows and the
                    // latent passed on are those of the coded model.
                    auto outputs = predict(inputs);
                    const auto first = inputs.at("sequence").multiArrayValue()->get(0);
                    auto eos = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, platform::coreml::MLMultiArrayDataType::float32);
                    // A first step is recognised by its input: NaN on the gpu placement, 0.5 on
                    // ane. The logit is read at each call, so a test can change it between streams
                    // without loading again.
                    eos->set(0, std::isnan(first) || first == 0.5 ? firstStepEos_.load() : -10.0F);
                    outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                    return outputs;
                }));
            });
        store->loadIfNeeded();
        return store;
    }

    fs::path root() const { return folder_ / "Models/pocket-tts/v2.1/english"; }

    // Keeps the synthesizer's own category, so messages from the store or other parts cannot shift
    // the expected lines.
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "PocketTtsSynthesizer") messages.push_back(entry.message);
        }
        return messages;
    }

    // Above the end-of-speech threshold, so by default a chunk ends after its short tail.
    std::atomic<float> firstStepEos_ = -3.0F;
    std::atomic<int> steps_ = 0;
    // Runs on the thread that executes the step. It is a plain function object without a lock, so
    // set it before a stream starts; an empty one is skipped.
    std::function<void()> gate_;
};

TEST_F(PocketTtsStreamingTest, SpeaksEachChunkFromAFreshCacheAndCarriesTheDecoderStateOn) {
    for (const auto placement : {Placement::gpu, Placement::ane}) {
        SCOPED_TRACE(rawValue(placement));
        const auto store = loadStore(placement);
        const std::string text = "Hi there. There hi.";
        const auto voice = store->voiceData("alba");
        const auto tokenizer = store->constants()->tokenizer;
        // Splits the text with the same budget of 10 tokens that is passed to the stream below, so
        // the expected chunks match those spoken.
        const auto chunks = chunkTextWithMetadata(text, tokenizer, 10, 10, 2, english);
        ASSERT_GE(chunks.size(), 2u);
        const auto chunkCount = static_cast<std::int64_t>(chunks.size());
        log_->clear();
        const auto drained = withModelStore(store, [&] { return drain(synthesizeStreaming(text, "alba", 0, 7, 10, english)); });
        EXPECT_EQ(drained.error, "");
        // EOS at each chunk's first step; the chunk keeps framesAfterEos + 2 steps from it.
        std::vector<std::string> expectedLog = {"PocketTTS streaming synthesis with custom voice: 'Hi there. There hi.'"};
        // Index into all drained frames. It is not reset between chunks, which is why it also
        // predicts the decoder's counter.
        std::size_t next = 0;
        for (std::int64_t chunkIndex = 0; chunkIndex < chunkCount; ++chunkIndex) {
            const auto& chunk = chunks[static_cast<std::size_t>(chunkIndex)];
            const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, english);
            const auto ids = tokenizer.encode(normalized.text);
            const auto position = 2 + static_cast<std::int64_t>(ids.size());
            // Row r is shown in sample 1 + r and sample 32 is the counter, so the row at this
            // position, written by the first step, is visible only up to position 30.
            ASSERT_LT(position, 31);
            for (std::int64_t step = 0; step < normalized.framesAfterEos + 2; ++step, ++next) {
                ASSERT_LT(next, drained.frames.size());
                const auto& frame = drained.frames[next];
                EXPECT_EQ(frame.chunkIndex, chunkIndex);
                EXPECT_EQ(frame.frameIndex, step);
                EXPECT_EQ(frame.chunkCount, chunkCount);
                EXPECT_EQ(frame.utteranceIndex, std::nullopt);
                EXPECT_EQ(frame.samples[32], 100 + static_cast<float>(next)) << "the decoder's counter runs on across chunks";
                // Each step adds one cache row, so the position grows with the step and starts
                // again from the voice and text length in the next chunk.
                EXPECT_EQ(frame.samples[0], static_cast<float>(position + step));
            }
            // The chunk's fresh cache: the voice's two rows, the chunk's own text rows, then the first sequence.
            const auto& first = drained.frames[next - static_cast<std::size_t>(normalized.framesAfterEos + 2)];
            // next already points past this chunk, so its first frame was found by stepping back
            // framesAfterEos + 2. The two voice rows must equal the voice's own cache again,
            // whatever the previous chunk wrote.
            for (std::size_t row = 0; row < 2; ++row) EXPECT_EQ(first.samples[1 + row], voice.cacheSnapshot->layers[0].cache[row * 1024]);
            for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(first.samples[3 + k], static_cast<float>(ids[k] + 1000)) << k;
            const auto sequence = first.samples[static_cast<std::size_t>(1 + position)];
            // The row at this position is what the first step wrote from its start-of-sequence
            // input, and that input differs by placement.
            if (placement == Placement::ane) {
                EXPECT_EQ(sequence, 0.5F);
            } else {
                EXPECT_TRUE(std::isnan(sequence));
            }
            const auto number = std::to_string(chunkIndex + 1);
            expectedLog.push_back("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" + normalized.text + "'");
            expectedLog.push_back("KV cache prefilled to position " + std::to_string(position));
            // The end is detected at step 0 although the chunk goes on: the log names the step
            // with the logit, not the last frame.
            expectedLog.push_back("Stream chunk " + number + " EOS at step 0");
        }
        EXPECT_EQ(next, drained.frames.size());
        // Compares the whole list, so an extra, missing or reordered line fails too.
        EXPECT_EQ(logged(), expectedLog);
    }
}

TEST_F(PocketTtsStreamingTest, TheSameSeedDrawsTheSameNoise) {
    const auto store = loadStore(Placement::gpu);
    const auto speak = [&](std::optional<std::uint64_t> seed) {
        return withModelStore(store, [&] { return drain(synthesizeStreaming("Hi.", "alba", 1, seed, 50, english)).frames; });
    };
    const auto seven = speak(7);
    EXPECT_EQ(seven.size(), 5u);
    EXPECT_TRUE(sameFrames(speak(7), seven));
    EXPECT_FALSE(sameFrames(speak(8), seven));
    // Without a seed, two runs must differ from each other, so a fixed default seed would fail
    // here.
    EXPECT_FALSE(sameFrames(speak(std::nullopt), speak(std::nullopt)));
}

TEST_F(PocketTtsStreamingTest, EndsAChunkAfterItsEosTailOrItsBudget) {
    const auto store = loadStore(Placement::gpu);
    // eos is the logit at a chunk's first step, chunkFrames the frames expected from each chunk,
    // and maxTokens the budget that splits the text.
    struct Case {
        float eos;
        std::string text;
        std::size_t chunkFrames;
        std::int64_t chunks;
        std::int64_t maxTokens;
    };
    // A NaN logit must behave like no end of speech. The cases also pin the threshold: -3.99 ends
    // the chunk after its 3 steps, while -4.0 does not and lets it run to 3 x 12.5 = 37.5, cut to
    // 37.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // A sentence of five words keeps 1 + 2 steps from its EOS; without an EOS the estimate of
    // (1 + 2) x 12.5 frames ends the chunk, and the stream goes on.
    const Case cases[] = {{-3.99F, "Hi there hi there hi.", 3, 1, 50}, {-4.0F, "Hi. Hi.", 37, 2, 4}, {nan, "Hi.", 37, 1, 50}};
    for (const auto& [eos, text, chunkFrames, chunks, maxTokens] : cases) {
        SCOPED_TRACE(eos);
        firstStepEos_ = eos;
        const auto drained = withModelStore(store, [&] { return drain(synthesizeStreaming(text, "alba", 0, 1, maxTokens, english)); });
        EXPECT_EQ(drained.error, "");
        // With "Hi. Hi." and 4 tokens per chunk there are two chunks of 37, so 74 frames: running
        // out of the estimate ends a chunk but not the stream.
        ASSERT_EQ(drained.frames.size(), chunkFrames * static_cast<std::size_t>(chunks));
        EXPECT_EQ(drained.frames.back().chunkIndex, chunks - 1);
        EXPECT_EQ(drained.frames.back().frameIndex, static_cast<std::int64_t>(chunkFrames) - 1);
    }
}

TEST_F(PocketTtsStreamingTest, ACacheTooFullForTheChunkEndsTheStreamWithItsPosition) {
    const auto store = loadStore(Placement::gpu);
    const auto loaded = store->contents();
    // Without an end of speech "Hi." would run for 37 frames, more than the 16 positions or fewer
    // left here, so the cache gives out first.
    firstStepEos_ = -10;
    const auto speak = [&](const PocketTtsVoiceData& voice, const std::string& text) {
        return drain(synthesizeStreaming(loaded, Placement::gpu, text, voice, 0, 1, 50, english));
    };
    // The budget comes from the cache: its frames, then the error.
    const auto near = speak(snapshotVoice(496), "Hi.");
    // Conditioning ends at the voice's 496 positions plus the text's n tokens. Each frame takes
    // one more position, so 16 - n frames come out before the error.
    const auto position = 496 + static_cast<std::int64_t>(store->constants()->tokenizer.encode(normalizeText("Hi.", false, english).text).size());
    EXPECT_EQ(near.frames.size(), static_cast<std::size_t>(512 - position));
    EXPECT_EQ(near.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
                              std::to_string(position) + ", capacity 512");
    // With an EOS whose tail fits, the same budget is enough.
    firstStepEos_ = -3;
    // The logit now ends the chunk after five frames, which fit in the same space, so a nearly
    // full cache alone is no error.
    EXPECT_EQ(speak(snapshotVoice(496), "Hi.").error, "");
    // A prefill that fills the cache leaves no frame.
    firstStepEos_ = -10;
    // position - 496 is the token count n, so a voice of 512 - n positions is filled to exactly
    // 512 by the text.
    const auto full = speak(snapshotVoice(512 - (position - 496)), "Hi.");
    EXPECT_TRUE(full.frames.empty());
    EXPECT_EQ(full.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                          "position 512, capacity 512");
}

TEST_F(PocketTtsStreamingTest, SetUpChecksTheContextTheBudgetAndEachLoadedItemInTurn) {
    const PocketTtsVoiceData voice = snapshotVoice(2);
    // No store is bound yet, so all three entry points must fail on the context, whether the voice
    // is given as data or by name.
    EXPECT_EQ(failure([&] { synthesizeStreaming("Hi.", voice, 0, 1, 50, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    EXPECT_EQ(failure([&] { synthesizeStreaming("Hi.", "alba", 0, 1, 50, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    EXPECT_EQ(failure([&] { synthesize("Hi.", "alba", 0, 1, false, 50, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");

    const auto store = loadStore(Placement::gpu);
    const auto complete = store->contents();
    // The contents are complete here, so the zero budget is the only thing that can be refused.
    EXPECT_EQ(failure([&] { synthesizeStreaming(complete, Placement::gpu, "Hi.", voice, 0, 1, 0, english); }),
              "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
    using Contents = PocketTtsModelStore::Contents;
    // Listed in the order in which set-up checks the items; the loop below depends on that order,
    // so a new item belongs at its place in the sequence.
    const std::vector<std::pair<std::function<void(Contents&)>, std::string>> absent = {
        {[](Contents& c) { c.constants.reset(); }, "PocketTTS constants not loaded"},
        {[](Contents& c) { c.condStep.reset(); }, "PocketTTS cond_step model not loaded"},
        {[](Contents& c) { c.flowlmStep.reset(); }, "PocketTTS flowlm_step model not loaded"},
        {[](Contents& c) { c.flowDecoder.reset(); }, "PocketTTS flow_decoder model not loaded"},
        {[](Contents& c) { c.mimiDecoder.reset(); }, "PocketTTS mimi_decoder model not loaded"},
        {[](Contents& c) { c.condLayerKeys.reset(); }, "PocketTTS cond_step layer keys not discovered"},
        {[](Contents& c) { c.flowlmLayerKeys.reset(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[](Contents& c) { c.mimiDecoderKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[](Contents& c) { c.repoDir.reset(); }, "PocketTTS repository not loaded"},
    };
    // Each missing item alone, and with every later one missing too: the first in order is named.
    for (std::size_t i = 0; i < absent.size(); ++i) {
        // one lacks item i alone, which shows that the item is checked at all. from lacks i and
        // all that follow, which shows that it is checked before them: for i = 0 all nine are gone
        // and the constants are named.
        auto one = complete;
        absent[i].first(one);
        auto from = complete;
        for (std::size_t j = i; j < absent.size(); ++j) absent[j].first(from);
        for (const auto& loaded : {one, from}) {
            try {
                synthesizeStreaming(loaded, Placement::gpu, "Hi.", voice, 0, 1, 50, english);
                // Reached only when set-up accepted incomplete contents; the entry's text tells
                // which item was missed.
                ADD_FAILURE() << absent[i].second;
            } catch (const PocketTTSError& error) {
                EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
                EXPECT_EQ(error.message(), absent[i].second);
            }
        }
    }
    // Without the prefill model the one-token path of the step model speaks the same frames.
    auto stepOnly = complete;
    // Takes cond_step straight from the pack. The scripted logit still applies, since the flow-LM
    // step in the copied contents remains the wrapped one.
    stepOnly.condStep = platform::coreml::MLModel::load(root() / "cond_step.mlmodelc");
    stepOnly.condPrefill.reset();
    const auto batched = drain(synthesizeStreaming(complete, Placement::gpu, "Hi there.", voice, 0, 1, 50, english));
    const auto oneByOne = drain(synthesizeStreaming(stepOnly, Placement::gpu, "Hi there.", voice, 0, 1, 50, english));
    EXPECT_EQ(oneByOne.error, "");
    EXPECT_EQ(batched.frames.size(), 5u);
    // Feeding the prompt one token at a time has to leave the same cache as the batched prefill,
    // or the samples that show its rows would differ.
    EXPECT_TRUE(sameFrames(oneByOne.frames, batched.frames));
}

TEST_F(PocketTtsStreamingTest, ATextThatCleansToNothingSpeaksNothing) {
    const auto store = loadStore(Placement::gpu);
    for (const std::string text : {"", "   ", "\n\t"}) {
        const auto drained = withModelStore(store, [&] { return drain(synthesizeStreaming(text, "alba", 0, 1, 50, english)); });
        EXPECT_TRUE(drained.frames.empty());
        EXPECT_EQ(drained.error, "");
    }
    // Empty streams alone would not prove that no work was done; the counter shows that the
    // flow-LM step did not run for any of the three texts.
    EXPECT_EQ(steps_, 0);
    log_->clear();
    // Post-processing is switched on to cover it with no samples at all.
    const auto result = withModelStore(store, [&] { return synthesize("  ", "alba", 0, 1, true, 50, english); });
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.samples.empty());
    // The audio is not empty: it equals what the WAV encoder gives for an empty sample list.
    EXPECT_EQ(result.audio, AudioWAV::data({}, 24000, true));
    const auto messages = logged();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "PocketTTS synthesizing with custom voice: '  '");
    // The elapsed time varies from run to run, so only the text around it is compared.
    EXPECT_TRUE(messages[2].starts_with("Generated 0 frames in ") && messages[2].ends_with("s")) << messages[2];
    EXPECT_EQ(messages[3], "Audio duration: 0.00s");
}

TEST_F(PocketTtsStreamingTest, OfflineSynthesisJoinsTheFramesAndEncodesThem) {
    const auto store = loadStore(Placement::gpu);
    const std::string text = "Hi there. There hi.";
    // Uses the same seed, temperature and token budget as the offline calls below; with other
    // noise or other chunks the samples could not match.
    const auto streamed = withModelStore(store, [&] { return drain(synthesizeStreaming(text, "alba", 0.5F, 3, 10, english)).frames; });
    std::vector<float> joined;
    for (const auto& frame : streamed) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    for (const bool deEss : {false, true}) {
        SCOPED_TRACE(deEss);
        log_->clear();
        const auto result = withModelStore(store, [&] { return synthesize(text, "alba", 0.5F, 3, deEss, 10, english); });
        auto expected = joined;
        // Applied once to the joined samples, not frame by frame, just as the offline result is
        // expected to be.
        if (deEss) AudioPostProcessor::applyTtsPostProcessing(expected, 24000, -3.0F, false);
        EXPECT_TRUE(sameSamples(result.samples, expected));
        EXPECT_EQ(result.audio, AudioWAV::data(expected, 24000, true));
        EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(streamed.size()));
        EXPECT_EQ(result.eosStep, std::nullopt);
        // A frame lasts 0.08 s, which is 1920 samples at 24000 Hz, so ten frames would be logged
        // as 0.80s.
        EXPECT_EQ(logged().back(), "Audio duration: " + platform::foundation::formatFixed(0.08 * static_cast<double>(streamed.size()), 2) + "s");
    }

    // A failed stream is no result; a stopped caller gets no truncated one.
    firstStepEos_ = -10;
    // At most 12 of the 512 positions are free and no end of speech comes, so the stream fails
    // after some frames. The call must throw instead of returning those.
    EXPECT_THROW(withModelStore(store, [&] { return synthesize("Hi.", snapshotVoice(500), 0, 3, false, 10, english); }), PocketTTSError);
    std::stop_source stop;
    // Stop is requested before synthesis begins, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(withModelStore(store, [&] { return synthesize(text, "alba", 0, 3, false, 10, english, stop.get_token()); }),
                 platform::concurrency::CancellationError);
}

TEST_F(PocketTtsStreamingTest, AConsumerThatStopsStopsTheProducerBeforeItsNextStep) {
    const auto store = loadStore(Placement::gpu);
    // Keeps the chunk going for its 37-step estimate, so the stream cannot end by itself during
    // the test.
    firstStepEos_ = -10;
    std::promise<void> stopped;
    // A shared future, because std::function needs a copyable callable and a plain future can only
    // be moved.
    auto released = stopped.get_future().share();
    gate_ = [this, released] {
        // Lets steps 1 and 2 through for the two frames read below and holds step 3 until the test
        // releases it.
        if (steps_ == 3) released.wait();
    };
    const auto decoder = store->flowDecoder();
    // Counted while the test already holds its own reference, so a return to this number means
    // that the producer has let go of the decoder.
    const auto baseline = decoder.use_count();
    const auto stream = withModelStore(store, [&] { return synthesizeStreaming("Hi.", "alba", 0, 1, 50, english); });
    std::stop_source stop;
    EXPECT_TRUE(stream.next(stop.get_token()));
    EXPECT_TRUE(stream.next(stop.get_token()));
    ASSERT_TRUE(testsupport::eventually([&] { return steps_ == 3; }));  // the third step is under way
    // Must come before the release: otherwise the producer could go on to a fourth step before it
    // learns of the stop.
    stop.request_stop();
    // Returns at once as an ended stream, although the producer is still held inside its third
    // step.
    EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
    stopped.set_value();
    EXPECT_TRUE(testsupport::eventually([&] { return decoder.use_count() == baseline; }));  // the producer is gone
    // Checked after the producer is gone, when no further step can come. The third step was
    // allowed to finish, but no fourth was begun.
    EXPECT_EQ(steps_, 3);
    // The stop is lasting: a later read without a token also finds the stream ended.
    EXPECT_EQ(stream.next(), std::nullopt);
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
