/*
 * Runs whole sessions over coded models whose outputs echo their inputs, so the samples of a frame
 * show which rows the cache held and how far the decoder had run. The fixture writes such a pack,
 * loads it through the real store and wraps each model, which lets a test count predictions,
 * choose when a chunk ends and act in the middle of a step. Text enters through `enqueue`,
 * generation runs on its own thread, and the helpers read the frame stream until it ends or
 * throws. Something must end that stream first: `finish`, a cancel, a failure or the loss of the
 * session.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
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

// Blocks until the stream ends. Frames that arrived before a failure are kept beside its message,
// so a test can check both how far generation came and why it stopped.
Drained drain(const AudioFrameStream& stream) {
    Drained drained;
    try {
        while (auto frame = stream.next()) drained.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        drained.error = error.what();
    }
    return drained;
}

// Compares samples by their bits, so a NaN equals the same NaN and 0 differs from -0. The sizes
// are compared first because `memcmp` reads as many bytes from `y` as `x` holds.
bool sameFrames(const std::vector<AudioFrame>& a, const std::vector<AudioFrame>& b) {
    return std::ranges::equal(a, b, [](const AudioFrame& x, const AudioFrame& y) {
        return x.samples.size() == y.samples.size() &&
               std::memcmp(x.samples.data(), y.samples.data(), x.samples.size() * sizeof(float)) == 0 && x.frameIndex == y.frameIndex &&
               x.chunkIndex == y.chunkIndex && x.chunkCount == y.chunkCount && x.utteranceIndex == y.utteranceIndex;
    });
}

// Turns the outcome into text, so that a run which throws nothing shows up as "no error" in the
// failed comparison.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A 6-layer snapshot voice of `positions` positions; key row r holds 7000 + r.
PocketTtsVoiceData snapshotVoice(std::int64_t positions) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = positions;
    for (int layer = 0; layer < 6; ++layer) {
        // Keys fill the first half and values the second, 1024 floats per position in each. Two
        // positions give 4096 floats, with 7000 at index 0, 7001 at index 1024 and zeros
        // elsewhere.
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 1024));
        for (std::int64_t row = 0; row < positions; ++row) cache[static_cast<std::size_t>(row * 1024)] = static_cast<float>(7000 + row);
        snapshot.layers.push_back({std::move(cache), positions});
    }
    return {{}, 0, std::move(snapshot)};
}

// A cloned voice of `frames` frames, frame k filled with 500 + k.
PocketTtsVoiceData clonedVoice(std::int64_t frames) {
    PocketTtsVoiceData voice;
    voice.promptLength = frames;
    // Frames lie end to end without gaps: frame 1 covers floats 1024 to 2047, all of them 501.
    for (std::int64_t k = 0; k < frames; ++k) voice.audioPrompt.insert(voice.audioPrompt.end(), 1024, static_cast<float>(500 + k));
    return voice;
}

// Shares its counters and hooks with the generation thread, which reaches them through the wrapped
// models. Both `count` and `predictions` take the lock for that reason, and the end-of-speech
// value is atomic so a test can change it between sessions.
class PocketTtsSessionTest : public ModelHubTest {
protected:
    // The coded pack through the real store; every prediction counted by model, the flow-LM step's
    // end-of-speech logit -3 at each chunk's first step (else -10), and `gate_` run before each step.
    std::shared_ptr<PocketTtsModelStore> loadStore(Placement placement) {
        coded::writeCodedPack(root(), 6, placement == Placement::ane);
        // The loader below captures the fixture, and so does each wrapped model. None of them may
        // run a prediction after the fixture is gone.
        auto store = std::make_shared<PocketTtsModelStore>(
            english, folder_.path(), PocketTtsPrecision::fp16, placement, PocketTtsComputeUnits{}, [this](const fs::path& url, const auto& configuration) {
                const auto name = url.filename().string();
                const bool step = name.starts_with("flowlm_step");
                return Model(testsupport::interceptedModel(platform::coreml::MLModel::load(url, configuration),
                                                           [this, name, step](const auto& inputs, const auto& predict) {
                                                               // Counted before the gate and before the prediction,
                                                               // so a gate that reads `steps()` already sees the
                                                               // step it is holding up.
                                                               count(name);
                                                               if (step && gate_) gate_();
                                                               auto outputs = predict(inputs);
                                                               if (!step) return outputs;
                                                               // A leading NaN or 0.5 in the sequence is taken as
                                                               // the mark of a chunk's first step; later steps feed
                                                               // back other values and get -10.
                                                               const auto first = inputs.at("sequence").multiArrayValue()->get(0);
                                                               auto eos = std::make_shared<MLMultiArray>(
                                                                   std::vector<std::int64_t>{1, 1, 1}, platform::coreml::MLMultiArrayDataType::float32);
                                                               eos->set(0, std::isnan(first) || first == 0.5 ? firstStepEos_.load() : -10.0F);
                                                               // Replaces the model's own end-of-speech output,
                                                               // while the latent and the other outputs pass
                                                               // through as predicted.
                                                               outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                                                               return outputs;
                                                           }));
            });
        store->loadIfNeeded();
        return store;
    }

    // The pack is written here, below the folder handed to the store, and a test can load single
    // models from the same place.
    fs::path root() const { return folder_ / "Models/pocket-tts/v2.1/english"; }

    void count(const std::string& name) {
        const std::lock_guard lock(mutex_);
        ++predictions_[name];
    }
    int predictions(const std::string& name) {
        const std::lock_guard lock(mutex_);
        // A name that was not counted yet is inserted as 0, which is why this method is not const.
        // Counts add up over all sessions of a test.
        return predictions_[name];
    }
    int steps() { return predictions("flowlm_step.mlmodelc"); }

    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category) messages.push_back(entry.message);
        }
        return messages;
    }

    std::mutex mutex_;
    std::map<std::string, int> predictions_;
    // With -3 a chunk reaches its end of speech at the first step. Tests set -10 where generation
    // must run on until it is cancelled or the cache is full.
    std::atomic<float> firstStepEos_ = -3.0F;
    // Read on the generation thread without a lock, so it may be changed only before a session
    // gets text or after its frames have ended.
    std::function<void()> gate_;
};

// Sample 0 of an utterance's first frame gives the number of conditioned rows, the samples after
// it the first key of each row, and sample 32 counts decoder calls from 100. Leftovers of the
// first utterance in the voice cache would raise the count or move the rows of the second.
TEST_F(PocketTtsSessionTest, SpeaksEachUtteranceFromACopyOfTheVoiceCacheMadeOnce) {
    for (const auto placement : {Placement::gpu, Placement::ane}) {
        SCOPED_TRACE(rawValue(placement));
        const auto store = loadStore(placement);
        const auto prefill = placement == Placement::ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc";
        const auto voice = store->voiceData("alba");
        // Loading may log too; clearing here lets the exact message lists below cover the session
        // alone.
        log_->clear();
        const auto session = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
        EXPECT_EQ(predictions(prefill), 0);  // a snapshot voice needs none
        // The voice takes rows 0 and 1, so text starts at row 2. Of the 512 positions 509 are then
        // offered to a chunk, one fewer than 512 - 2.
        EXPECT_EQ(session->voiceCachePosition(), 2);
        EXPECT_EQ(session->maxTokensPerChunk(), 509);
        session->enqueue("Hi there.");
        // Blank text makes no utterance: it leaves no log line and uses up no index, so "There
        // hi." becomes utterance 1.
        session->enqueue(" \n ");
        session->enqueue("There hi.");
        session->finish();
        // The input is closed by now, so this text yields neither a frame nor a log line.
        session->enqueue("Dropped.");
        const auto drained = drain(session->frames());
        EXPECT_EQ(drained.error, "");
        // One chunk per utterance; EOS at its first step and a short sentence's 3 + 2 steps.
        ASSERT_EQ(drained.frames.size(), 10u);
        const auto tokenizer = store->constants()->tokenizer;
        for (std::size_t i = 0; i < drained.frames.size(); ++i) {
            const auto& frame = drained.frames[i];
            // Five frames each: frames 0 to 4 belong to utterance 0, frames 5 to 9 to utterance 1.
            const auto utterance = static_cast<std::int64_t>(i / 5);
            EXPECT_EQ(frame.utteranceIndex, utterance);
            EXPECT_EQ(frame.chunkIndex, 0);
            EXPECT_EQ(frame.chunkCount, 1);
            EXPECT_EQ(frame.frameIndex, static_cast<std::int64_t>(i % 5));
            EXPECT_EQ(frame.samples[32], 100 + static_cast<float>(i));  // the decoder's state runs on
            // Only the first frame of an utterance is checked for its prompt, since the cache then
            // holds just the voice and the text.
            if (frame.frameIndex != 0) continue;
            const auto ids = tokenizer.encode(normalizeText(utterance == 0 ? "Hi there." : "There hi.", false, english).text);
            EXPECT_EQ(frame.samples[0], static_cast<float>(2 + ids.size()));
            // The voice's rows are the same in both utterances: nothing of the first reached the voice cache.
            for (std::size_t row = 0; row < 2; ++row) EXPECT_EQ(frame.samples[1 + row], voice.cacheSnapshot->layers[0].cache[row * 1024]);
            // Text rows follow the two voice rows, so token k appears in sample 1 + 2 + k, coded
            // as its id plus 1000.
            for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(frame.samples[3 + k], static_cast<float>(ids[k] + 1000)) << k;
        }
        // The two placements use differently named prefill models, so the count starts from 0 in
        // both rounds of the loop.
        EXPECT_EQ(predictions(prefill), 2);  // the text of each chunk, in one call
        EXPECT_EQ(logged("PocketTtsSynthesizer"), std::vector<std::string>{"Session voice prefill at position 2"});
        const auto normalized = [&](const char* text) { return normalizeText(text, false, english).text; };
        // Chunk numbers start again at 0 with each utterance.
        EXPECT_EQ(logged("PocketTtsSession"),
                  (std::vector<std::string>{"Session enqueued 'Hi there.', 1 chunk(s)", "Session chunk 0: '" + normalized("Hi there.") + "'",
                                            "Session chunk 0 EOS at step 0", "Session enqueued 'There hi.', 1 chunk(s)",
                                            "Session chunk 0: '" + normalized("There hi.") + "'", "Session chunk 0 EOS at step 0"}));
    }
}

// Compares conditioning in one batch with conditioning position by position, then takes away what
// a cloned voice needs and checks which error comes out.
TEST_F(PocketTtsSessionTest, ClonedVoicesAreConditionedOnceThroughEitherPath) {
    const auto store = loadStore(Placement::gpu);
    const auto complete = store->contents();
    auto stepOnly = complete;
    // Without the prefill model the session has to fall back on this one, which takes a single
    // position per call.
    stepOnly.condStep = platform::coreml::MLModel::load(root() / "cond_step.mlmodelc");
    stepOnly.condPrefill.reset();
    const auto speak = [&](const PocketTtsModelStore::Contents& loaded, const PocketTtsVoiceData& voice) {
        const auto session = makeSession(loaded, Placement::gpu, voice, 0, 5, english);
        session->enqueue("Hi.");
        session->finish();
        return drain(session->frames());
    };
    const auto batched = speak(complete, clonedVoice(2));
    ASSERT_EQ(batched.frames.size(), 5u);
    // The leading vector (-1), then the frames, then the text.
    const auto& samples = batched.frames[0].samples;
    // Rows 0 to 2 show up in samples 1 to 3: the leading vector first, then both voice frames in
    // order.
    EXPECT_EQ((std::vector<float>(samples.begin() + 1, samples.begin() + 4)), (std::vector<float>{-1, 500, 501}));
    EXPECT_TRUE(sameFrames(speak(stepOnly, clonedVoice(2)).frames, batched.frames));
    // No frames: an empty cache at position 0, without the leading vector.
    EXPECT_EQ(makeSession(complete, Placement::gpu, clonedVoice(0), 0, 5, english)->voiceCachePosition(), 0);

    auto withoutBos = complete;
    // The store's bundle is shared and const, so a copy is altered and wrapped anew; `complete`
    // keeps the intact constants for the checks further down.
    auto constants = *complete.constants;
    constants.bosBeforeVoice.reset();
    withoutBos.constants = std::make_shared<const PocketTtsConstantsBundle>(constants);
    // A snapshot already holds finished cache rows, so the leading vector is not needed and its
    // absence does no harm.
    EXPECT_EQ(makeSession(withoutBos, Placement::gpu, snapshotVoice(2), 0, 5, english)->voiceCachePosition(), 2);
    EXPECT_EQ(failure([&] { makeSession(withoutBos, Placement::gpu, clonedVoice(1), 0, 5, english); }),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
              "constants_bin/bos_before_voice.bin (added in the Sonavox #592 fix).");
    // One float short of a full row, to reach the size check rather than the one for a missing
    // constant.
    constants.bosBeforeVoice = std::vector<float>(1023, -1);
    withoutBos.constants = std::make_shared<const PocketTtsConstantsBundle>(constants);
    EXPECT_EQ(failure([&] { makeSession(withoutBos, Placement::gpu, clonedVoice(1), 0, 5, english); }),
              "Processing failed: bos_before_voice has 1023 floats, expected 1024");

    // A voice that leaves no room: the position is logged, then no session.
    log_->clear();
    EXPECT_EQ(failure([&] { makeSession(complete, Placement::gpu, snapshotVoice(511), 0, 5, english); }),
              failure([] { effectiveMaxTokensPerChunk(512, 511); }));
    EXPECT_EQ(logged("PocketTtsSynthesizer"), std::vector<std::string>{"Session voice prefill at position 511"});
    // Called outside `withModelStore`, so this overload finds no store to take its models from.
    EXPECT_EQ(failure([&] { makeSession(snapshotVoice(2), 0, 5, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
}

// Both utterances have the same text and voice, so noise is the one thing that can tell their
// first frames apart. The last comparison stops before sample 32, whose running count would differ
// anyway.
TEST_F(PocketTtsSessionTest, TheSameSeedSpeaksTheSameFramesAcrossUtterances) {
    const auto store = loadStore(Placement::ane);
    const auto speak = [&](std::uint64_t seed) {
        const auto session = withModelStore(store, [&] { return makeSession(store->voiceData("alba"), 0.8F, seed, english); });
        session->enqueue("Hi.");
        session->enqueue("Hi.");
        session->finish();
        return drain(session->frames()).frames;
    };
    const auto first = speak(3);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_TRUE(sameFrames(speak(3), first));
    EXPECT_FALSE(sameFrames(speak(4), first));
    // The generator runs on: the second utterance's noise is not the first's again.
    EXPECT_NE(std::vector<float>(first[0].samples.begin() + 1, first[0].samples.begin() + 32),
              std::vector<float>(first[5].samples.begin() + 1, first[5].samples.begin() + 32));
}

TEST_F(PocketTtsSessionTest, CancelStopsAfterTheStepInProgressAndDropsTheQueue) {
    const auto store = loadStore(Placement::gpu);
    // No step signals the end of speech, so a short frame count can only come from the cancel.
    firstStepEos_ = -10;
    const auto voice = store->voiceData("alba");
    {
        const auto idle = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
        // Cancelling before any text arrived ends the frames at once and closes the input, so the
        // text enqueued afterwards is dropped.
        idle->cancel();
        EXPECT_TRUE(drain(idle->frames()).frames.empty());
        idle->enqueue("Hi.");
        EXPECT_EQ(idle->frames().next(), std::nullopt);
    }
    // Cancelled from within the third step, as the termination handler does on the generation
    // thread: that step still yields its frame, nothing more runs, the queue is dropped.
    std::atomic<PocketTtsSession*> target = nullptr;
    // The gate exists before the session does, hence the atomic pointer. Here `cancel` runs on the
    // generation thread itself, so it cannot wait for that thread to end.
    gate_ = [this, &target] {
        if (steps() == 3) target.load()->cancel();
    };
    const auto session = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
    // Must come before the first `enqueue`: text starts the steps, and the third one follows this
    // pointer.
    target = session.get();
    session->enqueue("Hi.");
    session->enqueue("Hi there.");
    const auto drained = drain(session->frames());
    EXPECT_EQ(drained.error, "");
    EXPECT_EQ(drained.frames.size(), 3u);
    EXPECT_EQ(steps(), 3);
    gate_ = nullptr;

    // From another thread: when cancel returns, generation has ended and the frames with it.
    const auto running = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
    running->enqueue("Hi there hi there hi there hi there.");
    // Three steps are already counted from the session above, so more than 5 means that this one
    // has begun at least its third.
    ASSERT_TRUE(testsupport::eventually([&] { return steps() > 5; }));
    running->cancel();
    const auto after = steps();
    // Frames made before the cancel may still be waiting; reading them out must not set off
    // another step.
    drain(running->frames());
    EXPECT_EQ(steps(), after);
}

TEST_F(PocketTtsSessionTest, AFailureEndsTheFramesAndDropsTheQueue) {
    const auto store = loadStore(Placement::gpu);
    const auto loaded = store->contents();
    firstStepEos_ = -10;
    // The voice leaves 16 of 512 positions for the text and the generated frames. As no step ends
    // the speech, the cache fills up after some frames have been delivered.
    const auto session = makeSession(loaded, Placement::gpu, snapshotVoice(496), 0, 5, english);
    session->enqueue("Hi.");
    session->enqueue("Hi.");
    const auto drained = drain(session->frames());
    EXPECT_FALSE(drained.frames.empty());
    EXPECT_TRUE(drained.error.starts_with("Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
                                          "conditioning ended at position "))
        << drained.error;
    // The second text would have appeared as utterance 1.
    EXPECT_TRUE(std::ranges::all_of(drained.frames, [](const AudioFrame& frame) { return frame.utteranceIndex == 0; }));

    // Everything but the IO models is filled in. The session can still be built, started and fed,
    // and the error reaches the reader through the frames.
    auto parts = PocketTtsSession::KVMode{};
    parts.voiceKVSnapshot = emptyKVCacheState(6, false);
    parts.constants = loaded.constants;
    parts.mimiModel = loaded.mimiDecoder;
    parts.maxTokensPerChunk = 512;
    PocketTtsSession misconfigured(std::move(parts));
    misconfigured.start();
    misconfigured.enqueue("Hi.");
    EXPECT_EQ(drain(misconfigured.frames()).error, "Processing failed: PocketTTS session misconfigured: IO models missing");
}

// Watches the flow decoder's reference count to learn when generation has let go of its models;
// the test's own reference is part of the baseline.
TEST_F(PocketTtsSessionTest, GenerationEndsWhenNoOneCanFeedOrReadIt) {
    const auto store = loadStore(Placement::gpu);
    const auto voice = store->voiceData("alba");
    const auto decoder = store->flowDecoder();
    const auto baseline = decoder.use_count();
    // The session dropped with texts queued: they are still spoken to the reader of its frames.
    std::optional<AudioFrameStream> frames;
    {
        const auto session = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
        session->enqueue("Hi.");
        // The stream outlives the session. No `finish` was called, so dropping the session is what
        // closes the input and lets the reader come to an end.
        frames = session->frames();
    }
    EXPECT_EQ(drain(*frames).frames.size(), 5u);
    frames.reset();
    EXPECT_TRUE(testsupport::eventually([&] { return decoder.use_count() == baseline; }));

    // Neither the session nor its frames left: generation is cancelled.
    firstStepEos_ = -10;
    // The session is a temporary that dies at the end of this statement, and nobody took its
    // frames. Without a cancel it would go on speaking, since no step signals the end of speech.
    withModelStore(store, [&] { return makeSession(voice, 0, 5, english); })->enqueue("Hi there hi there hi there hi there.");
    EXPECT_TRUE(testsupport::eventually([&] { return decoder.use_count() == baseline; }));

    // A reader that stops while waiting stops generation and closes the input.
    const auto session = withModelStore(store, [&] { return makeSession(voice, 0, 5, english); });
    std::stop_source stop;
    // The stop may be requested before or during the wait; an empty result is expected in both
    // cases.
    std::jthread reader([&] { EXPECT_EQ(session->frames().next(stop.get_token()), std::nullopt); });
    stop.request_stop();
    reader.join();
    const auto before = steps();
    session->enqueue("Hi.");  // the input is closed: dropped
    EXPECT_EQ(session->frames().next(), std::nullopt);
    EXPECT_EQ(steps(), before);
}

TEST_F(PocketTtsSessionTest, TextsEnqueuedFromManyThreadsAreEachSpokenOnce) {
    const auto store = loadStore(Placement::gpu);
    const auto session = withModelStore(store, [&] { return makeSession(store->voiceData("alba"), 0, 5, english); });
    {
        std::vector<std::jthread> writers;
        // The writers are joined at the end of this block, so all four texts are queued before
        // `finish` closes the input. A later text would be dropped.
        for (int i = 0; i < 4; ++i) writers.emplace_back([&] { session->enqueue("Hi."); });
    }
    std::jthread finisher([&] { session->finish(); });
    finisher.join();
    const auto drained = drain(session->frames());
    // Four texts of five frames each; the last frame therefore belongs to utterance 3.
    ASSERT_EQ(drained.frames.size(), 20u);
    EXPECT_EQ(drained.frames.back().utteranceIndex, 3);
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
