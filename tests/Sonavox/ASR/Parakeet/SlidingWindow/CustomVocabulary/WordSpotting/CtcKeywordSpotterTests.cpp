/*
 * Tests keyword spotting from audio samples through the mel model and encoder to timed detections,
 * and also its later stages on their own. Two kinds of models drive it: a coded pair that
 * recognises synthetic speech, for end-to-end frame positions, and a scripted pair that returns
 * fixed arrays, for windowing, output selection and errors. Tests that start from ready-made
 * log-probabilities pass empty models, since those calls run none. The frame arithmetic throughout
 * follows from a 240,000-sample window that yields 188 encoder frames.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedCtc.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedCtc;
using testsupport::CodedSpeech;
using testsupport::FixtureModel;
using Ids = std::vector<std::int64_t>;
using LogProbs = CtcKeywordSpotter::LogProbs;

CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength};
}

// Puts the ids in the CTC token field, the last argument. The fourth argument is the general token
// field, which serves as a fallback when the CTC one is absent.
CustomVocabularyTerm term(const std::string& text, const std::vector<int>& ids) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, Ids(ids.begin(), ids.end()));
}

// Pads the speech with quiet up to `total` coded frames, so `total` must be at least `quietBefore`
// plus the number of ids. A coded frame is 1,280 samples: 60 of them make 76,800, or 4.8 s.
std::vector<float> plant(const CodedCtc& coded, int quietBefore, const std::string& text, int total) {
    CodedSpeech speech;
    speech.quiet(quietBefore);
    for (const int id : coded.ids(text)) speech.token(id);
    speech.quiet(total - speech.frameCount());
    return speech.samples();
}

// A scripted model pair: the mel model counts its calls and records "audio_length", the encoder
// answers `head` for any input.
struct ScriptedPair {
    // Shared ownership lets the scripted closure and the returned pair refer to one list, so a
    // test sees the lengths recorded after the pair has been copied or returned.
    std::shared_ptr<std::vector<std::int64_t>> lengths = std::make_shared<std::vector<std::int64_t>>();
    CtcModels models;
};

// `head` runs afresh for each encoder call, so every window gets its own output array. With
// `melFeatures` false the mel model answers without its features, which provokes the
// missing-feature error.
ScriptedPair scripted(std::function<FixtureModel::Features()> head, bool melFeatures = true) {
    ScriptedPair pair;
    auto lengths = pair.lengths;
    auto mel = FixtureModel("MelSpectrogram")
                   .input("audio", MLMultiArrayDataType::float32, {1, 240000})
                   .input("audio_length", MLMultiArrayDataType::int32, {1})
                   .output("melspectrogram_features", MLMultiArrayDataType::float32, {1, 128, 1501})
                   .scripted([lengths, melFeatures](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                       // Records the length the model is told, not the size of its fixed
                       // 240,000-sample input, so a short final window shows up with its real
                       // sample count.
                       lengths->push_back(static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)));
                       FixtureModel::Features outputs;
                       if (melFeatures) {
                           outputs.emplace("melspectrogram_features",
                                           std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 1501},
                                                                          MLMultiArrayDataType::float32));
                       }
                       return outputs;
                   });
    auto encoder = FixtureModel("AudioEncoder")
                       .input("melspectrogram_features", MLMultiArrayDataType::float32, {1, 128, 1501})
                       .input("mel_length", MLMultiArrayDataType::int32, {1})
                       .input("input_1", MLMultiArrayDataType::float16, {1, 1, 1, 1})
                       .scripted([head](const FixtureModel::Features&, platform::coreml::MLState*) { return head(); });
    pair.models = CtcModels{mel, encoder, CtcModels::defaultConfiguration(), {{0, "a"}}, CtcModelVariant::ctc110m};
    return pair;
}

// Fills every column with the same value, so no symbol stands out. That is enough for tests that
// count frames or check errors and never look for a term.
FixtureModel::Features blankHead(std::vector<std::int64_t> shape, const std::string& name = "ctc_head_raw_output") {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, 0.0);
    return {{name, array}};
}

class CodedSpotterTest : public ::testing::TestWithParam<std::tuple<MLMultiArrayDataType, int, CodedCtc::Layout, CodedCtc::Outputs>> {};

TEST_P(CodedSpotterTest, SpotsPlantedTermsAtTheirFrames) {
    const auto [audioType, rank, layout, outputs] = GetParam();
    testsupport::TemporaryDirectory folder;
    const auto coded = CodedCtc(64).audioInput(audioType, rank).head(layout, outputs);
    const CtcKeywordSpotter spotter(coded.load(folder.path()), coded.blankId());
    // Eleven ids, the word mark and ten letters, occupy frames 20 to 30, hence the exclusive end
    // 31 checked below.
    const auto audio = plant(coded, 20, "kubernetes", 60);  // 4.8 s
    const auto context = vocabulary({term("Kubernetes", coded.ids("kubernetes")), term("Helm", coded.ids("helm"))});

    const auto result = spotter.spotKeywordsWithLogProbs(audio, context, -5.0f);
    // 4.8 s of the 15 s window keep ceil(76800 / (240000 / 188)) = 61 frames.
    EXPECT_EQ(result.totalFrames, 61);
    EXPECT_EQ(result.logProbs.size(), 61u);
    // The 64 symbols plus one column for the blank.
    EXPECT_EQ(result.logProbs.front().size(), 65u);
    // For a single short window the duration is spread over the frames kept, 76800 / 61 / 16000,
    // about 0.0787 s, not the 0.0798 s of a full window. Detection times are multiples of this
    // value.
    EXPECT_NEAR(result.frameDuration, 76800.0 / 61 / 16000, 1e-12);
    // "Helm" is in the vocabulary but not in the audio, so a single detection also shows that an
    // absent term stays below the threshold.
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& detection = result.detections.front();
    EXPECT_EQ(detection.term.text(), "Kubernetes");
    EXPECT_EQ(detection.startFrame, 20);
    EXPECT_EQ(detection.endFrame, 31);
    EXPECT_EQ(detection.totalFrames, 61);
    EXPECT_NEAR(detection.startTime, 20 * result.frameDuration, 1e-12);
    EXPECT_NEAR(detection.endTime, 31 * result.frameDuration, 1e-12);
    // Probabilities are read in the log domain, not flattened by a second softmax.
    EXPECT_GT(detection.score, -0.1f);
}

// Four chosen combinations instead of the full product: both audio types, both input ranks, both
// head layouts, and raw, softmax or both outputs each occur at least once.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CodedSpotterTest,
    ::testing::Values(std::tuple(MLMultiArrayDataType::float32, 2, CodedCtc::Layout::rank3, CodedCtc::Outputs::raw),
                      std::tuple(MLMultiArrayDataType::float16, 1, CodedCtc::Layout::rank4, CodedCtc::Outputs::softmax),
                      std::tuple(MLMultiArrayDataType::float16, 2, CodedCtc::Layout::rank3, CodedCtc::Outputs::both),
                      std::tuple(MLMultiArrayDataType::float32, 1, CodedCtc::Layout::rank4, CodedCtc::Outputs::raw)));

TEST(CtcKeywordSpotter, LongAudioRunsOverlappingWindowsAndAveragesTheOverlap) {
    testsupport::TemporaryDirectory folder;
    const auto coded = CodedCtc(64);
    const CtcKeywordSpotter spotter(coded.load(folder.path()), coded.blankId());
    const auto context = vocabulary({term("Kubernetes", coded.ids("kubernetes"))});
    struct Case {
        size_t samples;
        std::int64_t frames;
    };
    // 240,001: windows [0, 240000) and [208000, 240001), the second kept for 26 frames, 25 of
    // them averaged with the first's tail. 500,000: [0, 240000), [208000, 448000), [416000, 500000).
    for (const auto& [samples, frames] : {Case{240000, 188}, Case{240001, 189}, Case{500000, 392}}) {
        auto audio = plant(coded, 100, "kubernetes", 120);
        // Zeros extend the audio after the planted word. The word ends at frame 111, well before
        // the shared frames start at 163, so its position must be the same for each length.
        audio.resize(samples, 0.0f);
        const auto result = spotter.spotKeywordsWithLogProbs(audio, context, -5.0f);
        EXPECT_EQ(result.totalFrames, frames) << samples;
        // Multi-window results keep the duration of a full window's frame, since their frames are
        // laid on one common grid.
        EXPECT_NEAR(result.frameDuration, 240000.0 / 188 / 16000, 1e-12) << samples;
        ASSERT_EQ(result.detections.size(), 1u) << samples;
        EXPECT_EQ(result.detections[0].startFrame, 100);
        EXPECT_EQ(result.detections[0].endFrame, 111);
    }
}

TEST(CtcKeywordSpotter, WindowsAndTrimmingOnScriptedModels) {
    const auto pair = scripted([] { return blankHead({1, 188, 3}); });
    const CtcKeywordSpotter spotter(pair.models, 2);
    const auto context = vocabulary({});
    EXPECT_EQ(spotter.spotKeywordsWithLogProbs({}, context, std::nullopt).totalFrames, 0);
    // Empty audio returns before any model is called.
    EXPECT_TRUE(pair.lengths->empty());

    const auto second = spotter.spotKeywordsWithLogProbs(std::vector<float>(16000), context, std::nullopt);
    // 16000 / 1276.6 is 12.5, rounded up to 13, so a partly filled last frame is kept.
    EXPECT_EQ(second.totalFrames, 13);
    EXPECT_NEAR(second.frameDuration, 16000.0 / 13 / 16000, 1e-12);
    spotter.spotKeywordsWithLogProbs(std::vector<float>(500000), context, std::nullopt);
    // One entry from the one-second call, then three windows for 500,000 samples. The last starts
    // at 416,000 and has 84,000 left.
    EXPECT_EQ(*pair.lengths, (Ids{16000, 240000, 240000, 84000}));
}

TEST(CtcKeywordSpotter, ModelOutputFailures) {
    // Runs a short clip that is expected to fail. The ADD_FAILURE after the call catches the case
    // where nothing is thrown, which the handler alone would let pass.
    const auto expectFailure = [](const ScriptedPair& pair, std::int64_t blankId, const std::string& message) {
        try {
            CtcKeywordSpotter(pair.models, blankId).spotKeywordsWithLogProbs(std::vector<float>(100), vocabulary({}), std::nullopt);
            ADD_FAILURE() << message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), message);
        }
    };
    expectFailure(scripted([] { return blankHead({188, 3}); }), 2, "Unexpected CTC output rank: [188, 3]");
    expectFailure(scripted([] { return blankHead({1, 188, 3}, "other"); }), 2,
                  "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    expectFailure(scripted([] { return blankHead({1, 188, 3}); }, false), 2,
                  "Missing melspectrogram_features from CTC MelSpectrogram model");
    // The head is three columns wide, so valid blank ids run from 0 to 2; 3 and -1 test the first
    // value beyond either end.
    expectFailure(scripted([] { return blankHead({1, 188, 3}); }), 3, "CTC blank id 3 does not fit the head's width 3");
    expectFailure(scripted([] { return blankHead({1, 188, 3}); }), -1, "CTC blank id -1 does not fit the head's width 3");

    // Both outputs: the raw one wins.
    const auto both = scripted([] {
        auto features = blankHead({1, 2, 3});
        auto softmax = blankHead({1, 2, 3, 4}, "ctc_head_output");
        features.insert(softmax.begin(), softmax.end());
        return features;
    });
    // A full 240,000-sample window keeps every frame the head gives, so the count of 2 comes from
    // the raw array's shape.
    EXPECT_EQ(CtcKeywordSpotter(both.models, 2).spotKeywordsWithLogProbs(std::vector<float>(240000), vocabulary({}), std::nullopt).totalFrames, 2);
}

TEST(CtcKeywordSpotter, SpottingFromGivenLogProbsAppliesTheTokenThresholds) {
    // The calls in this test bring their own log-probabilities, so empty models are enough here.
    const CtcKeywordSpotter spotter(CtcModels{}, 0);
    // Column 0 blank; token i (1-5) scores `perToken` on its own frame.
    const auto matrix = [](float perToken) {
        LogProbs rows{{0.0f, -50, -50, -50, -50, -50}};
        for (size_t i = 1; i <= 5; ++i) {
            rows.emplace_back(6, -50.0f);
            rows.back()[i] = perToken;
        }
        rows.push_back({0.0f, -50, -50, -50, -50, -50});
        return rows;
    };
    const auto twoTokens = CustomVocabularyTerm("abcd", std::nullopt, std::nullopt, std::nullopt, Ids{1, 1});
    const auto fiveTokens = CustomVocabularyTerm("abcde", std::nullopt, std::nullopt, Ids{1, 2, 3, 4, 5});
    // Two tokens need a blank between repeats: tokens, blank, token.
    const LogProbs two{{0.0f, -50.0f}, {-50.0f, -10.5f}, {0.0f, -50.0f}, {-50.0f, -10.5f}, {0.0f, -50.0f}};
    // The two emissions average -10.5, just under the requested -10, and the short term gets no
    // relief. Without a requested minimum the same score passes.
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(two, 0.1, vocabulary({twoTokens}), -10.0f).detections.empty());
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(two, 0.1, vocabulary({twoTokens}), std::nullopt).detections.size(), 1u);
    // tokenIds serve when ctcTokenIds are absent; five real tokens may score down to -12.
    const auto five = spotter.spotKeywordsFromLogProbs(matrix(-11.5f), 0.1, vocabulary({fiveTokens}), -10.0f);
    ASSERT_EQ(five.detections.size(), 1u);
    EXPECT_NEAR(five.detections[0].score, -11.5f, 1e-4);
    EXPECT_NEAR(five.detections[0].startTime, 0.1, 1e-9);
    // The relief for longer terms has a limit: -12.5 falls below -12 and is rejected even with
    // five tokens.
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(matrix(-12.5f), 0.1, vocabulary({fiveTokens}), -10.0f).detections.empty());
    // Too short, or no tokens at all.
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(two, 0.1, vocabulary({twoTokens}, 5), std::nullopt).detections.empty());
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(two, 0.1, vocabulary({CustomVocabularyTerm("abcd")}), std::nullopt).detections.empty());
    const auto empty = spotter.spotKeywordsFromLogProbs({}, 0.5, vocabulary({twoTokens}), std::nullopt);
    // Without frames the duration comes back as 0, not the 0.5 passed in.
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

TEST(CtcKeywordSpotter, ConstrainedSearchInsideAWindow) {
    const CtcKeywordSpotter spotter(CtcModels{}, 0);
    // The pattern 1, 2 occurs twice: at frames 1 to 2 for 0, and at frames 4 to 5 for (0 - 1) / 2
    // = -0.5. The window decides which one can be found.
    const LogProbs matrix{{0, -9, -9}, {-9, 0, -9}, {-9, -9, 0}, {0, -9, -9}, {-9, 0, -9}, {-9, -9, -1}};
    struct Case {
        std::int64_t start, end;
        Ids tokens;
        float score;
        std::int64_t startFrame, endFrame;
    };
    // Bounds are clamped to the matrix, so 99 becomes 6 and -4 becomes 0. If no search is
    // possible, the score is minus infinity and both frames equal the clamped start. The last case
    // does search, but token 9 has no column, so it ends with the algorithm's own lowest score
    // instead.
    const Case cases[] = {
        {0, 6, {1, 2}, 0.0f, 1, 3},
        {3, 99, {1, 2}, -0.5f, 4, 6},      // cut at the matrix's end, reported in whole-matrix frames
        {-4, 3, {1, 2}, 0.0f, 1, 3},
        {4, 4, {1, 2}, -INFINITY, 4, 4},
        {4, 5, {1, 2}, -INFINITY, 4, 4},   // shorter than the token list
        {-2, 6, {}, -INFINITY, 0, 0},
        {0, 2, {9}, CtcDPAlgorithm::negativeScore, 0, 0},
    };
    for (const auto& c : cases) {
        const auto match = spotter.ctcWordSpotConstrained(matrix, c.tokens, c.start, c.end);
        EXPECT_FLOAT_EQ(match.score, c.score) << c.start << "-" << c.end;
        EXPECT_EQ(match.startFrame, c.startFrame) << c.start << "-" << c.end;
        EXPECT_EQ(match.endFrame, c.endFrame) << c.start << "-" << c.end;
    }
}

TEST(CtcKeywordSpotter, LogSoftmaxWithTemperatureAndBlankBias) {
    const LogProbs raw{{1.0f, 2.0f, 3.0f}, {}, {0.0f, 0.0f}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(raw, 0, 1.0f, 0.0f);
    // Row 0 less its maximum of 3 is -2, -1, 0; the sum of their exponentials normalises it,
    // leaving column 2 at 0 minus `logSum`.
    const float logSum = std::log(std::exp(-2.0f) + std::exp(-1.0f) + 1.0f);
    EXPECT_NEAR(plain[0][2], -logSum, 1e-6);
    EXPECT_TRUE(plain[1].empty());
    EXPECT_NEAR(plain[2][0], std::log(0.5f), 1e-6);
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(raw, 1, 2.0f, 0.5f);
    const float halfSum = std::log(std::exp(-1.0f) + std::exp(-0.5f) + 1.0f);
    // Temperature 2 halves the gaps to -1, -0.5, 0. The bias is subtracted after normalisation, so
    // it lowers the blank column alone, and column 2 on the next line keeps its plain value.
    EXPECT_NEAR(biased[0][1], -0.5f - halfSum - 0.5f, 1e-6);
    EXPECT_NEAR(biased[0][2], -halfSum, 1e-6);
    // A blank id outside a row leaves it unbiased.
    for (const std::int64_t blankId : {-1, 3, 100}) {
        EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(raw, blankId, 1.0f, 5.0f), plain) << blankId;
    }
}

TEST(CtcKeywordSpotter, DebugTraceOnlyWhenAskedFor) {
    // The sink and the level are process-wide, so both are saved here and put back at the end. The
    // checks between use EXPECT, which lets the test go on to the restore after a failed one.
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    const auto level = AppLogger::minimumLevel();
    // With debug messages allowed through, the silence of the first run can be put down to
    // `debugMode` being off and not to the level filter.
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    const auto pair = scripted([] { return blankHead({1, 188, 3}); });
    const auto context = vocabulary({CustomVocabularyTerm("ab", std::nullopt, std::nullopt, Ids{1})});
    CtcKeywordSpotter(pair.models, 2).spotKeywordsWithLogProbs(std::vector<float>(16000), context, std::nullopt);
    EXPECT_TRUE(sink->messagesContaining("Log-probs").empty());
    CtcKeywordSpotter(pair.models, 2, {.debugMode = true}).spotKeywordsWithLogProbs(std::vector<float>(16000), context, std::nullopt);
    EXPECT_EQ(sink->messagesContaining("Log-probs: 13 frames (total: 188), vocab size: 3").size(), 1u);
    // 240000 / 188 gives 1276.60 samples per frame, and 16,000 samples then need 13 of the head's
    // 188 frames.
    EXPECT_EQ(sink->messagesContaining("[DEBUG]   samplesPerFrame=1276.60, validFrames=13, clampedFrames=13").size(), 1u);
    EXPECT_EQ(sink->messagesContaining("  Skipping 'ab': too short (2 < 3 chars)").size(), 1u);
    AppLogger::setMinimumLevel(level);
    platform::log::setSink(previous);
}

}  // namespace
}  // namespace sonavox
