/*
 * Drives PocketTTS sessions on the aneState placement over a coded model pack whose audio frames
 * expose the key cache. In a chunk's first frame, sample 0 is the position where conditioning
 * ended, samples 1 to 31 mirror the first value of cache rows 0 to 30, and sample 32 is a counter
 * kept by the decoder. A store is loaded with a scripted end-of-speech logit, a session is built
 * from a voice, texts are enqueued, and the drained frames are compared with the rows expected.
 * Failures are compared by their full message.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedPocketState.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

namespace coded = testsupport::codedpockettts;
namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using Model = PocketTtsModelStore::Model;

constexpr auto english = PocketTtsLanguage::english;
constexpr auto aneState = PocketTtsModelPlacement::aneState;

struct Drained {
    std::vector<AudioFrame> frames;
    std::string error;
};

// Reads until the stream ends or throws. Frames received before an exception are kept beside its
// message, so a test can check both; an empty error means that the stream ended normally.
Drained drain(const AudioFrameStream& stream) {
    Drained drained;
    try {
        while (auto frame = stream.next()) drained.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        drained.error = error.what();
    }
    return drained;
}

// Compares sample bytes rather than float values, so equal NaN patterns match and 0 differs from
// -0. Lists of different length are unequal.
bool sameFrames(const std::vector<AudioFrame>& a, const std::vector<AudioFrame>& b) {
    return std::ranges::equal(a, b, [](const AudioFrame& x, const AudioFrame& y) {
        return x.samples.size() == y.samples.size() &&
               std::memcmp(x.samples.data(), y.samples.data(), x.samples.size() * sizeof(float)) == 0 && x.frameIndex == y.frameIndex &&
               x.chunkIndex == y.chunkIndex && x.utteranceIndex == y.utteranceIndex;
    });
}

// Turns a throw into its message and a normal return into "no error", so a call that unexpectedly
// succeeds shows up as a readable string mismatch.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A 6-layer snapshot voice of two positions; key row r holds 100 + r (exact in half precision).
PocketTtsVoiceData snapshotVoice() {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 2;
    for (int layer = 0; layer < 6; ++layer) {
        // Two halves of 2 x 1024 floats per layer. Only the first float of each row in the first
        // half is set, at indices 0 and 1024; the second half stays zero.
        std::vector<float> cache(2 * 2 * 1024);
        for (std::size_t row = 0; row < 2; ++row) cache[row * 1024] = static_cast<float>(100 + row);
        snapshot.layers.push_back({std::move(cache), 2});
    }
    return {{}, 0, std::move(snapshot)};
}

// A cloned voice of `frames` frames, frame k filled with 500 + k.
PocketTtsVoiceData clonedVoice(std::int64_t frames) {
    PocketTtsVoiceData voice;
    // The frame count is stored apart from the floats, so a test can make the two disagree, as the
    // shortened prompt below does.
    voice.promptLength = frames;
    for (std::int64_t k = 0; k < frames; ++k) voice.audioPrompt.insert(voice.audioPrompt.end(), 1024, static_cast<float>(500 + k));
    return voice;
}

class PocketTtsStateSessionTest : public ModelHubTest {
protected:
    // The coded pack with its stateful bundle through the real store; "generate" gives an EOS logit
    // of -3 at each chunk's first step (its sequence is the BOS of 0.5), else -10; "prefill" counted.
    std::shared_ptr<PocketTtsModelStore> loadStore() {
        // The store gets folder_ as its base and finds the pack below it, so both the pack and the
        // state bundle have to be written before loadIfNeeded runs.
        const auto root = folder_ / "Models/pocket-tts/v2.1/english";
        coded::writeCodedPack(root, 6, false);
        coded::writeCodedStateBundle(root);
        auto store = std::make_shared<PocketTtsModelStore>(
            english, folder_.path(), PocketTtsPrecision::fp16, aneState, PocketTtsComputeUnits{}, [this](const fs::path& url, const auto& configuration) {
                Model model = platform::coreml::MLModel::load(url, configuration);
                if (configuration.functionName == "prefill") {
                    return Model(testsupport::interceptedModel(model, [this](const auto& inputs, const auto& predict) {
                        // Counts the call before predicting, so even a prefill that fails is
                        // counted.
                        ++prefills_;
                        return predict(inputs);
                    }));
                }
                if (configuration.functionName != "generate") return model;
                return Model(testsupport::interceptedModel(model, [](const auto& inputs, const auto& predict) {
                    // The real prediction runs first, which keeps its cache writes and its other
                    // outputs; only is_eos is replaced afterwards.
                    auto outputs = predict(inputs);
                    auto eos = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, platform::coreml::MLMultiArrayDataType::float32);
                    // A logit of -3 counts as end of speech and -10 does not. Giving it at the
                    // first step leaves a short sentence with five frames, a length the tests can
                    // rely on.
                    eos->set(0, inputs.at("sequence").multiArrayValue()->get(0) == 0.5 ? -3.0 : -10.0);
                    outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                    return outputs;
                }));
            });
        store->loadIfNeeded();
        return store;
    }

    // Returns the messages of one category in the order logged, which lets tests index them.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category) messages.push_back(entry.message);
        }
        return messages;
    }

    // Atomic because the model calls that increment it may run on a thread other than the test's.
    std::atomic<int> prefills_ = 0;
};

TEST_F(PocketTtsStateSessionTest, EveryChunkStartsFromTheVoiceSnapshotMadeAtTheFirst) {
    const auto store = loadStore();
    const auto tokenizer = store->constants()->tokenizer;
    // Drops what loading the store logged, so the indices checked below count from the session's
    // own first line.
    log_->clear();
    const auto speak = [&](std::uint64_t seed, float temperature) {
        // The store is bound only while the session is made. Enqueueing and draining happen after
        // the binding is gone, so the session has to keep what it needs from the store.
        const auto session = withModelStore(store, [&] { return makeSession(snapshotVoice(), temperature, seed, english); });
        EXPECT_EQ(session->maxTokensPerChunk(), 509);
        session->enqueue("Hi there.");
        session->enqueue("There hi.");
        session->finish();
        return drain(session->frames());
    };
    const auto drained = speak(1, 0);
    EXPECT_EQ(drained.error, "");
    ASSERT_EQ(drained.frames.size(), 10u);
    for (std::size_t i = 0; i < drained.frames.size(); ++i) {
        const auto& frame = drained.frames[i];
        // Five frames per utterance: i = 7 belongs to utterance 1 as its frame 2, and its decoder
        // counter reads 107.
        const auto utterance = static_cast<std::int64_t>(i / 5);
        EXPECT_EQ(frame.utteranceIndex, utterance);
        EXPECT_EQ(frame.frameIndex, static_cast<std::int64_t>(i % 5));
        EXPECT_EQ(frame.samples[32], 100 + static_cast<float>(i));  // the decoder's state runs on
        // The cache rows are checked on an utterance's first frame alone, where they hold just the
        // conditioning and the first step's own write.
        if (frame.frameIndex != 0) continue;
        const auto ids = tokenizer.encode(normalizeText(utterance == 0 ? "Hi there." : "There hi.", false, english).text);
        // The voice fills rows 0 and 1, and the text's n tokens fill rows 2 to n + 1, so
        // conditioning ends at 2 + n. Row r appears in sample 1 + r, which puts the first token in
        // sample 3.
        const auto position = 2 + ids.size();
        EXPECT_EQ(frame.samples[0], static_cast<float>(position));
        EXPECT_EQ(frame.samples[1], 100);
        EXPECT_EQ(frame.samples[2], 101);
        for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(frame.samples[3 + k], static_cast<float>(ids[k] + 1000)) << k;
        EXPECT_EQ(frame.samples[1 + position], 0.5F);  // the BOS latent, written by the first step
        // Nothing of the first utterance's rows is left past the second's.
        for (std::size_t row = position + 1; row < 31; ++row) EXPECT_EQ(frame.samples[1 + row], 0) << row;
    }
    // Taken before the noisy runs below, whose own sessions would add further snapshot and prefill
    // lines to the counts.
    const auto session = logged("PocketTtsSession");
    ASSERT_GE(session.size(), 3u);
    EXPECT_EQ(session[1], "Session state voice snapshot ready at position 2");
    EXPECT_TRUE(session[2].starts_with("Session chunk 0 (state): '"));
    EXPECT_EQ(std::ranges::count(session, "Session state voice snapshot ready at position 2"), 1);
    // One prefill per utterance against a single voice snapshot: the second chunk reuses the
    // snapshot and conditions just its own text.
    EXPECT_EQ(std::ranges::count_if(session, [](const std::string& line) { return line.starts_with("State KV prefilled to position "); }), 2);

    const auto noisy = speak(9, 0.7F);
    // With a temperature above zero the seed decides the noise: 9 repeats bit for bit, and 10
    // gives other samples.
    EXPECT_TRUE(sameFrames(speak(9, 0.7F).frames, noisy.frames));
    EXPECT_FALSE(sameFrames(speak(10, 0.7F).frames, noisy.frames));
}

TEST_F(PocketTtsStateSessionTest, ClonedAndEmptyVoicesAreConditionedAtTheFirstChunk) {
    const auto store = loadStore();
    const auto loaded = store->contents();
    // Passes the contents explicitly, so no store has to be bound and a test can hand in an
    // altered copy.
    const auto speak = [&](const PocketTtsModelStore::Contents& contents, const PocketTtsVoiceData& voice) {
        const auto session = makeStateSession(contents, voice, 0, 1, english, 512);
        session->enqueue("Hi.");
        session->finish();
        return drain(session->frames());
    };
    const auto cloned = speak(loaded, clonedVoice(2));
    ASSERT_EQ(cloned.frames.size(), 5u);
    // Row 0 holds the bos_before_voice vector, whose coded value is -1, and the two prompt frames
    // follow it. Samples 1 to 3 are therefore rows 0 to 2.
    EXPECT_EQ((std::vector<float>(cloned.frames[0].samples.begin() + 1, cloned.frames[0].samples.begin() + 4)),
              (std::vector<float>{-1, 500, 501}));
    const auto empty = speak(loaded, clonedVoice(0));
    const auto ids = store->constants()->tokenizer.encode(normalizeText("Hi.", false, english).text);
    // A voice of zero frames adds no rows, not even the bos_before_voice one: the position equals
    // the token count and row 0 is already the first token.
    EXPECT_EQ(empty.frames[0].samples[0], static_cast<float>(ids.size()));
    EXPECT_EQ(empty.frames[0].samples[1], static_cast<float>(ids[0] + 1000));

    // Edits a copy of the constants and wraps it in a new bundle, so the store and the loaded
    // contents keep their valid vector for the later cases.
    auto constants = *loaded.constants;
    auto withConstants = loaded;
    constants.bosBeforeVoice.reset();
    withConstants.constants = std::make_shared<const PocketTtsConstantsBundle>(constants);
    EXPECT_EQ(speak(withConstants, clonedVoice(1)).error,
              "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack (Sonavox "
              "#592 fix).");
    constants.bosBeforeVoice = std::vector<float>(1023, -1);
    withConstants.constants = std::make_shared<const PocketTtsConstantsBundle>(constants);
    // Clears the prefills of the successful runs above. The final count of zero then shows that
    // the wrong vector size and the short prompt are rejected before the model runs.
    prefills_ = 0;
    EXPECT_EQ(speak(withConstants, clonedVoice(1)).error, "Processing failed: bos_before_voice has 1023 floats, expected 1024");
    auto shortPrompt = clonedVoice(2);
    // promptLength stays 2, which needs 2 x 1024 = 2048 floats, so 1500 is too few.
    shortPrompt.audioPrompt.resize(1500);
    EXPECT_EQ(speak(loaded, shortPrompt).error, "Processing failed: PocketTTS voice prompt holds 1500 floats, fewer than 2 frames of 1024");
    EXPECT_EQ(prefills_, 0);
}

TEST_F(PocketTtsStateSessionTest, TheEntryPointsTakeTheStatePath) {
    const auto store = loadStore();
    const auto drained = withModelStore(store, [&] { return drain(synthesizeStreaming("Hi there. There hi.", snapshotVoice(), 0, 1, 50, english)); });
    EXPECT_EQ(drained.error, "");
    ASSERT_FALSE(drained.frames.empty());
    // An utterance index of 0 shows that the stream went through a session; on the gpu and ane
    // placements the streaming tests expect no index at all.
    EXPECT_TRUE(std::ranges::all_of(drained.frames, [](const AudioFrame& frame) { return frame.utteranceIndex == 0; }));

    EXPECT_EQ(failure([&] { makeStateSession(snapshotVoice(), 0, 1, english, 512); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    auto withoutModels = store->contents();
    // Resets the member of a copy, so the store still has its state models for the session made
    // next.
    withoutModels.stateModels.reset();
    EXPECT_EQ(failure([&] { makeStateSession(withoutModels, snapshotVoice(), 0, 1, english, 512); }),
              "Model PocketTTS state models not loaded not found");
    // Has to be built before the older system version is in force, since construction itself is
    // refused under it.
    const auto session = makeStateSession(store->contents(), snapshotVoice(), 0, 1, english, 512);
    {
        const platform::foundation::ScopedOperatingSystemVersion older({14, 0, 0});
        EXPECT_EQ(failure([&] { makeStateSession(store->contents(), snapshotVoice(), 0, 1, english, 512); }),
                  "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        session->enqueue("Hi.");
        // The version is checked again when the session runs, with a shorter message than at
        // construction. No finish() is needed, because the error ends the stream.
        EXPECT_EQ(drain(session->frames()).error, "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
    }
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
