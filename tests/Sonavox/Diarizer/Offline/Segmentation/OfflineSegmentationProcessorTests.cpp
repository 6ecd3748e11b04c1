/*
 * Exercises the offline segmentation processor against fixture models, from cutting audio into
 * windows to decoding class scores into per-speaker weights. One test runs a model that recognises
 * coded speakers and checks slots, offsets and probabilities against known turns. The others use a
 * scripted model whose answers come from fields the test sets and which keeps a copy of the
 * windows it was fed, so both sides of the model call can be checked. Ramp audio makes each
 * sample's value reveal its position, which exposes a wrong window start or missing zero padding.
 * Logged messages, thrown errors and cancellation are checked through the same route.
 */
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Row = std::vector<float>;

// 500-sample windows (not a multiple of the aligned arrays' 16) every 100 samples at 1 kHz.
OfflineDiarizerConfig smallWindows() {
    // With 0.5 s at 1000 Hz a window is 500 samples; the step is left to the default ratio, which
    // the tests here rely on to be 100 samples. Tests that want windows side by side set stepRatio
    // to 1.0 themselves.
    auto config = OfflineDiarizerConfig::default_();
    config.segmentation.sampleRate = 1000;
    config.segmentation.windowDurationSeconds = 0.5;
    return config;
}

ArrayAudioSampleSource ramp(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    // Values start at 1 so that no real sample is zero. Zeros in a recorded window can then come
    // only from padding, and a window that starts inside the recording is never taken for a
    // warm-up call by the scripted model.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    return ArrayAudioSampleSource(std::move(samples));
}

// A segmentation model that records every window it is fed (read by logical index) and the input
// array of each call, and answers the same frame scores for every window of a batch.
struct ScriptedSegmentation {
    std::vector<Row> frameScores = {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 9, 0, 0}};
    // An empty name makes the model leave the score output out altogether.
    std::string outputName = "segments";
    // Drops the batch dimension from the answer's shape. This needs a batch of 1, because the
    // write loop would otherwise run past the smaller array.
    bool twoDimensional = false;
    std::int64_t fixedBatch = 0;  // answer this batch size whatever is sent, when above 0
    std::vector<Row> windows;
    // Holding the shared pointers keeps every input array alive, so equal pointers really mean
    // that one array was reused and not that a freed address came back.
    std::vector<std::shared_ptr<MLMultiArray>> inputs;

    std::shared_ptr<platform::coreml::MLModel> model(std::int64_t windowLength = 500) {
        // The script captures this struct by pointer and reads its fields at each prediction. The
        // struct must therefore outlive the model, and changing a field affects later calls on a
        // model already built.
        return FixtureModel("Segmentation")
            .rangedInput("audio", Type::float32, {1, 1, windowLength}, {{1, 32}, {1, 1}, {windowLength, windowLength}})
            .output("segments", Type::float32, {1, 2, 7})
            .scripted([this](const FixtureModel::Features& features, platform::coreml::MLState*) {
                const auto audio = features.at("audio").multiArrayValue();
                const std::int64_t n = audio->shape()[0];
                const std::int64_t length = audio->shape()[2];
                // A single window with zeros at both ends counts as a warm-up and is not recorded,
                // so the counts in the tests cover the recording's own windows. It still gets an
                // ordinary answer.
                const bool warmup = n == 1 && audio->get(0) == 0 && audio->get(length - 1) == 0;
                if (!warmup) {
                    inputs.push_back(audio);
                    for (std::int64_t b = 0; b < n; ++b) {
                        Row window(static_cast<std::size_t>(length));
                        // The samples are copied out because the processor may refill the same
                        // array for the next batch. Window b starts at logical index b * length,
                        // as the channel dimension is 1.
                        audio->readFloats(b * length, window);
                        windows.push_back(std::move(window));
                    }
                }
                const std::int64_t batch = fixedBatch > 0 ? fixedBatch : n;
                const auto frames = static_cast<std::int64_t>(frameScores.size());
                // The first row sets the class count for all rows, so every row of frameScores
                // must have the same length.
                const auto classes = static_cast<std::int64_t>(frameScores.front().size());
                std::vector<std::int64_t> shape = {batch, frames, classes};
                if (twoDimensional) shape.erase(shape.begin());
                auto scores = std::make_shared<MLMultiArray>(shape, Type::float32);
                for (std::int64_t b = 0; b < batch; ++b) {
                    // Rows are laid out window by window, then frame by frame. With 2 frames and 7
                    // classes, frame 1 of window 1 starts at (1 * 2 + 1) * 7 = 21.
                    for (std::int64_t f = 0; f < frames; ++f) scores->writeFloats((b * frames + f) * classes, frameScores[f]);
                }
                FixtureModel::Features out;
                // An output that is not a multiarray is always present, so the processor has to
                // pass over it when it looks for the scores, and the error for a missing output
                // has a name to list.
                out.emplace("other", MLFeatureValue::withDouble(1));
                if (!outputName.empty()) out.emplace(outputName, MLFeatureValue(scores));
                return out;
            });
    }
};

TEST(OfflineSegmentationProcessor, DecodesCodedSpeakersWindowByWindow) {
    const testsupport::TemporaryDirectory folder;
    const auto model = testsupport::codedOfflineSegmentationModel().load(folder.path());
    const ArrayAudioSampleSource audio(testsupport::CodedSpeakers().turn(2, 0, 12).turn(5, 8, 25).samples());
    std::vector<std::int64_t> delivered;
    const auto output = OfflineSegmentationProcessor().process(
        audio, *model, OfflineDiarizerConfig::default_(), [&](const SegmentationChunk& chunk) {
            delivered.push_back(chunk.chunkIndex);
            // The default 10 s windows advance by 2 s, so chunk 3 must report an offset of 6 s.
            EXPECT_EQ(chunk.chunkOffsetSeconds, 2.0 * static_cast<double>(chunk.chunkIndex));
            return SegmentationChunkContinuation::proceed;
        });

    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(output.numChunks, 13);
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
    EXPECT_EQ(output.numFrames, 589);
    EXPECT_EQ(output.numSpeakers, 3);
    EXPECT_EQ(output.frameDuration, 10.0 / 589);

    // The frame at `seconds` into the window starting at `offset`.
    const auto weights = [&](int window, double seconds) {
        // Turns a time into a frame index at 270 samples per frame, rounding down: 2 s gives 32000
        // / 270 = 118. Times must stay below about 9.9 s, where the 589 frames end.
        return output.speakerWeights[window][static_cast<std::size_t>(seconds * 16000 / 270)];
    };
    EXPECT_EQ(weights(0, 2), (Row{1, 0, 0}));   // speaker 2 first: slot 0
    EXPECT_EQ(weights(0, 9), (Row{1, 1, 0}));   // speaker 5 joins in slot 1
    // Window 5 starts at 10 s, while speaker 2 talks until 12 s and speaker 5 from 8 s. At 13 s
    // speaker 5 is alone but keeps slot 1, since slots are fixed per window. Window 6 starts at 12
    // s, after speaker 2 has stopped, so there speaker 5 takes slot 0.
    EXPECT_EQ(weights(5, 0.5), (Row{1, 1, 0}));  // both from the start: the lower speaker first
    EXPECT_EQ(weights(5, 3), (Row{0, 1, 0}));    // speaker 5 alone keeps slot 1
    EXPECT_EQ(weights(6, 3), (Row{1, 0, 0}));    // a window where speaker 5 is the first
    EXPECT_EQ(weights(12, 0.5), (Row{1, 0, 0}));
    EXPECT_EQ(weights(12, 5), (Row{0, 0, 0}));   // past the end: zeros, silence

    // Log-softmax of the coded scores: the winning class and the six others.
    const float lse = std::log(std::exp(testsupport::codedSegmentationScore) + 6.0f);
    // Frame 100 lies about 1.7 s into the first window, where speaker 2 talks alone, so class 1 is
    // the winner.
    const auto& frame = output.logProbs[0][100];
    EXPECT_NEAR(frame[1], testsupport::codedSegmentationScore - lse, 1e-6);
    EXPECT_NEAR(frame[0], -lse, 1e-6);
    EXPECT_EQ(frame.size(), 7u);
}

TEST(OfflineSegmentationProcessor, FillsBatchesOfThirtyTwoWithTheRecordingsWindows) {
    ScriptedSegmentation script;
    const auto model = script.model();
    const auto audio = ramp(6550);  // 66 windows: batches of 32, 32 and 2
    std::vector<std::int64_t> delivered;
    testing::internal::CaptureStderr();
    const auto output = OfflineSegmentationProcessor().process(audio, *model, smallWindows(), [&](const auto& chunk) {
        delivered.push_back(chunk.chunkIndex);
        // Only the first call answers stop. Any further call would add an index to the list, while
        // numChunks shows that stopping the delivery does not stop the segmentation itself.
        return delivered.size() == 1 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
    });
    const std::string standardError = testing::internal::GetCapturedStderr();

    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0}));  // `stop` after the first chunk
    EXPECT_EQ(output.numChunks, 66);
    ASSERT_EQ(script.inputs.size(), 3u);
    EXPECT_EQ(script.inputs[0]->shape(), (std::vector<std::int64_t>{32, 1, 500}));
    EXPECT_EQ(script.inputs[1], script.inputs[0]);  // full batches share the pooled array
    EXPECT_EQ(script.inputs[2]->shape(), (std::vector<std::int64_t>{2, 1, 500}));
    ASSERT_EQ(script.windows.size(), 66u);
    for (std::size_t w = 0; w < script.windows.size(); ++w) {
        for (std::size_t i = 0; i < 500; ++i) {
            // Window w starts at sample w * 100. The last one, window 65, starts at 6500 and holds
            // 50 real samples followed by 450 zeros.
            const std::size_t sample = w * 100 + i;
            ASSERT_EQ(script.windows[w][i], sample < 6550 ? static_cast<float>(sample + 1) : 0.0f) << w << ", " << i;
        }
    }
    // The first scripted frame is won by class 0, silence, and the second by class 4, which stands
    // for the first two speakers together.
    EXPECT_EQ(output.speakerWeights[65], (std::vector<Row>{{0, 0, 0}, {1, 1, 0}}));
    // The frame duration comes from the window length and the number of frames returned: 0.5 s /
    // 2.
    EXPECT_EQ(output.frameDuration, 0.25);
    EXPECT_NE(standardError.find("[Profiling] Segmentation timings: windows=66 prepareTotal="), std::string::npos)
        << standardError;

    // Step 1.0: every window read whole; one sample gives one window of zeros after it.
    auto whole = smallWindows();
    whole.segmentation.stepRatio = 1.0;
    // The same model goes on adding to this list, so it is emptied before each run that counts
    // windows.
    script.windows.clear();
    OfflineSegmentationProcessor().process(ramp(1001), *model, whole);
    // Windows start at 0, 500 and 1000, so the third holds just the last sample, with value 1001.
    ASSERT_EQ(script.windows.size(), 3u);
    EXPECT_EQ(script.windows[2][0], 1001.0f);
    EXPECT_EQ(script.windows[2][1], 0.0f);
    script.windows.clear();
    OfflineSegmentationProcessor().process(ramp(1), *model, whole);
    ASSERT_EQ(script.windows.size(), 1u);
    EXPECT_EQ(script.windows[0][0], 1.0f);
    EXPECT_EQ(script.windows[0][499], 0.0f);
}

TEST(OfflineSegmentationProcessor, DecodesScoresAndWritesItsDiagnostics) {
    ScriptedSegmentation script;
    script.frameScores = {
        {0, 2, 0, 0, 0, 0, 0},        // raw scores: log-softmax
        {1, 1, 0, 0, 0, 0, 0},        // a tie: the lower class, silence
        {0, 0, 0, 3, 0, 0, 3},        // a tie: class 3, speaker 2
        {0, 0, 0, 0, 0, 0, 0, 0, 4},  // padded below
    };
    // The short rows are widened to the nine classes of the last row. A score of -50 keeps the
    // added classes from winning and adds next to nothing to the softmax sum.
    script.frameScores[0].resize(9, -50);
    script.frameScores[1].resize(9, -50);
    script.frameScores[2].resize(9, -50);
    testsupport::CategoryLog log;
    auto config = smallWindows();
    config.segmentation.stepRatio = 1.0;
    const auto output = OfflineSegmentationProcessor().process(ramp(600), *script.model(), config);
    ASSERT_EQ(output.numChunks, 2);
    // The last frame is won by class 8, which has no powerset entry of its own, and is expected to
    // come out with all three speakers active. That frame also explains the logged counts [2, 1,
    // 2]: slot 0 in frames 0 and 3, slot 1 in frame 3, slot 2 in frames 2 and 3.
    EXPECT_EQ(output.speakerWeights[0], (std::vector<Row>{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}}));
    const auto& first = output.logProbs[0][0];
    ASSERT_EQ(first.size(), 9u);
    const float lse = std::log(std::exp(2.0f) + 6.0f + 2 * std::exp(-50.0f));
    EXPECT_NEAR(first[1], 2 - lse, 1e-6);
    EXPECT_NEAR(first[0], -lse, 1e-6);

    const auto messages = log.messages("OfflineSegmentation");
    const std::vector<std::string> expectedStart = {
        "Offline segmentation: chunkSize=500, stepSize=500, totalSamples=600",
        "Segmentation model returned 9 classes but only 8 powerset entries available",
        "Chunk 0 speaker frame counts: [2, 1, 2]",
    };
    // Guards the fixed indices below, which also pin the order in which the messages are written.
    ASSERT_GE(messages.size(), 8u);
    EXPECT_EQ(messages[0], expectedStart[0]);
    EXPECT_EQ(messages[1], expectedStart[1]);
    EXPECT_EQ(messages[2], expectedStart[2]);
    // Class 8 wins no argmax count: 6 counted frames, 4 of them speech.
    EXPECT_TRUE(messages[3].starts_with("Segmentation histogram: speechFrames=4 totalFrames=6 speechRatio=0.667 "))
        << messages[3];
    EXPECT_TRUE(messages[4].starts_with("Segmentation mask speech frames = ")) << messages[4];
    EXPECT_TRUE(messages[5].starts_with("Winning speaker probability stats: count=6, avg=")) << messages[5];
    EXPECT_TRUE(messages[6].starts_with("Winning probability distribution \u22650.500: ")) << messages[6];
    EXPECT_TRUE(messages[7].starts_with("Empty-class probability on speech frames: avg=")) << messages[7];

    // Silence only: nothing of the speech statistics, every chunk still delivered.
    log.clear();
    script.frameScores = {{5, 0, 0, 0, 0, 0, 0}};
    int chunks = 0;
    const auto silent = OfflineSegmentationProcessor().process(ramp(600), *script.model(), config, [&](const auto&) {
        ++chunks;
        return SegmentationChunkContinuation::proceed;
    });
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(silent.speakerWeights[1], (std::vector<Row>{{0, 0, 0}}));
    // Seven classes raise no warning about the class count, so the histogram comes one place
    // earlier than above. Two windows of one frame give its total of 2.
    const auto quiet = log.messages("OfflineSegmentation");
    EXPECT_TRUE(quiet[2].starts_with("Segmentation histogram: speechFrames=0 totalFrames=2 speechRatio=0.000"))
        << quiet[2];
    for (const auto& message : quiet) EXPECT_FALSE(message.starts_with("Winning")) << message;
}

TEST(OfflineSegmentationProcessor, FindsItsOutputOrFails) {
    const auto config = smallWindows();
    ScriptedSegmentation script;
    // Runs six windows (600 samples, step 100) through a model built from the script's present
    // fields, and expects a processing failure with exactly this text. A run that succeeds is
    // reported as a failure too.
    const auto fails = [&](const std::string& text) {
        try {
            OfflineSegmentationProcessor().process(ramp(600), *script.model(), config);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            EXPECT_EQ(error.text(), text);
        }
    };
    // The processor also accepts these names, although the fixture declares its output as
    // "segments".
    for (const std::string name : {"log_prob", "scores"}) {
        script.outputName = name;
        EXPECT_EQ(OfflineSegmentationProcessor().process(ramp(600), *script.model(), config).numChunks, 6) << name;
    }
    script.outputName = "";
    fails("Segmentation model missing expected multiarray output. Available: [\"other\"]");

    script.outputName = "segments";
    script.fixedBatch = 1;
    fails("Segmentation model returned 1 windows for a batch of 6");
    // Without a batch dimension the answer counts as one window, so it fails for six windows but
    // is accepted below, where 100 samples make a single window.
    script.twoDimensional = true;
    fails("Segmentation model returned 1 windows for a batch of 6");
    EXPECT_EQ(OfflineSegmentationProcessor().process(ramp(100), *script.model(), config).numChunks, 1);

    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), *script.model(), config);
        FAIL() << "segmented no samples";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }

    std::stop_source stop;
    // The answers are made valid again, so that cancellation is the only thing left that can end
    // the run.
    script.twoDimensional = false;
    script.fixedBatch = 0;
    EXPECT_THROW(OfflineSegmentationProcessor().process(ramp(6550), *script.model(), config,
                                                        [&](const auto&) {
                                                            // The callback asks for the stop but still returns
                                                            // proceed, so the exception must come from the token
                                                            // and not from the callback's answer.
                                                            stop.request_stop();
                                                            return SegmentationChunkContinuation::proceed;
                                                        },
                                                        stop.get_token()),
                 platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace sonavox
