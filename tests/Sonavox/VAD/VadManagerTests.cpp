/*
 * Checks the voice-activity manager against scripted models whose answers can be worked out by
 * hand: the speech probability is the chunk's first sample, the hidden state comes back plus one
 * and the cell state minus one. Audio is cut into chunks of 4096 samples, each sent behind 64
 * context samples, and the state in one result feeds the next step. The scripted model records its
 * inputs, so the tests compare both what was sent and what came back. Further tests cover
 * conversion of files and buffers, failure reporting and steps run from several threads.
 */
#include "Sonavox/VAD/VadManager.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScriptedVadModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::avfaudio::AVAudioCommonFormat;
using platform::avfaudio::AVAudioFormat;
using platform::avfaudio::AVAudioPCMBuffer;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::FixtureModel;
using testsupport::ScriptedVadModel;
using testsupport::scriptedChunk;

// Gives neighbouring samples different values, so a chunk or context cut at the wrong offset
// compares unequal; a constant signal would hide the shift. The integer values used here are exact
// in a float.
std::vector<float> ramp(std::size_t count, float start = 0) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

// The chunk part of a recorded model input.
std::vector<float> chunkPart(const ScriptedVadModel::Call& call) {
    // The model input holds 64 context samples first and the chunk after them, so both helpers
    // split at index 64 and need an input of at least that length.
    return {call.audioInput.begin() + 64, call.audioInput.end()};
}
std::vector<float> contextPart(const ScriptedVadModel::Call& call) {
    return {call.audioInput.begin(), call.audioInput.begin() + 64};
}

class VadManagerTest : public ::testing::Test {
protected:
    // A destructor body runs before the members are destroyed, so the earlier sink is back in
    // place while logs_ still exists.
    ~VadManagerTest() override { platform::log::setSink(previousSink_); }

    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    // Members are initialised in declaration order. The memory sink is therefore installed before
    // manager_ is built, which lets a test find the messages its constructor logs; moving manager_
    // above this line would lose them.
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);
    ScriptedVadModel scripted_;
    VadManager manager_{VadConfig::default_(), scripted_.model()};
};

TEST(VadError, CasesCarryTheirDescriptions) {
    // text() is the bare detail, while what() puts the description of the kind in front of it. The
    // kinds without a detail have a fixed what().
    EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
    EXPECT_EQ(VadError::modelProcessingFailed("x").text(), "x");
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_EQ(VadError::notInitialized().kind(), VadError::Kind::notInitialized);
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}

TEST(VadConfig, DefaultsAndConstants) {
    const auto config = VadConfig::default_();
    EXPECT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(VadManager::chunkSize, 4096);
    EXPECT_EQ(VadManager::sampleRate, 16000);
    EXPECT_EQ(VadState::contextLength, 64u);

    const auto initial = VadState::initial();
    EXPECT_EQ(initial.hiddenState, std::vector<float>(128));
    EXPECT_EQ(initial.cellState, std::vector<float>(128));
    EXPECT_EQ(initial.context, std::vector<float>(64));
}

TEST_F(VadManagerTest, AManagerWithoutAModelFailsEveryStepButAcceptsEmptyAudio) {
    // This constructor gets no model, so the manager keeps its configuration but stays
    // unavailable.
    VadManager manager(true, VadConfig{0.5f, true, platform::coreml::MLComputeUnits::cpuOnly});
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.currentConfig().defaultThreshold, 0.5f);
    EXPECT_TRUE(manager.config().debugMode);

    const auto chunk = scriptedChunk(0.9f);
    // FAIL() returns from this lambda alone, so one call that wrongly succeeds does not stop the
    // checks after it. An exception of another type is not caught here and fails the whole test.
    const auto expectNotInitialized = [](auto&& call) {
        try {
            call();
            FAIL() << "expected notInitialized";
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
            EXPECT_STREQ(error.what(), "VAD system not initialized");
        }
    };
    expectNotInitialized([&] { manager.processChunk(chunk); });
    expectNotInitialized([&] { manager.processAudioSamples(chunk); });
    expectNotInitialized([&] { manager.processStreamingChunk(chunk, manager.makeStreamState(), {}, false, 1); });
    expectNotInitialized([&] { manager.segmentSpeech(chunk, {}); });
    // Empty audio holds no chunks, so the answer is an empty list instead of notInitialized,
    // whichever flag the manager was built with.
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
    EXPECT_TRUE(VadManager(false, {}).processAudioSamples({}).empty());
}

TEST_F(VadManagerTest, AGivenModelMakesTheManagerAvailable) {
    EXPECT_TRUE(manager_.isAvailable());
    EXPECT_EQ(logs_->messagesContaining("VAD initialized with provided model").size(), 1u);
    EXPECT_EQ(logs_->entries().front().category, "VadManager");
}

TEST_F(VadManagerTest, ChunkStepFeedsContextChunkAndStateAndReturnsTheNextState) {
    auto chunk = ramp(4096, 0.5f);
    // Hidden state, cell state and context get different values (3, 7 and -64 to -1), so swapping
    // two of them on the way to the model would show.
    VadState state{std::vector<float>(128, 3), std::vector<float>(128, 7), ramp(64, -64)};

    const auto result = manager_.processChunk(chunk, state);

    const auto calls = scripted_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(contextPart(calls[0]), state.context);
    EXPECT_EQ(chunkPart(calls[0]), chunk);
    EXPECT_EQ(calls[0].hiddenState, state.hiddenState);
    EXPECT_EQ(calls[0].cellState, state.cellState);

    // The ramp starts at 0.5, so that is the probability, and it lies below the default threshold
    // of 0.85. The states move from 3 to 4 and from 7 to 6.
    EXPECT_EQ(result.probability, 0.5f);
    EXPECT_FALSE(result.isVoiceActive);
    EXPECT_GE(result.processingTime, 0.0);
    EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 4));
    EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 6));
    // The next context is the tail of the chunk just processed, not the context that was passed
    // in.
    EXPECT_EQ(result.outputState.context, std::vector<float>(chunk.end() - 64, chunk.end()));
}

TEST_F(VadManagerTest, ChunksAreCutOrPaddedWithTheirLastSample) {
    const auto long5000 = ramp(5000, 1);
    auto padded4095 = ramp(4095, 1);
    padded4095.push_back(4095);
    const auto shortChunk = std::vector<float>{0.25f, 0.75f};
    auto paddedShort = std::vector<float>(4096, 0.75f);
    paddedShort[0] = 0.25f;
    // A chunk of 4095 samples repeats its last value once, two samples grow to 0.25 followed by
    // 4095 times 0.75, and an empty chunk has no last sample and becomes zeros. From 5000 samples
    // the first 4096 are used and the other 904 are dropped.
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases{
        {ramp(4095, 1), padded4095},
        {shortChunk, paddedShort},
        {{}, std::vector<float>(4096, 0.0f)},
        {long5000, std::vector<float>(long5000.begin(), long5000.begin() + 4096)},
    };
    for (const auto& [chunk, expected] : cases) {
        SCOPED_TRACE(chunk.size());
        // A new model for each case keeps its recording at index 0.
        ScriptedVadModel scripted;
        VadManager manager(VadConfig::default_(), scripted.model());
        const auto result = manager.processChunk(chunk);
        EXPECT_EQ(chunkPart(scripted.calls().at(0)), expected);
        // The context is taken after cutting or padding: for the two-sample chunk it is 64 times
        // 0.75.
        EXPECT_EQ(result.outputState.context, std::vector<float>(expected.end() - 64, expected.end()));
    }
}

TEST_F(VadManagerTest, ShortStateArraysAreZeroFilledAndAnAbsentStateIsTheInitialOne) {
    manager_.processChunk(scriptedChunk(0.1f));
    manager_.processChunk(scriptedChunk(0.1f), VadState::initial());
    // Short arrays keep their values at the front and get zeros behind them: {5, 5} becomes 5, 5
    // and 126 zeros, and {9} becomes 9 and 63 zeros.
    manager_.processChunk(scriptedChunk(0.1f), VadState{{5, 5}, {}, {9}});

    const auto calls = scripted_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].audioInput, calls[1].audioInput);
    EXPECT_EQ(calls[0].hiddenState, calls[1].hiddenState);
    EXPECT_EQ(calls[0].cellState, calls[1].cellState);

    auto hidden = std::vector<float>(128, 0.0f);
    hidden[0] = hidden[1] = 5;
    EXPECT_EQ(calls[2].hiddenState, hidden);
    EXPECT_EQ(calls[2].cellState, std::vector<float>(128, 0.0f));
    auto context = std::vector<float>(64, 0.0f);
    context[0] = 9;
    EXPECT_EQ(contextPart(calls[2]), context);
}

TEST_F(VadManagerTest, AProbabilityAtTheThresholdIsVoice) {
    // The comparison includes the threshold itself: 0.5 counts as voice at a threshold of 0.5,
    // while 0.4999 does not. The fixture's manager shows the same at the default 0.85.
    VadManager manager(VadConfig{0.5f}, scripted_.model());
    EXPECT_TRUE(manager.processChunk(scriptedChunk(0.5f)).isVoiceActive);
    EXPECT_FALSE(manager.processChunk(scriptedChunk(0.4999f)).isVoiceActive);
    EXPECT_TRUE(manager_.processChunk(scriptedChunk(0.85f)).isVoiceActive);
}

TEST_F(VadManagerTest, WholeAudioRunsChunkByChunkCarryingTheState) {
    // One sample more than a chunk forces a second step, whose input is the single value 4097
    // repeated 4096 times.
    auto samples = ramp(4097, 1);
    const auto results = manager_.process(samples);

    ASSERT_EQ(results.size(), 2u);
    const auto calls = scripted_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(contextPart(calls[0]), std::vector<float>(64, 0.0f));
    // Samples 4032 to 4095 are the last 64 of the first chunk and must come before the second one.
    EXPECT_EQ(contextPart(calls[1]), std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    EXPECT_EQ(chunkPart(calls[1]), std::vector<float>(4096, 4097.0f));
    EXPECT_EQ(calls[1].hiddenState, std::vector<float>(128, 1));
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2));
    EXPECT_EQ(results[0].probability, 1.0f);
    // The manager passes the model's number through unclamped, so this probability may exceed 1.
    EXPECT_EQ(results[1].probability, 4097.0f);
}

std::vector<float> probabilities(const std::vector<VadResult>& results) {
    std::vector<float> values;
    for (const auto& result : results) values.push_back(result.probability);
    return values;
}

TEST_F(VadManagerTest, FilesAreConvertedTo16kHzMonoBeforeTheModelRuns) {
    const testsupport::TemporaryDirectory directory;
    auto samples = scriptedChunk(0.25f);
    // 4096 samples of 0.25 and 1000 of 0.75 make two chunks, the second padded with 0.75. The
    // float file at 16 kHz mono keeps the values exact, so the probabilities can be compared for
    // equality.
    const auto second = scriptedChunk(0.75f, 1000);
    samples.insert(samples.end(), second.begin(), second.end());
    testsupport::writeAudioFile(directory / "mono16k.wav", samples, 1, 16000, testsupport::AudioFileType::wavFloat);
    EXPECT_EQ(probabilities(manager_.process(directory / "mono16k.wav")), (std::vector<float>{0.25f, 0.75f}));

    // One second at 48 kHz becomes 16,000 samples, and 16,000 / 4096 is about 3.9, which rounds up
    // to four chunks. Without resampling there would be twelve.
    const auto tone = testsupport::sineWave(440, 48000, 48000, 0.25f);
    testsupport::writeAudioFile(directory / "stereo48k.wav", testsupport::interleave({tone, tone}), 2, 48000,
                                testsupport::AudioFileType::wav16);
    EXPECT_EQ(manager_.process(directory / "stereo48k.wav").size(), 4u) << "16,000 samples make four chunks";

    // A file that cannot be opened fails with the audio layer's own error, not a VadError, and the
    // unchanged call count shows that the model was not reached.
    const auto calls = scripted_.calls().size();
    EXPECT_THROW(manager_.process(directory / "missing.wav"), platform::avfaudio::AVAudioError);
    EXPECT_EQ(scripted_.calls().size(), calls);
}

TEST_F(VadManagerTest, BuffersAreConvertedTo16kHzMonoBeforeTheModelRuns) {
    const auto mono16k = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false).value();
    const auto buffer = AVAudioPCMBuffer::make(mono16k, 5000);
    buffer->setFrameLength(5000);
    // The value changes at the chunk border: frames 0 to 4095 hold 0.5 and the remaining 904 hold
    // 0.125, so each chunk has its own probability.
    for (std::size_t i = 0; i < 5000; ++i) (*buffer->floatChannelData(0))[i] = i < 4096 ? 0.5f : 0.125f;
    EXPECT_EQ(probabilities(manager_.process(*buffer)), (std::vector<float>{0.5f, 0.125f}));

    const auto stereo48k = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 2, false).value();
    const auto converted = AVAudioPCMBuffer::make(stereo48k, 24000);
    converted->setFrameLength(24000);
    EXPECT_EQ(manager_.process(*converted).size(), 2u) << "8,000 samples make two chunks";

    const auto calls = scripted_.calls().size();
    // This buffer has room for 16 frames but no frame length was set, so it counts as empty and
    // the model is not run.
    EXPECT_TRUE(manager_.process(*AVAudioPCMBuffer::make(mono16k, 16)).empty());
    EXPECT_EQ(scripted_.calls().size(), calls);
}

TEST_F(VadManagerTest, OutputsAreFoundByExactNameOrByNameContainingTheCandidate) {
    // These names contain the expected ones inside longer text and partly in another letter case,
    // so the lookup must ignore case. From the initial zero state the hidden values become 1 and
    // the cell values -1.
    ScriptedVadModel scripted({"Identity_VAD_Output_0", "model/New_Hidden_State", "new_cell_state:0"});
    VadManager manager(VadConfig::default_(), scripted.model());
    const auto result = manager.processChunk(scriptedChunk(0.625f));
    EXPECT_EQ(result.probability, 0.625f);
    EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1));
    EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, -1));
}

// A model returning exactly `outputs`, each described as float32 [1, 128].
std::shared_ptr<platform::coreml::MLModel> modelReturning(FixtureModel::Features outputs) {
    FixtureModel fixture("Broken");
    fixture.input("audio_input", MLMultiArrayDataType::float32, {1, 4160})
        .input("hidden_state", MLMultiArrayDataType::float32, {1, 128})
        .input("cell_state", MLMultiArrayDataType::float32, {1, 128});
    // The declared shape stays the same whatever the value really is, so a wrong size or type
    // comes to light when the manager reads the prediction.
    for (const auto& [name, value] : outputs) fixture.output(name, MLMultiArrayDataType::float32, {1, 128});
    // The outputs are captured by copy because the closure lives on in the model after this
    // function has returned.
    return fixture.scripted([outputs](const FixtureModel::Features&, platform::coreml::MLState*) { return outputs; });
}

std::shared_ptr<MLMultiArray> array(std::int64_t count, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, count}, type);
}

TEST_F(VadManagerTest, MissingOrMalformedOutputsFailAsModelProcessing) {
    struct Case {
        const char* name;
        FixtureModel::Features outputs;
        std::string text;
        std::string logged;
    };
    // An output that is absent and one that is not an array give the same message and an extra log
    // line. Arrays of the wrong length or element type name the problem in the error text instead,
    // so their `logged` field stays empty.
    const std::vector<Case> cases{
        {"no probability", {{"new_hidden_state", array(128)}, {"new_cell_state", array(128)}},
         "Model processing failed: No VAD output", "No vad output found"},
        {"no hidden state", {{"vad_output", array(1)}, {"new_cell_state", array(128)}},
         "Model processing failed: No new hidden state output", "No new hidden state output found"},
        {"no cell state", {{"vad_output", array(1)}, {"new_hidden_state", array(128)}},
         "Model processing failed: No new cell state output", "No new cell state output found"},
        {"probability not an array",
         {{"vad_output", platform::coreml::MLFeatureValue::withDouble(0.5)},
          {"new_hidden_state", array(128)},
          {"new_cell_state", array(128)}},
         "Model processing failed: No VAD output", "No vad output found"},
        {"short state", {{"vad_output", array(1)}, {"new_hidden_state", array(64)}, {"new_cell_state", array(128)}},
         "Model processing failed: The new hidden state output holds 64 values, 128 needed", ""},
        {"empty probability", {{"vad_output", array(0)}, {"new_hidden_state", array(128)}, {"new_cell_state", array(128)}},
         "Model processing failed: The VAD output holds 0 values, 1 needed", ""},
        {"half-float probability",
         {{"vad_output", array(1, MLMultiArrayDataType::float16)},
          {"new_hidden_state", array(128)},
          {"new_cell_state", array(128)}},
         "Model processing failed: The VAD output is not a 32-bit float array", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing the log makes the counts of one below refer to the current case alone.
        logs_->clear();
        VadManager manager(VadConfig::default_(), modelReturning(testCase.outputs));
        try {
            manager.processChunk(scriptedChunk(0.5f));
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << "expected modelProcessingFailed";
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
            EXPECT_EQ(error.text(), testCase.text);
            // The expected text already starts with the prefix, because the detailed error is
            // wrapped in a second one of the same kind. what() therefore carries the prefix twice.
            EXPECT_EQ(std::string(error.what()), "Model processing failed: " + testCase.text);
        }
        if (!testCase.logged.empty()) {
            EXPECT_EQ(logs_->messagesContaining(testCase.logged).size(), 1u);
        }
        EXPECT_EQ(logs_->messagesContaining("Model processing failed: " + testCase.text).size(), 1u);
    }
}

TEST_F(VadManagerTest, AFailingModelCallIsReportedAndTheNextCallWorks) {
    scripted_.setFailing(true);
    try {
        manager_.processAudioSamples(scriptedChunk(0.9f, 9000));
        FAIL() << "expected modelProcessingFailed";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        EXPECT_NE(error.text().find("scripted failure"), std::string::npos);
    }
    scripted_.setFailing(false);
    // 9000 samples make three chunks of 4096, 4096 and 808 samples. The earlier failure must leave
    // nothing behind that blocks this run on the same manager.
    EXPECT_EQ(manager_.processAudioSamples(scriptedChunk(0.9f, 9000)).size(), 3u);
}

TEST_F(VadManagerTest, StepsFromSeveralThreadsNeverMixTheirInputs) {
    constexpr int threads = 4;
    constexpr int chunksPerThread = 40;
    std::vector<std::thread> workers;
    // The vector has its full size before the threads start, and each worker writes its own
    // element, so no lock is needed.
    std::vector<int> mismatches(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            VadState state = VadState::initial();
            const float value = 0.1f * static_cast<float>(t + 1);
            for (int i = 0; i < chunksPerThread; ++i) {
                const auto result = manager_.processChunk(scriptedChunk(value), state);
                // The model adds one to the hidden state at each step, so after step i of this
                // thread it must be i + 1. A state or chunk taken from another thread would break
                // one of the two comparisons.
                if (result.probability != value || result.outputState.hiddenState[0] != static_cast<float>(i + 1)) {
                    ++mismatches[t];
                }
                state = result.outputState;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(mismatches, std::vector<int>(threads, 0));
    for (const auto& call : scripted_.calls()) {
        const auto chunk = chunkPart(call);
        // Each worker sends chunks of one constant value, so an input assembled from two threads'
        // samples would hold fewer than 4096 copies of its first value.
        EXPECT_EQ(std::count(chunk.begin(), chunk.end(), chunk.front()), 4096);
    }
}

TEST_F(VadManagerTest, StepsOfTwoThreadsRunTheModelSideBySide) {
    // Each prediction waits (boundedly) until the other thread's prediction has begun too: steps
    // that ran one at a time would each find the other absent.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int metAnother = 0;
    const auto model = testsupport::interceptedModel(scripted_.model(), [&](const auto& inputs, const auto& predict) {
        {
            // The lock is held only for the meeting and is released before the prediction, so the
            // predictions can overlap.
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            // `inside` is never lowered, so a thread that wakes late still sees 2 even if the
            // other has gone on. When steps are serialised, the first wait runs out after ten
            // seconds and metAnother ends below 2.
            if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; })) ++metAnother;
        }
        return predict(inputs);
    });
    VadManager manager(VadConfig::default_(), model);
    std::vector<float> probabilities(2);
    {
        // The jthreads join when this scope closes, so the results and metAnother are read after
        // both workers have finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] { probabilities[t] = manager.processChunk(scriptedChunk(0.25f * (t + 1))).probability; });
        }
    }
    EXPECT_EQ(metAnother, 2);
    EXPECT_EQ(probabilities, (std::vector<float>{0.25f, 0.5f}));
}

}  // namespace
}  // namespace sonavox
