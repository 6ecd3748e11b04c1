/*
 * Runs the diarizer manager on models whose answers are written into the audio itself, so that
 * segments, embeddings, progress and errors can be compared with exact numbers. ScriptedAudio
 * places a class and a speaker number in the samples of a frame; the two scripted models of
 * ScriptedPair read them back, and the pair records the audio the manager passed in. A typical
 * test initializes a manager with a pair, scripts some frames, runs it and compares the segments.
 * The sample positions used for writing and for reading have to change together.
 */
#include "Sonavox/Diarizer/Core/DiarizerManager.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;

// 589 frames of 270 samples cover 159030 of a chunk's 160000, so the last 970 samples, about 60
// ms, belong to no frame. Inside ScriptedAudio the method of the same name hides this constant.
constexpr std::int64_t frames = 589;
constexpr double step = DiarizerManager::frameStep;

// Audio that scripts the model pair frame by frame: in every 10 s chunk, the sample 100 into frame
// f's 270 samples holds its powerset class / 10, the sample 200 into it the speaker heard there
// (id + 1) / 100. The segmentation answers the class; the embedding's value k is the mask-weighted
// count of frames of speaker k.
class ScriptedAudio {
public:
    // The zeros read back as class 0 and speaker -1, so a frame that no test scripts is silence
    // from nobody.
    explicit ScriptedAudio(double seconds) : samples(static_cast<std::size_t>(seconds * 16000), 0.0f) {}

    // Frames [from, to) of chunk `chunk` get class `powersetClass`, heard from speaker `speaker`.
    ScriptedAudio& frames(int chunk, std::int64_t from, std::int64_t to, int powersetClass, int speaker = -1) {
        for (std::int64_t f = from; f < to; ++f) {
            // Chunks are taken to start every 160000 samples, which holds for a manager without
            // chunk overlap. The at() calls throw for a frame past the end of the audio: with 25
            // s, chunk 2 has room up to frame 295.
            const auto base = static_cast<std::size_t>(chunk * 160000 + f * 270);
            samples.at(base + 100) = static_cast<float>(powersetClass) / 10;
            // The + 1 keeps speaker 0 apart from silence: speaker 7 is stored as 0.08 and read
            // back as 8 - 1 = 7.
            samples.at(base + 200) = static_cast<float>(speaker + 1) / 100;
        }
        return *this;
    }

    std::vector<float> samples;
};

// The model scripts capture this pair by pointer, so it has to outlive each manager that uses
// them; the tests declare it first for that reason. The recordings keep growing over all calls,
// also when several managers share one pair.
struct ScriptedPair {
    std::vector<std::vector<float>> segmented;  // the audio of each segmentation call
    std::vector<std::vector<float>> waveforms;  // row 0 of each embedding call

    // The argument changes just the output shape that the segmentation model declares. Its script
    // still answers with {1, 589, 7}.
    DiarizerModels models(std::vector<std::int64_t> segmentsShape = {1, frames, 7}) {
        auto segmentation = FixtureModel("pyannote_segmentation")
                                .input("audio", Type::float32, {1, 1, 160000})
                                .output("segments", Type::float32, segmentsShape)
                                .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                    const auto audio = inputs.at("audio").multiArrayValue()->floats();
                                    segmented.push_back(audio);
                                    auto scores = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames, 7}, Type::float32);
                                    for (std::int64_t f = 0; f < frames; ++f) {
                                        // Gives the scripted class a score of 1. Rounding is
                                        // needed because tenths such as 0.1 have no exact float
                                        // value, and plain truncation could land on the class
                                        // below.
                                        scores->set({0, f, std::lround(audio[f * 270 + 100] * 10)}, 1.0);
                                    }
                                    return FixtureModel::Features{{"segments", MLFeatureValue(scores)}};
                                });
        auto embedding = FixtureModel("wespeaker_v2")
                             .input("waveform", Type::float32, {3, 160000})
                             .input("mask", Type::float32, {3, frames})
                             .output("embedding", Type::float32, {1, 256})
                             .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                 const auto waveform = inputs.at("waveform").multiArrayValue()->floats();
                                 const auto mask = inputs.at("mask").multiArrayValue()->floats();
                                 // The batch has three rows laid out one after the other, so the
                                 // first 160000 values are row 0; likewise mask[f] with f below
                                 // 589 stays in the mask's row 0.
                                 waveforms.emplace_back(waveform.begin(), waveform.begin() + 160000);
                                 auto embedding = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 256}, Type::float32);
                                 for (std::int64_t f = 0; f < frames; ++f) {
                                     const long speaker = std::lround(waveform[f * 270 + 200] * 100) - 1;
                                     // Adds up the mask weights per speaker, so 100 frames of
                                     // speaker 4 with mask 1 give 100 at index 4. Silent frames
                                     // come out as -1 and are skipped, which also keeps the index
                                     // valid.
                                     if (speaker >= 0) embedding->set(speaker, embedding->get(speaker) + mask[f]);
                                 }
                                 return FixtureModel::Features{{"embedding", MLFeatureValue(embedding)}};
                             });
        // The 0.25 is the compilation time, which the debug report must hand back unchanged.
        return {segmentation, embedding, 0.25};
    }
};

struct Expected {
    std::string speaker;
    double start;
    double end;
};

// The size assertion leaves this helper on a mismatch, before the loop could index past the
// shorter list. The caller continues after it.
void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Expected>& expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].speakerId(), expected[i].speaker) << "segment " << i;
        // Times are compared exactly, so an expected value must be computed in double and narrowed
        // to float once, as here.
        EXPECT_EQ(segments[i].startTimeSeconds(), static_cast<float>(expected[i].start)) << "segment " << i;
        EXPECT_EQ(segments[i].endTimeSeconds(), static_cast<float>(expected[i].end)) << "segment " << i;
    }
}

// Returns the kind of the DiarizerError that the call throws. An exception of another type passes
// through and fails the test in GoogleTest.
DiarizerError::Kind errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const DiarizerError& error) {
        return error.kind();
    }
    // The return below merely satisfies the signature. This recorded failure is what tells a run
    // without an error from a real processingFailed.
    ADD_FAILURE() << "no DiarizerError";
    return DiarizerError::Kind::processingFailed;
}

TEST(DiarizerManager, RefusesRunsItCannotDoRight) {
    ScriptedPair pair;
    std::vector<double> progress;
    const auto record = [&](double value) { progress.push_back(value); };
    const std::vector<float> audio(32000, 0.0f);
    DiarizerManager idle;
    // Without models the run is refused before the first progress call.
    EXPECT_EQ(errorOf([&] { idle.performCompleteDiarization(audio, 16000, 0, record); }), DiarizerError::Kind::notInitialized);
    EXPECT_TRUE(progress.empty());

    struct Case {
        float chunk;
        float overlap;
        std::int64_t rate;
        std::optional<DiarizerError::Kind> error;
    };
    using Kind = DiarizerError::Kind;
    // Accepted and refused values lie close together: chunks of 10.4 s pass where 10.5 s do not,
    // and an overlap of 4.5 s in 5 s chunks, which leaves a step of 0.5 s, is refused. NAN is
    // listed because it compares false with every limit, so a plain range check can let it
    // through.
    const Case cases[] = {
        {10.4f, 0.4f, 16000, std::nullopt},   {10.5f, 0, 16000, Kind::processingFailed},
        {0.4f, 0, 16000, Kind::processingFailed}, {5, 4.5f, 16000, Kind::processingFailed},
        {5, -0.5f, 16000, Kind::processingFailed}, {NAN, 0, 16000, Kind::processingFailed},
        {10, 0, 44100, Kind::invalidAudioData},   {10, 0, 8000, Kind::invalidAudioData},
    };
    for (const auto& test : cases) {
        DiarizerConfig config;
        config.chunkDuration = test.chunk;
        config.chunkOverlap = test.overlap;
        DiarizerManager manager(config);
        manager.initialize(pair.models());
        // The list is shared by all cases, so what an accepted run recorded must not leak into the
        // next one.
        progress.clear();
        if (test.error) {
            EXPECT_EQ(errorOf([&] { manager.performCompleteDiarization(audio, test.rate, 0, record); }), *test.error)
                << test.chunk << " s chunks overlapping " << test.overlap << " s at " << test.rate << " Hz";
            EXPECT_TRUE(progress.empty());
        } else {
            manager.performCompleteDiarization(audio, test.rate, 0, record);
            // The 2 s of audio make one chunk: 1.0 after that chunk and 1.0 at the end of the run.
            EXPECT_EQ(progress, (std::vector<double>{1.0, 1.0}));
        }
    }
}

TEST(DiarizerManager, ChunksTheAudioAndLinksLocalSpeakersAcrossChunks) {
    ScriptedPair pair;
    DiarizerManager manager;
    manager.initialize(pair.models());
    // 25 s: speaker 7 in chunks 0 and 2, speaker 3 only in chunk 2, where it comes first (slot 0).
    ScriptedAudio audio(25);
    // Speaker 7 changes from slot 0 to slot 1 between the chunks, so a link by slot number would
    // give the wrong result; the embedding has to decide.
    audio.frames(0, 0, 100, 1, 7).frames(2, 0, 80, 1, 3).frames(2, 100, 200, 2, 7);
    std::vector<double> progress;
    const auto result =
        manager.performCompleteDiarization(audio.samples, 16000, 100, [&](double value) { progress.push_back(value); });
    // Progress is the start of the next chunk over the length, capped at 1: 10 / 25, 20 / 25, then
    // 30 / 25 becomes 1. The last 1.0 closes the run.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    // Times are the start time of 100 s, plus 20 s for chunk 2, plus the frame offset. Numbers go
    // to speakers in the order they are first met, hence "2" for speaker 3.
    expectSegments(result.segments, {{"1", 100, 100 + 100 * step},
                                     {"2", 120, 120 + 80 * step},
                                     {"1", 120 + 100 * step, 120 + 200 * step}});
    // Database and timings come with debugMode, which is off by default.
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);
    // The last chunk is the 5 s that remain, zero-padded.
    ASSERT_EQ(pair.segmented.size(), 3u);
    EXPECT_EQ(std::vector<float>(pair.segmented[2].begin(), pair.segmented[2].begin() + 80000),
              std::vector<float>(audio.samples.begin() + 320000, audio.samples.end()));
    EXPECT_EQ(std::vector<float>(pair.segmented[2].begin() + 80000, pair.segmented[2].end()), std::vector<float>(80000, 0.0f));

    // Empty audio: no chunk, progress 1.
    progress.clear();
    EXPECT_TRUE(manager.performCompleteDiarization({}, 16000, 0, [&](double value) { progress.push_back(value); }).segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

// A segment needs the slot's speaker and at least minSpeechDuration; a slot needs more than
// minActiveFramesCount frames to get a speaker.
TEST(DiarizerManager, TurnsFramesIntoSegments) {
    ScriptedPair pair;
    DiarizerManager manager;
    manager.initialize(pair.models());
    ScriptedAudio audio(10);
    audio.frames(0, 0, 200, 1, 0)
        .frames(0, 300, 359, 1, 0)    // 59 frames: 0.995625 s
        .frames(0, 400, 460, 1, 0)    // 60 frames: 1.0125 s
        .frames(0, 529, 589, 1, 0);   // to the end of the chunk
    const auto result = manager.performCompleteDiarization(audio.samples);
    // The 59-frame run falls short of the default minimum of 1 s and disappears. The last run ends
    // at 589 * step = 9.939375 s, the end of the last frame and not of the chunk.
    expectSegments(result.segments, {{"1", 0, 200 * step}, {"1", 400 * step, 460 * step}, {"1", 529 * step, 589 * step}});
    // Quality: the chunk's 379 active frames over the segment's frames, the embedding's norm being above 10.
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore(), 379.0f / 200.0f);
    // The embedding is taken over the whole slot, before short runs are dropped: 200 + 59 + 60 +
    // 60 = 379. It is also stored without normalization.
    EXPECT_EQ(result.segments[0].embedding()[0], 379.0f);

    // Exactly minActiveFramesCount frames give no speaker; one more does.
    DiarizerConfig config;
    // 10 frames last 0.16875 s and 11 last 0.185625 s, both above this minimum, so the frame count
    // alone decides the outcome.
    config.minSpeechDuration = 0.1f;
    for (const auto& [count, segments] : {std::pair{10, 0}, std::pair{11, 1}}) {
        DiarizerManager strict(config);
        strict.initialize(pair.models());
        ScriptedAudio few(10);
        few.frames(0, 0, count, 1, 0);
        EXPECT_EQ(strict.performCompleteDiarization(few.samples).segments.size(), static_cast<std::size_t>(segments))
            << count << " frames";
        // A slot with too few frames must not leave a speaker behind in the manager either.
        EXPECT_EQ(strict.speakerManager().speakerCount(), segments) << count << " frames";
    }
}

// Frames of two local speakers count for both segments but for neither embedding.
TEST(DiarizerManager, OverlappedFramesJoinBothSegmentsButNoMask) {
    ScriptedPair pair;
    DiarizerManager manager;
    manager.initialize(pair.models());
    ScriptedAudio audio(10);
    // Class 4 means slots 0 and 1 together. Its frames carry speaker 9, so if they entered a mask,
    // index 9 of an embedding would be above zero.
    audio.frames(0, 0, 100, 1, 4).frames(0, 100, 150, 4, 9).frames(0, 150, 250, 2, 5);
    const auto result = manager.performCompleteDiarization(audio.samples);
    expectSegments(result.segments, {{"1", 0, 150 * step}, {"2", 100 * step, 250 * step}});
    std::vector<float> first(256, 0.0f), second(256, 0.0f);
    first[4] = 100;
    second[5] = 100;
    EXPECT_EQ(result.segments[0].embedding(), first);
    EXPECT_EQ(result.segments[1].embedding(), second);
    // Quality does count the overlapped frames: 150 active over 150 in the segment. The 100 frames
    // of the mask would give 0.67.
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore(), 1.0f);
}

TEST(DiarizerManager, KeepsItsSpeakersThroughCleanupAndReports) {
    ScriptedPair pair;
    DiarizerConfig config;
    config.debugMode = true;
    DiarizerManager manager(config);
    std::vector<float> known(256, 0.0f);
    known[2] = 1;
    // Known speakers are accepted before the models are there, and the run below has to match
    // them.
    manager.initializeKnownSpeakers({Speaker("Anna", std::nullopt, known)});
    manager.initialize(pair.models());
    EXPECT_TRUE(manager.segmentationModel());
    ScriptedAudio audio(10);
    audio.frames(0, 0, 100, 1, 2).frames(0, 200, 300, 2, 6);
    auto result = manager.performCompleteDiarization(audio.samples);
    // The known name takes no number, so the first new speaker is still "1".
    expectSegments(result.segments, {{"Anna", 0, 100 * step}, {"1", 200 * step, 300 * step}});
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_TRUE(result.speakerDatabase->contains("Anna"));
    std::vector<float> sixth(256, 0.0f);
    sixth[6] = 1;
    // The database holds the embedding scaled to length 1, while the model answered 100 at index
    // 6.
    EXPECT_EQ(result.speakerDatabase->at("1"), sixth);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->audioLoadingSeconds(), 0);
    EXPECT_EQ(result.timings->modelCompilationSeconds(), 0.25);

    // Cleanup drops the models but keeps the speakers, which the run after the second initialize
    // shows.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.segmentationModel());
    EXPECT_EQ(errorOf([&] { manager.extractSpeakerEmbedding(audio.samples); }), DiarizerError::Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { manager.performCompleteDiarization(audio.samples); }), DiarizerError::Kind::notInitialized);

    manager.initialize(pair.models());
    ScriptedAudio later(10);
    // The two voices trade slots compared with the first run, yet must get their earlier names
    // back.
    later.frames(0, 0, 100, 1, 6).frames(0, 100, 200, 2, 2);
    expectSegments(manager.performCompleteDiarization(later.samples, 16000, 10).segments,
                   {{"1", 10, 10 + 100 * step}, {"Anna", 10 + 100 * step, 10 + 200 * step}});
}

TEST(DiarizerManager, ExtractsOneSpeakersEmbeddingFromShortAudio) {
    ScriptedPair pair;
    DiarizerManager manager;
    manager.initialize(pair.models());
    ScriptedAudio audio(3);
    audio.frames(0, 0, 100, 1, 1);
    const auto embedding = manager.extractSpeakerEmbedding(audio.samples);
    ASSERT_EQ(pair.waveforms.size(), 1u);
    // Audio shorter than 10 s is repeated to fill the window: 48000 samples fit three times, and
    // 16000 of a fourth copy follow. ASSERT stops at the first difference instead of reporting
    // thousands.
    for (std::size_t n = 0; n < 160000; ++n) ASSERT_EQ(pair.waveforms[0][n], audio.samples[n % 48000]) << n;
    // A lower bound, because 48000 is no multiple of 270 and the copies are shifted against the
    // frame grid.
    EXPECT_GE(embedding[1], 100);  // the speaker's frames, and wherever the repeated audio lines up

    ScriptedPair flat;
    DiarizerManager undescribed;
    // Initialization accepts a one-dimensional output shape; the missing frame count shows when an
    // embedding is requested.
    undescribed.initialize(flat.models({589}));
    try {
        undescribed.extractSpeakerEmbedding(audio.samples);
        FAIL() << "no frame count";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.message(), "Cannot determine segmentation frame count from model output shape");
    }
}

}  // namespace
}  // namespace sonavox
