#include <gtest/gtest.h>

#include <set>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/LongAudioTesting.hpp"

namespace sonavox {
namespace {

using namespace longaudiotesting;
using platform::log::OSLogType;
using Token = ChunkProcessor::Token;

ChunkProcessor processorOver(std::vector<float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    return {.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples)), .totalSamples = count};
}

// Blocks of 1280 samples at the given constant levels, then `tail` samples at `tailLevel`.
std::vector<float> blocksAt(std::initializer_list<float> levels, std::size_t tail = 0, float tailLevel = 0) {
    std::vector<float> samples;
    for (const float level : levels) samples.insert(samples.end(), 1280, level);
    samples.insert(samples.end(), tail, tailLevel);
    return samples;
}

TEST(SeamGapRepairLoudness, ThresholdIsAShareOfTheLoudQuarterWithinBounds) {
    const std::pair<std::vector<float>, float> cases[] = {
        {std::vector<float>(12800, 0.0f), 0.008f},
        {blocksAt({0.01f, 0.01f, 0.01f, 0.01f}), 0.003f},
        {blocksAt({0.001f, 0.001f, 0.001f}), 0.0005f},
        {blocksAt({0.5f, 0.5f}), 0.008f},
        // Silent blocks are left out, and so is a last block that is not whole.
        {blocksAt({0.0f, 0.0f, 0.0f, 0.001f, 0.01f}, 1279, 0.5f), 0.003f},
        // The 75th percentile of five values is the fourth.
        {blocksAt({0.005f, 0.001f, 0.004f, 0.002f, 0.003f}), 0.0012f},
    };
    for (const auto& [samples, threshold] : cases) {
        EXPECT_NEAR(processorOver(samples).adaptiveSpeechRmsThreshold(), threshold, threshold * 1e-4) << samples.size();
    }
}

TEST(SeamGapRepairLoudness, SpeechLikeSecondsCountWholeBlocksStrictlyAboveTheThreshold) {
    const auto processor = processorOver(blocksAt({0.25f, 0.125f, 0.5f, 0.0f, 0.25f}));
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 6400, 0.125f), 0.24);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 6399, 0.125f), 0.16);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(1280, 3840, 0.124f), 0.16);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(640, 6400, 0.0f), 0.32);
}

// Repairs of a merged list that lost tokens: the recording holds them all, and the list given
// to the repair leaves out those planted at the lost frames.
class SeamGapRepair : public ::testing::Test {
protected:
    static void SetUpTestSuite() { manager_ = new AsrManager(withWorkers(1), loadCoded(CodedParakeet())); }
    static void TearDownTestSuite() { delete manager_; }

    static std::vector<Token> tokensOf(const CodedSpeech& speech, const std::set<int>& leftOut = {}) {
        std::vector<Token> tokens;
        for (const auto& planted : speech.planted()) {
            if (!leftOut.contains(planted.frame)) tokens.push_back({planted.id, planted.frame, 1.0f, planted.duration});
        }
        return tokens;
    }

    static std::vector<Token> repaired(const CodedSpeech& speech, const std::set<int>& lost, bool spliceSafe = true) {
        const auto processor = processorOver(speech.samples());
        const auto& vocabulary = *manager_->vocabulary();
        const auto splice = spliceSafe ? ChunkProcessor::spliceSafeTokenIds(vocabulary) : ChunkProcessor::TokenIdSet{};
        return processor.repairSeamGaps(tokensOf(speech, lost), *manager_, 2, 240000, 1.5,
                                        processor.adaptiveSpeechRmsThreshold(), splice, vocabulary, std::nullopt);
    }

    static inline AsrManager* manager_ = nullptr;
};

// Tokens of duration 2 up to frame 100, the token before the gap at 100 (so the gap starts at
// 101), the tokens `inside` (frame, id) in order, the token after the gap at `after`, and 60
// frames of tokens and 3 quiet frames after it.
CodedSpeech gapAt101(const std::vector<std::pair<int, int>>& inside, int after) {
    CodedSpeech speech;
    speech.quiet(2);
    for (int i = 0; i < 49; ++i) speech.token(300 + i, 2);
    speech.token(100);
    for (const auto& [frame, id] : inside) speech.quiet(frame - speech.frameCount()).token(id);
    speech.quiet(after - speech.frameCount()).token(200);
    for (int i = 0; i < 30; ++i) speech.token(400 + i, 2);
    return speech.quiet(3);
}

// Tokens at every second frame from `first` up to, not including, `end`, with ids from 500.
std::vector<std::pair<int, int>> everySecondFrame(int first, int end) {
    std::vector<std::pair<int, int>> tokens;
    for (int frame = first; frame < end; frame += 2) tokens.emplace_back(frame, 500 + static_cast<int>(tokens.size()));
    return tokens;
}

std::set<int> framesOf(const std::vector<std::pair<int, int>>& tokens) {
    std::set<int> frames;
    for (const auto& token : tokens) frames.insert(token.first);
    return frames;
}

TEST_F(SeamGapRepair, GapsOfTheMinimumLengthHoldingEnoughSpeechAreFilled) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> inside;
        int after;
        std::set<int> stayingOut;  // lost frames the repair does not fill
    };
    const auto eight = everySecondFrame(102, 118);
    const auto seven = everySecondFrame(102, 116);
    const auto six = everySecondFrame(102, 114);
    auto withLast = seven;
    withLast.emplace_back(118, 600);
    auto leftRepeat = everySecondFrame(108, 122);
    leftRepeat.insert(leftRepeat.begin(), {106, 100});
    auto leftFar = everySecondFrame(109, 123);
    leftFar.insert(leftFar.begin(), {107, 100});
    auto rightRepeat = everySecondFrame(103, 119);
    rightRepeat.emplace_back(119, 200);
    auto rightFar = everySecondFrame(103, 117);
    rightFar.emplace_back(118, 200);
    const Row rows[] = {
        {"18 frames, 8 loud", eight, 119, {}},
        {"17 frames", eight, 118, framesOf(eight)},
        {"7 loud", seven, 119, {}},
        {"6 loud", six, 119, framesOf(six)},
        {"at the gap's end - 1", withLast, 119, {118}},
        {"the left neighbour 6 frames on", leftRepeat, 125, {106}},
        {"the left neighbour 7 frames on", leftFar, 125, {}},
        {"the right neighbour 6 frames before", rightRepeat, 125, {119}},
        {"the right neighbour 7 frames before", rightFar, 125, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto speech = gapAt101(row.inside, row.after);
        EXPECT_EQ(repaired(speech, framesOf(row.inside)), tokensOf(speech, row.stayingOut));
    }
}

TEST_F(SeamGapRepair, EachRepairIsLogged) {
    const CapturedLog log;
    const auto speech = gapAt101(everySecondFrame(102, 118), 119);
    repaired(speech, framesOf(everySecondFrame(102, 118)));
    EXPECT_EQ(log.messages("ChunkProcessor", OSLogType::info),
              std::vector<std::string>{"Seam-gap repair: recovered 8 tokens in 8.08s\u20139.52s gap"});
}

TEST_F(SeamGapRepair, AnEmptySpliceSafeSetAddsNothing) {
    const auto inside = everySecondFrame(102, 118);
    const auto speech = gapAt101(inside, 119);
    EXPECT_EQ(repaired(speech, framesOf(inside), false), tokensOf(speech, framesOf(inside)));
}

// A gap longer than a window is filled window by window in three passes; the rest stays empty.
TEST_F(SeamGapRepair, LongGapsTakeAPassPerWindowForThreePasses) {
    const auto inside = everySecondFrame(102, 700);
    const auto speech = gapAt101(inside, 701);
    std::set<int> stayingOut;
    for (int frame = 660; frame < 700; frame += 2) stayingOut.insert(frame);
    EXPECT_EQ(repaired(speech, framesOf(inside)), tokensOf(speech, stayingOut));
}

// 40 gaps of 18 frames: the first 32 are filled, the rest stay as they are.
TEST_F(SeamGapRepair, AtMost32GapsAreTried) {
    CodedSpeech speech;
    speech.quiet(2);
    std::set<int> lost;
    std::set<int> stayingOut;
    for (int gap = 0; gap < 40; ++gap) {
        speech.token(1000 + gap);
        for (int i = 0; i < 8; ++i) {
            speech.quiet(1);
            lost.insert(speech.frameCount());
            if (gap >= 32) stayingOut.insert(speech.frameCount());
            speech.token(2000 + 8 * gap + i);
        }
        speech.quiet(2);
    }
    speech.token(7000).quiet(3);
    const CapturedLog log;
    EXPECT_EQ(repaired(speech, lost), tokensOf(speech, stayingOut));
    EXPECT_EQ(log.messages("ChunkProcessor", OSLogType::info).size(), 32u);
}

// End to end: the encoder loses tokens of some ids from frame 120 of every window on, and nine
// of them lie in the one chunk that covers frames 290 to 306, 128 frames after its start.
TEST(SeamGapRepairEndToEnd, TokensAChunkLostAreRecoveredByTheRepair) {
    std::set<int> dropped;
    for (int id = 5000; id < 5009; ++id) dropped.insert(id);
    const auto fixture = CodedParakeet().dropping(dropped, 120);
    CodedSpeech speech;
    speech.quiet(2);
    for (int i = 0; i < 143; ++i) speech.token(100 + i, 2);  // to frame 288
    speech.token(300).quiet(1);
    for (const int id : dropped) speech.token(id, 2);
    for (int i = 0; i < 220; ++i) speech.token(400 + i, 2);
    speech.quiet(3);
    const auto samples = withHumAfterSpeech(speech);
    const auto models = loadCoded(fixture);

    const CapturedLog log;
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair);
        AsrManager manager(withWorkers(2, false, repair), models);
        TdtDecoderState state(2);
        const auto result = manager.transcribe(samples, state, std::nullopt);
        if (repair) {
            expectPlanted(result, speech, fixture);
        } else {
            ASSERT_TRUE(result.tokenTimings);
            EXPECT_EQ(result.tokenTimings->size(), speech.planted().size() - dropped.size());
        }
    }
    EXPECT_EQ(log.messages("ChunkProcessor", OSLogType::info),
              std::vector<std::string>{"Seam-gap repair: recovered 9 tokens in 23.12s\u201324.64s gap"});
}

}  // namespace
}  // namespace sonavox
