/*
 * Drives the streaming engine with synthetic speech whose token ids and frames are known, so text
 * and timings can be compared exactly. Coded models are written once into a shared folder, and a
 * subclass loads them and can make one chosen prediction throw. Audio enters through appendAudio,
 * processBufferedAudio decodes windows whose look-ahead has arrived, and finish decodes the rest
 * and ends the stream until a reset. The tests cover the latency presets, the moment a window
 * runs, the cost of a failed window, and an engine without models.
 */
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedSpeech;
using testsupport::CodedUnified;

// Chunk and look-ahead are in frames of 1280 samples, 80 ms at 16 kHz. preset(13, 13) therefore
// needs 26 frames or 2080 ms for its first window, preset(7, 1) 8 frames or 640 ms; the display
// names show these sums.
UnifiedConfig preset(std::int64_t chunk, std::int64_t right) { return {70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10}; }
// The shared folder gets a streaming encoder for these configurations only, so a test that loads
// models with another preset must add it here.
const UnifiedConfig presets[] = {preset(13, 13), preset(7, 7), preset(2, 2), preset(7, 1)};

std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> mono(std::span<const float> samples) {
    return testsupport::floatPCMBuffer(samples, 1, 16000, false);
}

// Builds speech of the given length with ids counting up from 30, so the text reads "w30 w31 ..."
// and a lost or repeated token shows by its number. Ids wrap after 900 tokens, back from 929 to
// 30.
CodedSpeech plantedSpeech(int frames) {
    CodedSpeech speech;
    int id = 0;
    // Planting stops 6 frames before the end, and the last line fills up with quiet to the exact
    // length.
    while (speech.frameCount() < frames - 6) {
        speech.calibration().quiet(1);
        for (int i = 0; i < 18 && speech.frameCount() < frames - 6; ++i) speech.ordinalToken(30 + id++ % 900).quiet(1 + i % 2);
    }
    return speech.quiet(frames - speech.frameCount());
}

// An engine over a coded folder holding every preset's fp16 streaming encoder; the encoder may fail once.
class CodedStreamingUnified : public StreamingUnifiedAsrManager {
public:
    // The `failingCall`-th prediction of the model whose file name contains `failing` throws.
    explicit CodedStreamingUnified(const UnifiedConfig& config, std::string failing = "", int failingCall = 0)
        : StreamingUnifiedAsrManager(std::nullopt, config, UnifiedEncoderPrecision::fp16),
          failing_(std::move(failing)),
          failingCall_(failingCall) {
        // Loading from this constructor body reaches the loadModel override below, since the
        // object already has this type here, and the failure settings are initialised by then.
        // From the base constructor the override would not be called.
        loadModels(folder().path());
    }

    static const testsupport::TemporaryDirectory& folder() {
        static const testsupport::TemporaryDirectory directory;
        // A function-local static runs its initialiser once, so the models are written on first
        // use and shared by the engines of this process. The directory is declared first because
        // the lambda writes into it.
        static const bool written = [] {
            CodedUnified set;
            set.offlineEncoders({});
            for (const auto& config : presets) set.streamingEncoder(config, UnifiedEncoderPrecision::fp16);
            set.write(directory.path());
            return true;
        }();
        (void)written;
        return directory;
    }

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const override {
        auto model = StreamingUnifiedAsrManager::loadModel(file, configuration);
        // Only models whose file name contains the given text are wrapped. "encoder" does not
        // match the decoder's file, as "decoder" does not contain that word.
        if (failing_.empty() || file.filename().string().find(failing_) == std::string::npos) return model;
        return testsupport::interceptedModel(model, [this](const testsupport::Features& inputs,
                                                           const testsupport::Prediction& predict) {
            // Counting starts at 1, so failingCall 2 means the second prediction. Exactly that
            // call throws and later ones go through, which lets a test watch the engine recover.
            // The counter is atomic and mutable because loadModel is const and predictions may
            // come from other threads.
            if (++calls_ == failingCall_) throw std::runtime_error("fails once");
            return predict(inputs);
        });
    }

private:
    std::string failing_;
    int failingCall_;
    mutable std::atomic<int> calls_ = 0;
};

TEST(StreamingUnifiedAsrManager, EveryLatencyGivesThePlantedTextOnEightyMillisecondFrames) {
    // 375 frames are 30 s, enough for many windows at each latency.
    const auto speech = plantedSpeech(375);
    const auto samples = speech.samples();
    const std::string expected = CodedUnified().text(speech.ids());
    for (const auto& config : presets) {
        SCOPED_TRACE(config.contextSuffix());
        CodedStreamingUnified engine(config);
        std::vector<std::string> partials;
        engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
        std::vector<TokenTiming> timings;
        // 20 ms buffers, processed every 100 ms.
        for (std::size_t start = 0, buffers = 0; start < samples.size(); start += 320, ++buffers) {
            // 320 samples are a quarter of a frame, so buffer edges and frame edges mostly do not
            // coincide.
            engine.appendAudio(*mono(std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start))));
            if (buffers % 5 == 4) engine.processBufferedAudio();
            // Consuming takes the timings out of the engine, so the pieces gathered here join up
            // without duplicates. The calls after finish fetch the tail and show that nothing is
            // left.
            const auto taken = engine.consumeTokenTimings();
            timings.insert(timings.end(), taken.begin(), taken.end());
        }
        EXPECT_EQ(engine.finish(), expected);
        const auto taken = engine.consumeTokenTimings();
        timings.insert(timings.end(), taken.begin(), taken.end());
        EXPECT_TRUE(engine.consumeTokenTimings().empty());
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(timings.size(), speech.planted().size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            // Times count from the start of the stream, not of a window: a token planted at frame
            // 100 starts at 8 s.
            EXPECT_EQ(timings[i].startTime, 0.08 * static_cast<double>(speech.planted()[i].frame));
        }
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), expected);
    }
}

TEST(StreamingUnifiedAsrManager, WindowsWaitForTheirLookAheadAndTheEndRunsOnce) {
    CodedStreamingUnified engine(preset(13, 13));
    EXPECT_EQ(engine.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_EQ(CodedStreamingUnified(preset(7, 1)).displayName(), "Parakeet Unified 0.6B (640ms)");
    // Finishing without audio gives empty text but still ends the stream, so the reset is needed
    // before new audio is decoded.
    EXPECT_EQ(engine.finish(), "");
    engine.reset();
    const auto speech = plantedSpeech(40);
    const auto samples = speech.samples();
    // The first window needs 26 × 1280 = 33,280 samples; one fewer must run nothing.
    engine.appendAudio(*mono(std::span(samples).first(33279)));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.processedChunks(), 0);
    EXPECT_EQ(engine.getPartialTranscript(), "");
    engine.appendAudio(*mono(std::span(samples).subspan(33279)));
    engine.processBufferedAudio();
    EXPECT_GE(engine.processedChunks(), 1);
    const auto text = engine.finish();
    EXPECT_EQ(text, CodedUnified().text(speech.ids()));
    const auto windows = engine.processedChunks();
    // A second finish returns the same text without running another window.
    EXPECT_EQ(engine.finish(), text);
    EXPECT_EQ(engine.processedChunks(), windows);
    // After the end only a reset decodes again.
    engine.appendAudio(*mono(samples));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.processedChunks(), windows);
    engine.reset();
    engine.appendAudio(*mono(samples));
    EXPECT_EQ(engine.finish(), text);

    // A stream shorter than the first need, then finished: one window without look-ahead.
    CodedStreamingUnified shortStream(preset(13, 13));
    // 20 frames are fewer than the 26 needed, so only finish can run this window.
    const auto brief = plantedSpeech(20);
    shortStream.appendAudio(*mono(brief.samples()));
    EXPECT_EQ(shortStream.finish(), CodedUnified().text(brief.ids()));
    EXPECT_EQ(shortStream.processedChunks(), 1);
    const auto words = shortStream.consumeWordTimings();
    // Each planted token is a whole word, so words and tokens are equal in number.
    EXPECT_EQ(words.size(), brief.planted().size());
}

TEST(StreamingUnifiedAsrManager, AFailedWindowIsNotRetried) {
    const auto speech = plantedSpeech(120);
    const auto samples = speech.samples();
    const std::string whole = CodedUnified().text(speech.ids());
    {
        // The encoder fails on the second window before any frame is marked decoded: the next
        // window decodes those frames within its history, and the text comes back whole.
        CodedStreamingUnified engine(preset(13, 13), "encoder", 2);
        // All the audio is buffered at once, so a single processing call runs into the failing
        // window; finish then goes on from what the failure left.
        engine.appendAudio(*mono(samples));
        EXPECT_ANY_THROW(engine.processBufferedAudio());
        EXPECT_EQ(engine.finish(), whole);
    }
    {
        // The joint fails while a window decodes: its frames are marked decoded and not decoded
        // again, so its tokens (w40 to w47) are lost while the stream goes on.
        CodedStreamingUnified engine(preset(13, 13), "joint", 40);
        engine.appendAudio(*mono(samples));
        EXPECT_ANY_THROW(engine.processBufferedAudio());
        // Read before finish, this is the text of the windows that completed before the failure.
        const auto afterFailure = engine.getPartialTranscript();
        const auto text = engine.finish();
        EXPECT_EQ(afterFailure, "w30 w31 w32 w33 w34 w35 w36 w37 w38 w39");
        // rfind with position 0 tests for a prefix: w48 must follow w39 directly, with nothing of
        // the lost frames between.
        EXPECT_EQ(text.rfind(afterFailure + " w48", 0), 0u) << text;
        EXPECT_EQ(text.find("w40"), std::string::npos);
    }
}

TEST(StreamingUnifiedAsrManager, UnloadedEnginesRefuseToProcess) {
    // No models are loaded here. Processing and finishing need them and throw, while reading the
    // partial text does not.
    StreamingUnifiedAsrManager engine(std::nullopt, preset(13, 13), UnifiedEncoderPrecision::int8);
    EXPECT_THROW(engine.processBufferedAudio(), ASRError);
    EXPECT_THROW(engine.finish(), ASRError);
    EXPECT_EQ(engine.getPartialTranscript(), "");
}

}  // namespace
}  // namespace sonavox
