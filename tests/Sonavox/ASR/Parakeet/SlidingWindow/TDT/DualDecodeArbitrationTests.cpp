/*
 * Checks how long recordings are decoded when a probe compares three chunk layouts, A, B and C,
 * and picks one. The decision rule is tested alone on hand-made statistics; the other tests run
 * planted speech through a whole manager on coded models and expect the planted tokens back. Where
 * the windows themselves matter, an intercepted preprocessor sees them before the real prediction
 * runs. The debug line of the probe, or its absence, shows which path was taken. Speech is laid
 * out in frames of 1280 samples so that chunk starts fall where a test needs them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/LongAudioTesting.hpp"

namespace sonavox {
namespace {

using namespace longaudiotesting;
using platform::log::OSLogType;
using Layout = ChunkProcessor::ProbeLayout;
using Statistics = ChunkProcessor::ProbeStatistics;

// The statistics hold the token counts of A, B and C, their confidences in the same order, and C's
// agreement. C needs a count ratio of at least 1.15, agreement of at least 0.75 and a confidence
// within 0.03 of A's. B needs a ratio from 0.6 to 0.9 and a confidence more than 0.001 above A's.
// The remaining rows expect A.
TEST(DualDecodeDecision, ThresholdsAreInclusiveWhereStatedInSinglePrecision) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        Statistics statistics;
        Layout chosen;
    };
    // 23/20 rounds to the same float as 1.15f, and 12/20 and 18/20 to 0.6f and 0.9f, so widening
    // just one side to double would break the rows at the limits. Rows for one layout keep the
    // other out: the B rows give C a ratio of 20/20 = 1.0, and the rejected C rows do the same for
    // B.
    const Row rows[] = {
        {"no A tokens", {0, 10, 30, -inf, 0.9f, 0.9f, 1.0f}, Layout::a},
        {"C at 1.15, 0.75 agreeing, A + 0.03", {20, 20, 23, 0.5f, 0.5f, 0.53f, 0.75f}, Layout::c},
        {"C at A - 0.03", {20, 20, 23, 0.5f, 0.5f, 0.47f, 0.75f}, Layout::c},
        {"C below 1.15", {20, 20, 22, 0.5f, 0.5f, 0.5f, 1.0f}, Layout::a},
        {"C agreeing less than 0.75", {20, 20, 23, 0.5f, 0.5f, 0.5f, std::nextafter(0.75f, 0.0f)}, Layout::a},
        {"C 0.05 more confident", {20, 20, 24, 0.5f, 0.5f, 0.55f, 0.8f}, Layout::a},
        {"C 0.05 less confident", {20, 20, 24, 0.5f, 0.5f, 0.45f, 0.8f}, Layout::a},
        {"B at 0.6", {20, 12, 20, 0.5f, 0.6f, 0.5f, 1.0f}, Layout::b},
        {"B at 0.9", {20, 18, 20, 0.5f, 0.6f, 0.5f, 1.0f}, Layout::b},
        {"B below 0.6", {20, 11, 20, 0.5f, 0.6f, 0.5f, 1.0f}, Layout::a},
        {"B above 0.9", {20, 19, 20, 0.5f, 0.6f, 0.5f, 1.0f}, Layout::a},
        {"B at A + 0.001", {20, 15, 20, 0.5f, 0.501f, 0.5f, 1.0f}, Layout::a},
        {"B just above A + 0.001", {20, 15, 20, 0.5f, std::nextafter(0.501f, 1.0f), 0.5f, 1.0f}, Layout::b},
        {"C before B", {20, 15, 23, 0.5f, 0.9f, 0.5f, 0.75f}, Layout::c},
    };
    for (const auto& row : rows) EXPECT_EQ(ChunkProcessor::chooseLayout(row.statistics), row.chosen) << row.name;

    // Without A tokens there is nothing to divide by and the ratio is 1.0, which lies above B's
    // 0.9 and below C's 1.15, so neither can replace A.
    EXPECT_EQ((Statistics{0, 3, 4}).ratioB(), 1.0f);
    EXPECT_EQ((Statistics{0, 3, 4}).ratioC(), 1.0f);
    EXPECT_EQ((Statistics{8, 6, 10}).ratioB(), 0.75f);
    EXPECT_EQ((Statistics{8, 6, 10}).ratioC(), 1.25f);
}

class DualDecode : public ::testing::Test {
protected:
    // Loaded once and owned by the raw pointer for the whole suite, so a test may use the models
    // but must not replace or free them.
    static void SetUpTestSuite() { models_ = new AsrModels(loadCoded(CodedParakeet())); }
    static void TearDownTestSuite() { delete models_; }

    static const CodedParakeet& fixture() {
        static const CodedParakeet coded;
        return coded;
    }
    // A manager arbitrating with four workers configured, whose preprocessor counts the windows.
    std::unique_ptr<AsrManager> arbitrating() {
        // The callback holds `this`, so the manager must not decode after the fixture object is
        // gone.
        auto preprocessor = testsupport::interceptedModel(models_->preprocessor(), [this](const auto& inputs, const auto& predict) {
            ++windows_;
            if (windows_ == cancelAtWindow_) stop_.request_stop();
            return predict(inputs);
        });
        return std::make_unique<AsrManager>(withWorkers(4, true), withFrontEnd(*models_, preprocessor, models_->encoder()));
    }

    static inline AsrModels* models_ = nullptr;
    // Atomic because a manager with four workers may call the preprocessor from several threads.
    std::atomic<int> windows_ = 0;
    // Zero turns cancelling off: windows_ is raised before the comparison and so is at least 1
    // there.
    int cancelAtWindow_ = 0;
    std::stop_source stop_;
};

// Quiet pairs of frames right at the nominal boundaries: A's starts are the regular grid, which C
// therefore never decodes again, and B's start on them with a warm-up prefix.
TEST_F(DualDecode, FiveMinutesOfPlantedSpeechComeBackExactly) {
    CodedSpeech speech;
    speech.quiet(2);
    int id = 0;
    // For boundary 162 the tokens fill the frames before 161, and the quiet pair takes 161 and
    // 162. A token lasts two frames while more than two are left and one frame after that, so
    // speech ends exactly at boundary - 1 for odd and even gaps alike.
    for (int boundary = 162; boundary < 3750; boundary += 162) {
        while (speech.frameCount() < boundary - 1) speech.token(id++ % 8000 + 1, speech.frameCount() + 2 < boundary - 1 ? 2 : 1);
        speech.quiet(boundary + 1 - speech.frameCount());
    }
    while (speech.frameCount() < 3744) speech.token(id++ % 8000 + 1, 2);
    speech.quiet(3750 - speech.frameCount());
    const auto samples = withHumAfterSpeech(speech);
    const ChunkProcessor probe{.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples),
                               .totalSamples = static_cast<std::int64_t>(samples.size())};
    // The premise of the window count below: if silence moved a start off the grid, C would have
    // chunks of its own to decode.
    ASSERT_EQ(probe.silenceAlignedChunkStarts(239360, 207360, false), probe.regularChunkStarts(207360));

    const CapturedLog log;
    const auto manager = arbitrating();
    TdtDecoderState state(2);
    expectPlanted(manager->transcribe(samples, state, std::nullopt), speech, fixture());
    // 24 chunks, and B's three probes.
    EXPECT_EQ(windows_, 27);
    const auto lines = log.messages("ChunkProcessor", OSLogType::debug);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("[dual-decode probe] A=(n=")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" -> A")) << lines.back();
}

// The quietest boundary near the last nominal one lies 48 frames before it: the last start of
// the list leaves 1.4 s at the end to no chunk, which a further chunk a stride on covers.
TEST_F(DualDecode, ChunksGoOnUntilTheEndIsCovered) {
    CodedSpeech speech;
    speech.quiet(2);
    int id = 0;
    while (speech.frameCount() < 275) speech.token(id++ + 1, 2);
    speech.quiet(277 - speech.frameCount());
    while (speech.frameCount() < 474) speech.token(id++ + 1, 2);
    speech.quiet(480 - speech.frameCount());
    const auto samples = withHumAfterSpeech(speech);
    const ChunkProcessor probe{.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples),
                               .totalSamples = static_cast<std::int64_t>(samples.size())};
    const auto starts = probe.silenceAlignedChunkStarts(239360, 207360, false);
    // The last start is frame 276, and a chunk of 187 frames from there ends at 463 of 480,
    // leaving 17 frames. A further start 162 frames on, at 438, reaches past the end.
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(starts.back().start, 276 * 1280);

    const CapturedLog log;
    const auto manager = arbitrating();
    TdtDecoderState state(2);
    expectPlanted(manager->transcribe(samples, state, std::nullopt), speech, fixture());
    ASSERT_FALSE(log.messages("ChunkProcessor", OSLogType::debug).empty());
    EXPECT_TRUE(log.messages("ChunkProcessor", OSLogType::debug).back().ends_with(" -> A"));
}

// The chunk that reaches the end reads back over earlier audio to fill its window, up to the end
// when the speech runs to it, else up to 0.64 s after the speech end.
TEST_F(DualDecode, TheLastChunkReadsBackToAFullWindow) {
    struct Row {
        std::int64_t total;
        std::int64_t soundEnd;
        std::int64_t readStart;
        std::int64_t readEnd;
    };
    // Row one: 300000 - 239360 = 60640 is 47.375 frames, so reading starts at the next whole
    // frame, 48 * 1280 = 61440. Row two: 280000 + 10240 = 290240 is 226.75 frames, so reading ends
    // at 227 * 1280 = 290560 and starts a full 239360 samples earlier, at 51200.
    for (const auto& row : {Row{300000, 300000, 61440, 300000}, Row{300480, 280000, 51200, 290560}}) {
        SCOPED_TRACE(row.total);
        CodedSpeech speech;
        speech.quiet(2);
        int id = 1;
        while (speech.frameCount() < 159) speech.token(id++, 2);
        speech.token(id++).quiet(2);
        while (speech.frameCount() < 200) speech.token(id++, 2);
        // Both rows get 235 frames, 300800 samples, so the resize below only cuts and never adds
        // samples.
        speech.quiet(static_cast<int>(row.total / 1280) + 1 - speech.frameCount());
        auto samples = withHumAfterSpeech(speech, 60);
        samples.resize(static_cast<std::size_t>(row.total));
        // Exact zeros replace the hum from soundEnd on, which is what makes the speech end before
        // the recording does. In the first row the range is empty.
        std::fill(samples.begin() + row.soundEnd, samples.end(), 0.0f);

        // A plain vector filled from the callback and later read by index, which relies on the
        // single worker configured below.
        std::vector<std::pair<std::int64_t, std::vector<float>>> windows;
        const auto preprocessor = testsupport::interceptedModel(models_->preprocessor(), [&](const auto& inputs, const auto& predict) {
            const auto& signal = *inputs.at("audio_signal").multiArrayValue();
            windows.emplace_back(static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)),
                                 std::vector<float>(signal.template data<float>(), signal.template data<float>() + signal.count()));
            return predict(inputs);
        });
        AsrManager manager(withWorkers(1, true), withFrontEnd(*models_, preprocessor, models_->encoder()));
        TdtDecoderState state(2);
        expectPlanted(manager.transcribe(samples, state, std::nullopt), speech, fixture());

        // Chunk 0, A's second chunk, and B's (with a warm-up of its own that the end widens).
        ASSERT_EQ(windows.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i) {
            const auto& [length, signal] = windows[i];
            EXPECT_EQ(length, row.readEnd - row.readStart);
            EXPECT_TRUE(std::equal(samples.begin() + row.readStart, samples.begin() + row.readEnd, signal.begin()));
            EXPECT_TRUE(std::all_of(signal.begin() + length, signal.end(), [](float sample) { return sample == 0.0f; }));
        }
    }
}

// One start: chunk 0 alone, a probe of nothing, progress 1.0 once, and chunk 0's tokens in
// timestamp order without seam handling.
TEST_F(DualDecode, ARecordingOfOneChunkLogsAnEmptyProbe) {
    CodedSpeech speech;
    speech.quiet(2).tokens({11, 12, 13}).quiet(3);
    const ChunkProcessor processor{.sampleSource = std::make_shared<ArrayAudioSampleSource>(withHumAfterSpeech(speech)),
                                   .totalSamples = speech.frameCount() * 1280};
    const CapturedLog log;
    const auto manager = arbitrating();
    std::vector<double> progress;
    const auto result = processor.process(*manager, ChunkProcessor::Clock::now(),
                                          [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    expectPlanted(result, speech, fixture());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    // With n=0 the confidence stays at minus infinity and both ratios take the value for no A
    // tokens, so the decision falls to A.
    EXPECT_EQ(log.messages("ChunkProcessor", OSLogType::debug).back(),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
}

TEST_F(DualDecode, IsUsedOnlyForTheV3FamilyWithoutMelContext) {
    const CapturedLog log;
    CodedSpeech speech;
    speech.quiet(2).tokens({11, 12, 13}).quiet(3);
    const ChunkProcessor processor{.sampleSource = std::make_shared<ArrayAudioSampleSource>(withHumAfterSpeech(speech)),
                                   .totalSamples = speech.frameCount() * 1280};
    // Arbitration is requested here as well as for v2 below, so only the mel context or the model
    // family can be what turns it off.
    AsrManager withMelContext(ASRConfig(16000, TdtConfig::default_(), 1024, 1, true, 480000, true, true), *models_);
    expectPlanted(processor.process(withMelContext, ChunkProcessor::Clock::now(), {}, std::nullopt), speech, fixture());
    AsrManager v2(withWorkers(1, true), loadCoded(CodedParakeet(CodedParakeetVersion::v2()), AsrModelVersion::v2));
    expectPlanted(processor.process(v2, ChunkProcessor::Clock::now(), {}, std::nullopt), speech, fixture());
    EXPECT_TRUE(log.messages("ChunkProcessor", OSLogType::debug).empty());
}

TEST_F(DualDecode, CancellationEndsItBetweenChunks) {
    // 2000 frames span more than twelve strides, so many chunks are still to come when the fifth
    // window asks to stop. The bound of 6 lets at most one more window through.
    cancelAtWindow_ = 5;
    const auto manager = arbitrating();
    TdtDecoderState state(2);
    EXPECT_THROW(manager->transcribe(withHumAfterSpeech(plannedSpeech(2000)), state, std::nullopt, stop_.get_token()),
                 platform::concurrency::CancellationError);
    EXPECT_LE(windows_, 6);
}

}  // namespace
}  // namespace sonavox
