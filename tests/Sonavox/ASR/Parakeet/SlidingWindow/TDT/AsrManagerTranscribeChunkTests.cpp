/*
 * Tests transcribeChunk, which decodes one window of a stream and settles its seam with the tokens
 * already held. Token ids are planted in coded audio at chosen frames and a coded model set reads
 * them back, so the expected tokens and frames can be worked out by hand. Held frames count from
 * the start of the stream, planted and returned ones from the start of the window, and the offset
 * links the two. The last test plays a caller that applies the drops, appends each result and must
 * end up with exactly the planted stream.
 */
#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"

namespace sonavox {
namespace {

using namespace asrmanagertesting;
using platform::coreml::MLFeatureValue;
using platform::log::OSLogType;
using Ids = std::vector<std::int64_t>;
using Frames = std::vector<std::int64_t>;

// Named pieces of the coded vocabulary; every other id below the blank id reads "▁w<id>".
constexpr std::int64_t UN = 300, BELIEV = 301, ABLE = 302;
constexpr std::int64_t THE = 340, HOUS = 341, HOUSE = 342, IS = 343, RUNN = 344, ING = 345, NEXT = 346, DAY = 347;
constexpr std::int64_t A = 11, B = 12, C = 13, D = 14, W1 = 21, W2 = 22, W3 = 23, W5 = 25, W7 = 27, OTHER = 400;
constexpr std::int64_t STOP = 900, COMMA = 901;

// Ids of the words a long stream is made of: "▁un<n> believ<n> able<n>", and "▁don<n> ’ t<n>" or
// "▁well<n> - known<n>", three ids per word.
constexpr int threePieceWords = 2000;
// Each group takes 3 * 100 ids, so 2000 to 2299 and 2300 to 2599 do not meet.
constexpr int joinedWords = 2300;
constexpr int wordVariants = 100;

// Each token's confidence, distinct per id, so that the confidences can be followed through
// the drops.
float confidenceOf(std::int64_t id) { return 0.5f + static_cast<float>(id % 50) / 100.0f; }

// The values run from 0.50 to 0.99 and come round every 50 ids: id 25 gives 0.75 and id 342 gives
// 0.92.
std::vector<float> confidencesOf(const Ids& ids) {
    std::vector<float> confidences;
    for (const auto id : ids) confidences.push_back(confidenceOf(id));
    return confidences;
}

struct PlantedToken {
    std::int64_t id;
    int frame;
};

// A window of `frames` encoder frames carrying each token at its window frame.
std::vector<float> windowAudio(const std::vector<PlantedToken>& tokens, int frames) {
    // `at` is the first frame not yet written, so the tokens must come in rising frame order. W5
    // at 1 and W7 at 3 in 6 frames become one quiet frame, W5, one quiet frame, W7 and two quiet
    // frames.
    CodedSpeech speech;
    int at = 0;
    for (const auto& [id, frame] : tokens) {
        if (frame > at) speech.quiet(frame - at);
        speech.token(static_cast<int>(id));
        at = frame + 1;
    }
    if (frames > at) speech.quiet(frames - at);
    return speech.samples();
}

// A decoder state that has been used: a token fed, and a time jump that would make a decode
// that continues it start at frame 2.
TdtDecoderState usedState() {
    TdtDecoderState state(2);
    state.hiddenState->set(0, 77.0);
    state.cellState->set(0, 5.0);
    // No window plants id 77, so finding it later means that the call has not updated the state.
    state.lastToken = 77;
    state.timeJump = 2;
    return state;
}

// The coded models are loaded once for the suite and shared through models_, while manager() wraps
// two of them anew. The preprocessor wrapper records into the fixture, so a manager must not be
// used after its test has ended.
class TranscribeChunk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto fixture = CodedParakeet()
                           .piece(UN, "\u2581un").piece(BELIEV, "believ").piece(ABLE, "able")
                           .piece(THE, "\u2581the").piece(HOUS, "\u2581hous").piece(HOUSE, "\u2581house")
                           .piece(IS, "\u2581is").piece(RUNN, "\u2581runn").piece(ING, "ing")
                           .piece(NEXT, "\u2581next").piece(DAY, "\u2581day").piece(STOP, ".").piece(COMMA, ",");
        // Even numbers give a word joined by an apostrophe, odd ones a word joined by a hyphen.
        // The joining piece reads the same each time but has its own id for each number.
        for (int n = 0; n < wordVariants; ++n) {
            const auto number = std::to_string(n);
            fixture.piece(threePieceWords + 3 * n, "\u2581un" + number)
                .piece(threePieceWords + 3 * n + 1, "believ" + number)
                .piece(threePieceWords + 3 * n + 2, "able" + number);
            const bool apostrophe = n % 2 == 0;
            fixture.piece(joinedWords + 3 * n, (apostrophe ? "\u2581don" : "\u2581well") + number)
                .piece(joinedWords + 3 * n + 1, apostrophe ? "\u2019" : "-")
                .piece(joinedWords + 3 * n + 2, (apostrophe ? "t" : "known") + number);
        }
        models_ = new AsrModels(loadCoded(fixture));
    }
    static void TearDownTestSuite() { delete models_; }

    // The coded set with distinct token confidences and, optionally, a joint that fails.
    std::shared_ptr<AsrManager> manager(bool failingJoint = false) {
        // Lets the real prediction run, then replaces its probability with the one confidenceOf
        // gives for the predicted id, so that a returned confidence tells which token it belongs
        // to. A failing joint throws before it predicts anything.
        auto joint = testsupport::interceptedModel(
            models_->joint(), [failingJoint](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                if (failingJoint) throw std::runtime_error("joint failed");
                auto outputs = predict(inputs);
                const auto id = static_cast<std::int64_t>(outputs.at("token_id").multiArrayValue()->get(0));
                auto probability = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1},
                                                                  MLMultiArrayDataType::float32);
                probability->set(0, confidenceOf(id));
                outputs.insert_or_assign("token_prob", MLFeatureValue(probability));
                return outputs;
            });
        // Notes the length and the buffer size that reach the preprocessor, which shows how the
        // samples were rounded and padded on the way.
        auto preprocessor = testsupport::interceptedModel(
            models_->preprocessor(), [this](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                audioLengths_.push_back(static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)));
                signalCounts_.push_back(inputs.at("audio_signal").multiArrayValue()->count());
                return predict(inputs);
            });
        return std::make_shared<AsrManager>(
            ASRConfig(), AsrModels(models_->encoder(), preprocessor, models_->decoder(), joint, models_->ctcHead(),
                                   models_->configuration(), models_->vocabulary(), models_->version()));
    }

    static inline AsrModels* models_ = nullptr;
    std::vector<std::int64_t> audioLengths_;
    std::vector<std::int64_t> signalCounts_;
};

TEST_F(TranscribeChunk, AStreamsFirstWindowIsAlignedAndContinuesTheCallersState) {
    const auto asr = manager();
    auto samples = windowAudio({{W5, 1}, {W7, 3}}, 6);
    samples.resize(7000);  // not a whole number of frames
    TdtDecoderState state(2);
    const auto hidden = state.hiddenState;

    const auto first = asr->transcribeChunk(samples, state, {}, std::nullopt, 0, false, std::nullopt);
    EXPECT_EQ(first.tokens, (Ids{W5, W7}));
    EXPECT_EQ(first.timestamps, (Frames{1, 3}));
    EXPECT_EQ(first.confidences, confidencesOf({W5, W7}));
    // The reported length is one more than the window's whole frames, here 6 + 1.
    EXPECT_EQ(first.encoderSequenceLength, 7);
    EXPECT_EQ(first.droppedPreviousTokens, 0);
    // 7000 samples are more than 5 frames of 1280, so the length is rounded up to 6 * 1280 = 7680.
    // The buffer is padded to 240000 samples either way.
    EXPECT_EQ(audioLengths_, (Frames{7680}));
    EXPECT_EQ(signalCounts_, (Frames{240000}));
    // The same tensor is still in place, so the decode went on with the caller's state; its first
    // element now holds the id of the last token fed.
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.lastToken, W7);
    EXPECT_EQ(state.hiddenState->get(0), static_cast<double>(W7));

    // Later windows reach the models as they are.
    TdtDecoderState fresh(2);
    asr->transcribeChunk(samples, fresh, {W5}, std::nullopt, 0, false, std::nullopt);
    EXPECT_EQ(audioLengths_, (Frames{7680, 7000}));
    EXPECT_EQ(signalCounts_, (Frames{240000, 240000}));
}

TEST_F(TranscribeChunk, WithoutHeldFramesTheWindowContinuesTheStateAndRepeatsMatchByIdAlone) {
    const auto asr = manager();
    const CapturedLog log;
    auto state = usedState();
    const auto hidden = state.hiddenState;
    // Continuing the state, the decode starts at frame 2 and never sees the token at frame 1; the
    // repeat of the held W5 W7 is recognised whatever its frames.
    const auto samples = windowAudio({{W1, 1}, {W5, 40}, {W7, 42}, {W3, 44}}, 47);
    const auto result = asr->transcribeChunk(samples, state, {W2, W5, W7}, std::nullopt, 100, false, std::nullopt);
    EXPECT_EQ(result.tokens, (Ids{W3}));
    EXPECT_EQ(result.timestamps, (Frames{44}));
    EXPECT_EQ(result.confidences, confidencesOf({W3}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.lastToken, W3);
    // Only the repeat removal logs here: without held frames there is no seam message.
    EXPECT_EQ(log.messages("ASR", OSLogType::debug),
              std::vector<std::string>{"Found exact suffix-prefix overlap of length 2"});
}

// Each window is decoded afresh after held tokens with frames; the held frames are global, the
// planted and returned ones window frames (the window starts at `offset`).
TEST_F(TranscribeChunk, WindowsAfterHeldTokensSettleTheSeam) {
    // `droppedPrevious` counts the held tokens that the caller must take off its own tail,
    // `tokens` is what remains of the window, and `seamLog` stays empty where the seam step drops
    // nothing.
    struct Row {
        const char* name;
        Ids held;
        std::optional<Frames> heldFrames;
        std::int64_t offset;
        std::vector<PlantedToken> window;
        Ids tokens;
        Frames timestamps;
        std::int64_t droppedPrevious;
        std::vector<std::string> seamLog;
    };
    const auto seam = [](int previous, int current) {
        return std::vector<std::string>{"Window seam: dropped " + std::to_string(previous) + " trailing previous token(s), " +
                                        std::to_string(current) + " leading current token(s)"};
    };
    // HOUS held at 50 with offset 40 is window frame 10. In the first row the window reads HOUSE
    // at 9, so the held HOUS goes, and so does the repeated THE. ING at 10 leaves the held RUNN
    // alone, but ING at 9 takes RUNN away with it. Repeats match up to 10 frames apart: A and B at
    // 50 and 52 match 40 and 42, while UN at 41 is 11 frames from 30 and stays.
    const Row rows[] = {
        {"the window completes the trailing word", {THE, HOUS}, Frames{45, 50}, 40,
         {{THE, 5}, {HOUSE, 9}, {IS, 20}}, {HOUSE, IS}, {9, 20}, 1, seam(1, 1)},
        {"the window repeats the trailing word", {THE, HOUS}, Frames{45, 50}, 40,
         {{THE, 5}, {HOUS, 18}, {IS, 22}}, {IS}, {22}, 0, seam(0, 2)},
        {"the window decoded the word before its threshold too", {THE, HOUS}, Frames{45, 50}, 40,
         {{HOUS, 4}, {THE, 5}, {HOUS, 18}, {IS, 22}}, {HOUS, IS}, {18, 22}, 0, seam(0, 1)},
        {"a fragment at the seam frame", {THE, RUNN}, Frames{45, 50}, 40,
         {{ING, 10}, {NEXT, 13}, {DAY, 30}}, {NEXT, DAY}, {13, 30}, 0, seam(0, 1)},
        {"a fragment before the seam frame", {THE, RUNN}, Frames{45, 50}, 40,
         {{ING, 9}, {NEXT, 13}, {DAY, 30}}, {NEXT, DAY}, {13, 30}, 1, seam(1, 1)},
        {"a single held word", {UN, BELIEV}, Frames{30, 32}, 20,
         {{OTHER, 5}, {UN, 10}, {BELIEV, 12}, {ABLE, 14}}, {ABLE}, {14}, 0, {}},
        {"a single held word repeated beyond the tolerance", {UN, BELIEV}, Frames{30, 32}, 20,
         {{OTHER, 5}, {UN, 21}, {BELIEV, 23}, {ABLE, 25}}, {UN, BELIEV, ABLE}, {21, 23, 25}, 0, {}},
        {"held frames that do not cover the tokens", {THE, HOUS}, Frames{48}, 40,
         {{OTHER, 2}, {THE, 5}, {HOUSE, 9}, {IS, 20}}, {THE, HOUSE, IS}, {5, 9, 20}, 0, {}},
        {"a threshold before the window's first frame", {W1, W2}, Frames{41, 43}, 40,
         {{W1, 1}, {W2, 3}, {W3, 6}}, {W3}, {6}, 0, seam(0, 2)},
        {"an echoed full stop", {W5, STOP}, Frames{30, 31}, 20, {{STOP, 11}, {W7, 13}}, {W7}, {13}, 0, {}},
        {"the seam and the repeat removal both drop", {A, B, C}, Frames{40, 42, 44}, 30,
         {{C, 14}, {A, 20}, {B, 22}, {D, 30}}, {D}, {30}, 0, seam(0, 1)},
        {"earlier words repeated beyond the tolerance", {A, B, C}, Frames{40, 42, 44}, 30,
         {{C, 14}, {A, 31}, {B, 33}, {D, 40}}, {A, B, D}, {31, 33, 40}, 0, seam(0, 1)},
    };
    const auto asr = manager();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CapturedLog log;
        // Two quiet frames follow the last token, so it is decoded without needing the final
        // flush.
        const auto frames = row.window.back().frame + 3;
        auto state = usedState();
        const auto result = asr->transcribeChunk(windowAudio(row.window, frames), state, row.held, row.heldFrames,
                                                 row.offset, false, std::nullopt);
        EXPECT_EQ(result.tokens, row.tokens);
        EXPECT_EQ(result.timestamps, row.timestamps);
        EXPECT_EQ(result.confidences, confidencesOf(row.tokens));
        EXPECT_EQ(result.encoderSequenceLength, frames + 1);
        EXPECT_EQ(result.droppedPreviousTokens, row.droppedPrevious);
        std::vector<std::string> seamLog;
        for (const auto& message : log.messages("ASR", OSLogType::debug)) {
            // A token can go without being counted in this message. In the third row two of four
            // tokens are missing but the seam reports one, because HOUS at frame 4 lies before the
            // threshold. Messages of the repeat removal are passed over.
            if (message.starts_with("Window seam")) seamLog.push_back(message);
        }
        EXPECT_EQ(seamLog, row.seamLog);
        // A fresh decoder ran the whole window from its first frame.
        EXPECT_EQ(state.lastToken, row.window.back().id);
    }
}

TEST_F(TranscribeChunk, TheLastWindowOnlyFinishesTheDecodeDifferently) {
    const auto asr = manager();
    // The window ends in the frame that carries W7, which only the final flush decodes.
    const auto samples = windowAudio({{THE, 5}, {HOUSE, 9}, {IS, 20}, {W7, 22}}, 23);
    std::vector<AsrManager::TranscribedChunk> results;
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last);
        const CapturedLog log;
        TdtDecoderState state(2);
        results.push_back(asr->transcribeChunk(samples, state, {THE, HOUS}, Frames{45, 50}, 40, last, std::nullopt));
        // The seam comes out the same with and without the flush: HOUSE at 40 + 9 = 49 replaces
        // the HOUS held at 50, and THE is a repeat.
        EXPECT_EQ(results.back().droppedPreviousTokens, 1);
        EXPECT_EQ(log.messages("ASR", OSLogType::debug),
                  std::vector<std::string>{"Window seam: dropped 1 trailing previous token(s), 1 leading current token(s)"});
    }
    const auto& ordinary = results[0];
    const auto& final = results[1];
    EXPECT_EQ(ordinary.tokens, (Ids{HOUSE, IS}));
    EXPECT_EQ(ordinary.timestamps, (Frames{9, 20}));
    // The flush reads the last frame again until its symbol budget is spent; the coded joint does
    // not see the decoder state and answers W7 each time, which comes back once.
    EXPECT_EQ(final.tokens, (Ids{HOUSE, IS, W7}));
    EXPECT_EQ(final.timestamps, (Frames{9, 20, 22}));
}

TEST_F(TranscribeChunk, AFreshStateWithTheVersionsLayersReplacesTheCallersBeforeDecoding) {
    const auto samples = windowAudio({{THE, 5}, {HOUSE, 9}}, 12);
    {
        auto state = usedState();
        const auto hidden = state.hiddenState;
        const auto error = caught<std::runtime_error>([&] {
            manager(true)->transcribeChunk(samples, state, {THE, HOUS}, Frames{45, 50}, 40, false, std::nullopt);
        });
        EXPECT_STREQ(error.what(), "joint failed");
        // The joint throws the first time it is asked, so what the state holds now was put there
        // before any token was decoded: new tensors of two layers, no last token and no time jump.
        EXPECT_NE(state.hiddenState, hidden);
        EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
        EXPECT_EQ(state.lastToken, std::nullopt);
        EXPECT_EQ(state.timeJump, std::nullopt);
        // The caller's old tensors are left as they were.
        EXPECT_EQ(hidden->get(0), 77.0);
    }
    {
        // A stream's first window fails with the caller's own state in place.
        auto state = usedState();
        const auto hidden = state.hiddenState;
        // With no held tokens the caller's state is not replaced, so the failed call leaves its
        // tensor and last token as they were.
        EXPECT_THROW(manager(true)->transcribeChunk(samples, state, {}, std::nullopt, 0, false, std::nullopt),
                     std::runtime_error);
        EXPECT_EQ(state.hiddenState, hidden);
        EXPECT_EQ(state.lastToken, 77);
    }

    // The decoder of this version has one layer while the state passed in has two. The shape
    // checked below shows that the fresh state takes its layer count from the models, not from the
    // caller.
    const auto small = loadCoded(CodedParakeet(CodedParakeetVersion::tdtCtc110m()), AsrModelVersion::tdtCtc110m);
    AsrManager asr(ASRConfig(), small);
    auto state = usedState();
    const auto result = asr.transcribeChunk(samples, state, {THE, HOUS}, Frames{45, 50}, 40, false, std::nullopt);
    EXPECT_EQ(result.tokens, (Ids{HOUSE}));
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_EQ(state.lastToken, HOUSE);
}

// Plants words of one, two and three pieces, joined words and punctuation, one token in every
// second frame; `lead` quiet frames move every word against the window seams.
CodedSpeech streamSpeech(int lead, int frames) {
    CodedSpeech speech;
    speech.quiet(lead + 1);
    int single = 1000;
    // Nine words make a cycle of 17 tokens, or 34 frames, so 600 frames take about 18 cycles and
    // stay well within the 100 variants of each group. Apart from the comma and the full stop no
    // id is planted twice, so any other repeat in the result comes from the overlap of the
    // windows.
    for (int word = 0; speech.frameCount() < frames; ++word) {
        const int cycle = word / 9;
        switch (word % 9) {
            case 2:
                for (int piece = 0; piece < 3; ++piece) speech.token(threePieceWords + 3 * cycle + piece).quiet(1);
                break;
            case 5:
            case 7:
                for (int piece = 0; piece < 3; ++piece) {
                    // In whole numbers 5 / 7 is 0 and 7 / 7 is 1, so case 5 takes an even variant
                    // with an apostrophe and case 7 the odd one after it with a hyphen: numbers 6
                    // and 7 in cycle 3.
                    speech.token(joinedWords + 3 * (2 * cycle + word % 9 / 7) + piece).quiet(1);
                }
                break;
            case 4:
                speech.token(single++).quiet(1).token(static_cast<int>(COMMA)).quiet(1);
                break;
            case 8:
                speech.token(single++).quiet(1).token(static_cast<int>(STOP)).quiet(1);
                break;
            default:
                speech.token(single++).quiet(1);
        }
    }
    return speech.quiet(3);
}

// A caller that keeps a stream's tokens as the sliding-window manager does.
struct Stream {
    Ids tokens;
    Frames timestamps;
    TdtDecoderState state{2};

    void decode(AsrManager& asr, std::span<const float> samples, std::int64_t offset, bool last) {
        auto result = asr.transcribeChunk(samples, state, tokens, timestamps, offset, last, std::nullopt);
        const auto dropped = static_cast<std::size_t>(result.droppedPreviousTokens);
        // The drop must come before the append, because its count refers to the tail held when the
        // call was made. THE, HOUS with one dropped and HOUSE, IS returned becomes THE, HOUSE, IS.
        // The timestamps are cut by the same count to stay paired with the tokens.
        if (dropped > 0 && dropped < tokens.size()) {
            tokens.resize(tokens.size() - dropped);
            timestamps.resize(timestamps.size() - std::min(dropped, timestamps.size()));
        }
        tokens.insert(tokens.end(), result.tokens.begin(), result.tokens.end());
        // Adding the offset turns window frames into stream frames, the form in which the next
        // call takes the held ones.
        for (const auto frame : result.timestamps) timestamps.push_back(frame + offset);
    }
};

TEST_F(TranscribeChunk, AStreamOfOverlappingWindowsHoldsEveryPlantedTokenOnce) {
    // Windows of 25 frames left context, 137 frames centre and 25 frames look-ahead.
    constexpr int left = 25, centre = 137, right = 25;
    const auto asr = manager();
    // Each lead shifts the speech by one frame, so the seams fall on different tokens and pieces
    // of words.
    for (int lead = 0; lead < 8; ++lead) {
        SCOPED_TRACE(lead);
        const auto speech = streamSpeech(lead, 600);
        const auto samples = speech.samples();
        const int total = speech.frameCount();
        Stream stream;
        int windows = 0;
        // The windows start at frames 0, 112, 249, 386 and 523, each 50 frames before the end of
        // the one in front: the first ends at 162 and the second starts at 112. The speech runs
        // only a little past 600 frames, so the fifth window reaches its end and is the last.
        for (int start = 0;; start += centre) {
            const int first = std::max(0, start - left);
            const int end = std::min(start + centre + right, total);
            const bool last = end == total;
            stream.decode(*asr,
                          std::span(samples).subspan(static_cast<std::size_t>(first) * 1280,
                                                     static_cast<std::size_t>(end - first) * 1280),
                          first, last);
            ++windows;
            if (last) break;
        }
        EXPECT_EQ(windows, 5);
        Ids ids;
        Frames frames;
        for (const auto& token : speech.planted()) {
            ids.push_back(token.id);
            frames.push_back(token.frame);
        }
        EXPECT_EQ(stream.tokens, ids);
        EXPECT_EQ(stream.timestamps, frames);
        // The search stops at the end of the shorter list, so the lengths may differ. If the
        // result is merely cut short, `at` equals its size and the comparisons above are what
        // report it.
        const auto at = static_cast<std::size_t>(std::ranges::mismatch(stream.tokens, ids).in1 - stream.tokens.begin());
        if (at < stream.tokens.size()) {
            const auto around = [at](const Ids& list) {
                return Ids(list.begin() + at, list.begin() + std::min(at + 8, list.size()));
            };
            ADD_FAILURE() << "first difference at token " << at << " (frame " << frames[std::min(at, frames.size() - 1)]
                          << "): " << testing::PrintToString(around(stream.tokens)) << " instead of "
                          << testing::PrintToString(around(ids));
        }
    }
}

}  // namespace
}  // namespace sonavox
