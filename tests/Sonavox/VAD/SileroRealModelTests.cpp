// The whole road on the real Silero detector: the converted model, the manager, streaming and
// segmentation on recorded English speech, generated German speech, silence and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Sonavox/VAD/VadManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/FixtureModel.hpp"
#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// One model chunk of 4096 samples at 16 kHz. Speech is scored once per chunk, so the tests allow a
// boundary to be off by this much.
constexpr double chunkSeconds = 0.256;

// The converted detector, built once per process.
std::shared_ptr<const MLModel> sileroModel(const fs::path& detector) {
    // Statics are destroyed in reverse order, so the folder outlives the model loaded from it.
    // Only the first call uses the detector path, and later calls return the same model whatever
    // they pass.
    static const testsupport::TemporaryDirectory folder;
    static const auto model = MLModel::load(SileroVadConverter::convertUnifiedModel(detector, folder.path()));
    return model;
}

// The dictation pipeline's settings: threshold 0.5, half a second of silence ends speech.
VadSegmentationConfig dictationConfig() {
    VadSegmentationConfig config;
    // The threshold is not part of this configuration. Each test passes it to the manager in
    // VadConfig, which is how the German test can use these settings with 0.85 too.
    config.minSilenceDuration = 0.5;
    return config;
}

// Keeps just the two values of a stream event that the tests compare with segment boundaries.
struct Event {
    VadStreamEvent::Kind kind;
    std::int64_t sampleIndex;
};

// Feeds the audio chunk by chunk, as a live source would, and collects the events in order. No end
// of audio is signalled, so speech that is still running at the end leaves a start without an end.
std::vector<Event> streamEvents(VadManager& manager, std::span<const float> audio, const VadSegmentationConfig& config) {
    std::vector<Event> events;
    // A new state for each call makes the result independent of what the manager processed before.
    auto state = manager.makeStreamState();
    for (std::size_t offset = 0; offset < audio.size(); offset += VadManager::chunkSize) {
        // The last chunk may be short: 960,000 samples are 234 chunks of 4096 and a rest of 1536.
        // std::min keeps subspan inside the audio.
        const auto result = manager.processStreamingChunk(
            audio.subspan(offset, std::min<std::size_t>(VadManager::chunkSize, audio.size() - offset)), state, config,
            false, 1);
        if (result.event) events.push_back({result.event->kind, result.event->sampleIndex});
        // The returned state has to go into the next call. Otherwise each chunk would be judged as
        // if it were the first, and no utterance could span two chunks.
        state = result.state;
    }
    return events;
}

// Generated German speech, converted to 16 kHz.
std::vector<float> germanSpeech(const std::string& text, const fs::path& folder) {
    // Each call overwrites the same file. That works because the samples are read into memory
    // before the function returns.
    const auto file = folder / "utterance.wav";
    const auto command = "espeak-ng -v de -w '" + file.string() + "' \"" + text + "\"";
    // A missing or failing espeak-ng throws here, which fails the test instead of leaving it with
    // old or empty audio.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + command);
    return AudioConverter().resampleAudioFile(file);
}

TEST(SileroConverter, TheConvertedModelHasTheManagersInterface) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto description = sileroModel(detector)->modelDescription();
    // Returns the declared shape and checks the element type on the way, so every input and output
    // below is also tested for float32.
    const auto shapeOf = [](const auto& features, const std::string& name) {
        const auto& constraint = *features.at(name).multiArrayConstraint;
        EXPECT_EQ(constraint.dataType, MLMultiArrayDataType::float32) << name;
        return constraint.shape;
    };
    using Shape = std::vector<std::int64_t>;
    // 4160 is a chunk of 4096 samples plus the 64 samples of context that come before it.
    EXPECT_EQ(shapeOf(description.inputDescriptionsByName(), "audio_input"), (Shape{1, 4160}));
    EXPECT_EQ(shapeOf(description.inputDescriptionsByName(), "hidden_state"), (Shape{1, 128}));
    EXPECT_EQ(shapeOf(description.inputDescriptionsByName(), "cell_state"), (Shape{1, 128}));
    EXPECT_EQ(shapeOf(description.outputDescriptionsByName(), "vad_output"), (Shape{1, 1}));
    EXPECT_EQ(shapeOf(description.outputDescriptionsByName(), "new_hidden_state"), (Shape{1, 128}));
    EXPECT_EQ(shapeOf(description.outputDescriptionsByName(), "new_cell_state"), (Shape{1, 128}));
    // The recurrent state travels only through the inputs and outputs above. One model shared by
    // all tests therefore carries nothing from one manager to another.
    EXPECT_TRUE(description.states.empty());
}

TEST(SileroConverter, EachChunkScoresTheLoudestOfTheDetectorsOwnEightWindows) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    REQUIRE_SHARED_DATA(speechFile, "speech-en-60s.wav");
    VadManager manager(VadConfig{0.5f}, sileroModel(detector));
    const auto results = manager.process(speechFile);

    // The detector's public streaming call, with its own 64-sample context and state, window by window,
    // over the whole chunks (the last, short chunk is padded for the model).
    auto audio = AudioConverter().resampleAudioFile(speechFile);
    // 960,000 / 4096 is 234.4, so there are 235 results, the last from a padded chunk. The check
    // is fatal because the loops below index into the results.
    ASSERT_EQ(results.size(), 235u);
    const std::int64_t wholeChunks = 234;
    // A chunk holds eight detector windows of 512 samples, so 234 chunks make 1872 windows or
    // 958,464 samples.
    const std::int64_t windows = wholeChunks * 8;
    const testsupport::TemporaryDirectory folder;
    // Wraps the detector so that one prediction runs all windows in order. It resets the state
    // first, then returns the score of each window and the state left after the last one.
    const auto reference = testsupport::FixtureModel("DetectorStream")
                               .input("audio", MLMultiArrayDataType::float32, {1, windows * 512})
                               .output("probabilities", MLMultiArrayDataType::float32, {1, windows})
                               .output("state", MLMultiArrayDataType::float32, {2, 1, 128})
                               .submodule("vad", detector)
                               .source("def forward(self, audio):\n"
                                       "    self.vad.reset_states()\n"
                                       "    scores = []\n"
                                       "    for i in range(audio.size(1) // 512):\n"
                                       "        scores.append(self.vad.forward(audio[:, i * 512:(i + 1) * 512], 16000))\n"
                                       "    return torch.cat(scores, 1), self.vad._state\n")
                               .load(folder.path());
    // The shape covers only the first 958,464 samples, which leaves out the short last chunk. The
    // strides describe one row of consecutive samples.
    const auto input = std::make_shared<MLMultiArray>(audio.data(), std::vector<std::int64_t>{1, windows * 512},
                                                      MLMultiArrayDataType::float32, std::vector<std::int64_t>{windows * 512, 1});
    const auto output = reference->prediction(platform::coreml::MLDictionaryFeatureProvider({{"audio", input}}));
    const auto scores = output->multiArray("probabilities")->floats();
    const auto state = output->multiArray("state")->floats();

    float largestDifference = 0;
    for (std::size_t chunk = 0; chunk < wholeChunks; ++chunk) {
        // Chunk 1 covers windows 8 to 15. Its result has to equal the highest of these eight
        // scores, not their mean or the last one.
        const float loudest = *std::max_element(scores.begin() + chunk * 8, scores.begin() + chunk * 8 + 8);
        largestDifference = std::max(largestDifference, std::abs(loudest - results[chunk].probability));
    }
    EXPECT_LT(largestDifference, 1e-5f);
    // Result 233 is the last whole chunk, the point where the reference stops. Any error in
    // passing on state or context over the 234 chunks would have built up by here.
    const auto& last = results[wholeChunks - 1].outputState;
    // The cell state grows to magnitudes of ten and more: a relative tolerance.
    const auto close = [](float value, float expected) { return std::abs(value - expected) <= 1e-5f * std::max(1.0f, std::abs(expected)); };
    // The reference state has shape {2, 1, 128}, so its flat values are 128 hidden values followed
    // by 128 cell values. With the relative tolerance a cell value of 20 may differ by 0.0002,
    // while a value below 1 may differ by 0.00001.
    for (std::size_t i = 0; i < 128; ++i) {
        EXPECT_TRUE(close(last.hiddenState[i], state[i])) << i << ": " << last.hiddenState[i] << " vs " << state[i];
        EXPECT_TRUE(close(last.cellState[i], state[128 + i])) << i << ": " << last.cellState[i] << " vs " << state[128 + i];
    }
}

TEST(SileroRealSpeech, TheSpeechFileSplitsAtItsPauses) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    REQUIRE_SHARED_DATA(speechFile, "speech-en-60s.wav");
    const auto audio = AudioConverter().resampleAudioFile(speechFile);
    // Exactly 60 seconds at 16 kHz, which is why the last expected segment ends at 60.0.
    ASSERT_EQ(audio.size(), 960000u);

    // The last segment starts at 48.540 s with the dictation threshold of 0.5, at 48.796 s with 0.85.
    struct Case {
        float threshold;
        std::vector<std::pair<double, double>> expected;
    };
    // Start and end in seconds. Between the two thresholds only the last start moves, by 0.256 s
    // or one chunk.
    const std::vector<Case> cases{
        {0.85f, {{0.0, 7.012}, {9.116, 19.812}, {20.124, 33.892}, {33.948, 39.012}, {39.580, 46.948}, {48.796, 60.0}}},
        {0.5f, {{0.0, 7.012}, {9.116, 19.812}, {20.124, 33.892}, {33.948, 39.012}, {39.580, 46.948}, {48.540, 60.0}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.threshold);
        VadManager manager(VadConfig{testCase.threshold}, sileroModel(detector));
        const auto segments = manager.segmentSpeech(audio, VadSegmentationConfig::default_());
        // Fatal, because the loop reads the expected list at the same index.
        ASSERT_EQ(segments.size(), testCase.expected.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(segments[i].startTime, testCase.expected[i].first, chunkSeconds) << i;
            EXPECT_NEAR(segments[i].endTime, testCase.expected[i].second, chunkSeconds) << i;
        }
        const auto pieces = manager.segmentSpeechAudio(audio, VadSegmentationConfig::default_());
        ASSERT_EQ(pieces.size(), segments.size());
        // The cut audio must be as long as its segment says. For the segment from 9.116 s to
        // 19.812 s that is about 171,136 samples.
        EXPECT_EQ(static_cast<std::int64_t>(pieces[1].size()), segments[1].sampleCount(16000));
    }
}

TEST(SileroRealSpeech, StreamingEventsAreTheOfflineSegmentBoundaries) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    REQUIRE_SHARED_DATA(speechFile, "speech-en-60s.wav");
    const auto audio = AudioConverter().resampleAudioFile(speechFile);
    VadManager manager(VadConfig{0.5f}, sileroModel(detector));

    // Half a second of silence ends speech here, so the gap from 50.276 s to 50.844 s splits the
    // last stretch, which the default settings in the test above keep whole.
    const auto events = streamEvents(manager, audio, dictationConfig());
    // Streaming has no maximum length, so the long stretch from 9.1 s to 39.0 s stays one utterance.
    const std::vector<double> expected{0.0, 7.012, 9.116, 39.012, 39.580, 46.948, 48.540, 50.276, 50.844};
    ASSERT_EQ(events.size(), expected.size());
    // Holds the starts and ends of all offline segments in samples. It may contain more than the
    // stream reports, since offline segments are also cut at a maximum length, so the test looks
    // events up in it instead of comparing lists.
    std::vector<std::int64_t> boundaries;
    for (const auto& segment : manager.segmentSpeech(audio, dictationConfig())) {
        boundaries.push_back(segment.startSample(16000));
        boundaries.push_back(segment.endSample(16000));
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Starts and ends must alternate, beginning with a start. The nine events end with a start
        // because the recording stops during speech.
        EXPECT_EQ(events[i].kind, i % 2 == 0 ? VadStreamEvent::Kind::speechStart : VadStreamEvent::Kind::speechEnd) << i;
        EXPECT_NEAR(events[i].sampleIndex / 16000.0, expected[i], chunkSeconds) << i;
        // The time check above allows a whole chunk, but the sample index has to match an offline
        // boundary exactly.
        EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), events[i].sampleIndex), boundaries.end())
            << "event " << i << " at sample " << events[i].sampleIndex << " is no segment boundary";
    }
}

TEST(SileroRealSpeech, SilenceAndLowNoiseAreNoSpeech) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    VadManager manager(VadConfig{0.5f}, sileroModel(detector));
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 generator(17);
    std::normal_distribution<float> gaussian(0, 1);
    // The level is the standard deviation of the noise, and 0 stands for plain digital silence.
    for (const float level : {0.0f, 0.001f, 0.01f, 0.03f}) {
        SCOPED_TRACE(level);
        std::vector<float> audio(10 * 16000);
        for (auto& sample : audio) sample = level * gaussian(generator);
        const auto results = manager.processAudioSamples(audio);
        // The bound lies well below the threshold of 0.5, so the test fails before noise comes
        // near to counting as speech.
        for (const auto& result : results) EXPECT_LT(result.probability, 0.35f);
        // This overload reuses the scores from above. It needs the sample count because 160,000
        // samples fill 40 chunks only with padding, and the results alone would suggest 163,840.
        EXPECT_TRUE(manager.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), dictationConfig()).empty());
        EXPECT_TRUE(streamEvents(manager, audio, dictationConfig()).empty());
    }
}

TEST(SileroRealSpeech, GeneratedGermanSpeechSplitsAtThePlantedPauses) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const std::vector<std::string> sentences{
        "Guten Morgen, heute diktiere ich einen kurzen Brief an meine Kollegin.",
        "Die Besprechung am Donnerstag beginnt um zehn Uhr im großen Saal.",
        "Bitte bring die Unterlagen mit, wir müssen noch einiges klären.",
    };
    const testsupport::TemporaryDirectory folder;
    std::vector<float> audio(8000);  // half a second of silence first
    // First voiced sample and one past the last, for each sentence, as positions in the joined
    // audio.
    std::vector<std::pair<std::int64_t, std::int64_t>> voiced;
    for (const auto& sentence : sentences) {
        const auto speech = germanSpeech(sentence, folder.path());
        // The synthesizer's own quiet lead-in and tail do not count as speech, so the limits below
        // apply to the audible part.
        const auto isVoiced = [](float sample) { return std::abs(sample) >= 0.01f; };
        const auto first = std::find_if(speech.begin(), speech.end(), isVoiced) - speech.begin();
        // The distance from the reverse iterator to rend is the index of the last voiced sample
        // plus one. With ten samples and the last voiced one at index 6, it gives 7.
        const auto last = speech.rend() - std::find_if(speech.rbegin(), speech.rend(), isVoiced);
        // Has to be read before the sentence is appended, while the size is still the sentence's
        // starting position.
        const auto offset = static_cast<std::int64_t>(audio.size());
        voiced.emplace_back(offset + first, offset + last);
        audio.insert(audio.end(), speech.begin(), speech.end());
        // The pause also follows the last sentence, so its speech ends within the audio and the
        // stream can report that end. It is three times the half second that ends speech.
        audio.insert(audio.end(), 24000, 0.0f);  // the planted pause: 1.5 s
    }

    for (const float threshold : {0.5f, 0.85f}) {
        SCOPED_TRACE(threshold);
        VadManager manager(VadConfig{threshold}, sileroModel(detector));
        const auto segments = manager.segmentSpeech(audio, dictationConfig());
        ASSERT_EQ(segments.size(), sentences.size());
        const auto events = streamEvents(manager, audio, dictationConfig());
        // One start and one end for each sentence, which is what the indices 2 * i and 2 * i + 1
        // below rely on.
        ASSERT_EQ(events.size(), 2 * sentences.size());
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            SCOPED_TRACE(i);
            const auto [start, end] = voiced[i];
            // Each segment holds its sentence and ends inside the pause that follows it.
            EXPECT_LE(segments[i].startSample(16000), start);
            EXPECT_GE(segments[i].endSample(16000), end);
            // A segment may start at most one chunk and 0.1 s early, 5696 samples in all.
            EXPECT_GE(segments[i].startSample(16000), start - 4096 - 1600);
            // 12,000 samples are half of the planted pause. The next segment starts at least
            // 24,000 - 5696 = 18,304 samples after this sentence, so neighbouring segments cannot
            // overlap.
            EXPECT_LE(segments[i].endSample(16000), end + 12000);
            EXPECT_EQ(events[2 * i].kind, VadStreamEvent::Kind::speechStart);
            // Streaming and offline segmentation must agree to the sample here, with no tolerance.
            EXPECT_EQ(events[2 * i].sampleIndex, segments[i].startSample(16000));
            EXPECT_EQ(events[2 * i + 1].kind, VadStreamEvent::Kind::speechEnd);
            EXPECT_EQ(events[2 * i + 1].sampleIndex, segments[i].endSample(16000));
        }
    }
}

}  // namespace
}  // namespace sonavox
