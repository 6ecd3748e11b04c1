/*
 * Checks how word pieces are grouped into words, how the last sliding window is joined to the text
 * before it, and how a manager transcribes a whole buffer. The word and seam tests run tables of
 * hand-made pieces and frame numbers through free functions, with no model involved. The
 * transcription tests plant tokens in synthetic audio, run it through a model set loaded once for
 * the suite and compare the outcome with what was planted. Some of them put a recording
 * preprocessor in front, so that the length and samples handed to the model can be checked too.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Transcription.hpp"

#include <gtest/gtest.h>

#include <map>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"

namespace sonavox {
namespace {

using Pieces = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;
using Words = std::vector<PieceWord>;

// The word-boundary marker.
const std::string M = "\u2581";

// One leading marker or space is ignored before the rest is judged, so " ." counts. What remains
// has to be punctuation throughout: a second marker, a letter or a currency sign rules the piece
// out, and so does an empty remainder.
TEST(WordPieces, PunctuationPieces) {
    const std::pair<std::string, bool> cases[] = {
        {M + ",", true}, {".", true},       {" .", true},    {M + "...", true}, {"\u2019", true}, {M, false},
        {M + M + ".", false}, {"$", false}, {"", false},     {M + "a.", false}, {" ", false},
    };
    for (const auto& [piece, punctuation] : cases) EXPECT_EQ(isPunctuationPiece(piece), punctuation) << piece;
}

// A marked piece starts a word unless it is punctuation. Marked punctuation still does when an
// unmarked text piece follows: a marked ' before s starts a word, but before a marked s it does
// not. A bare marker also counts as a start.
TEST(WordPieces, WordStarts) {
    const std::tuple<Pieces, std::size_t, bool> cases[] = {
        {{M + "hello"}, 0, true},  {{"llo"}, 0, false},          {{M + "."}, 0, false},
        {{M + "'", "s"}, 0, true}, {{M + "'", M + "s"}, 0, false}, {{"x", M + "-"}, 1, false},
        {{" word"}, 0, true},      {{M + "-", "."}, 0, false},     {{M}, 0, true},
    };
    for (const auto& [pieces, index, starts] : cases) {
        EXPECT_EQ(startsWordPiece(pieces, index), starts) << testing::PrintToString(pieces) << " at " << index;
    }
}

// The extent is the index just past the word that starts at 0. A connector such as a hyphen or an
// apostrophe belongs to the word only when an unmarked text piece follows directly: well, -, known
// gives 3, while a, -, -, b stops at 1.
TEST(WordPieces, WordExtents) {
    const std::pair<Pieces, std::size_t> cases[] = {
        {{M + "don", "\u2019", "t", M + "go"}, 3}, {{M + "end", "."}, 1},       {{M + "a", "-"}, 1},
        {{M + "a", "-", M + "b"}, 1},             {{M + "well", "-", "known"}, 3}, {{M + "un", "believ", "able"}, 3},
        {{M + "a", "-", "-", "b"}, 1},
    };
    for (const auto& [pieces, end] : cases) EXPECT_EQ(wordExtent(pieces, 0), end) << testing::PrintToString(pieces);
}

TEST(WordPieces, WordsWithCoresAndFirstFrames) {
    const Pieces greeting{M + "Hello", ",", M + "World", "!"};
    // The last argument caps how many pieces are read. With 4 both words come out, and World takes
    // frame 6 from its own first piece, not 5 from the comma before it.
    EXPECT_EQ(words(greeting, Frames{3, 5, 6, 9}, 4), (Words{{"hello", 3}, {"world", 6}}));
    EXPECT_EQ(words(greeting, Frames{3, 5, 6, 9}, 2), (Words{{"hello", 3}}));
    EXPECT_EQ(words(greeting, Frames{3}, 4), (Words{{"hello", 3}}));  // bounded by the timestamps too
    EXPECT_EQ(words(Pieces{M + "un", "believ", "able"}, Frames{1, 2, 3}, 2), (Words{{"unbeliev", 1}}));
    EXPECT_EQ(words(Pieces{"ing", M + "next"}, Frames{1, 2}, 2), (Words{{"next", 2}}));
    EXPECT_EQ(words(Pieces{M + " "}, Frames{4}, 1), (Words{{"", 4}}));  // an empty core is still a word
    EXPECT_EQ(words(greeting, Frames{3, 5, 6, 9}, -1), Words{});
}

TEST(WordPieces, FirstWordAndTrailingWord) {
    EXPECT_EQ(firstWordPieces(Pieces{"ing", ".", M + "go", "od", M + "x"}), (Pieces{M + "go", "od"}));
    EXPECT_EQ(firstWordPieces(Pieces{"ing", "."}), Pieces{});

    // No index is reported when the last word begins at 0, that is, when no word stands in front
    // of it. A marked full stop counts as a trailing start here, although startsWordPiece turns it
    // down.
    const std::pair<Pieces, std::optional<std::size_t>> cases[] = {
        {{M + "the", M + "cat", "s"}, 1}, {{M + "cats"}, std::nullopt}, {{"s", "t"}, std::nullopt},
        {{M + "a", "."}, std::nullopt},   {{M + "a", M + "."}, 1},       {{}, std::nullopt},
    };
    for (const auto& [pieces, start] : cases) EXPECT_EQ(trailingWordStartIndex(pieces), start) << testing::PrintToString(pieces);
}

TEST(WordPieces, Cores) {
    // Cores are lower-cased, also beyond ASCII, and lose their outer punctuation, while a
    // typographic apostrophe inside becomes a plain one. The currency sign is not punctuation, so
    // $5 keeps it when the quotation marks go.
    const std::pair<Pieces, std::string> cases[] = {
        {{M + "Don", "\u2019", "t", "!"}, "don't"}, {{M, "."}, ""},   {{M + "New", M + "York"}, "new york"},
        {{M + "\u00DCBER", "."}, "\u00FCber"},      {{"\u00AB", M + "$5", "\u00BB"}, "$5"},
    };
    for (const auto& [pieces, core] : cases) EXPECT_EQ(wordCore(pieces), core) << testing::PrintToString(pieces);
}

// One side of a seam: pieces with their global frames. Equal pieces have equal token ids.
struct Side {
    Pieces pieces;
    Frames frames;
};

std::vector<std::int64_t> ids(const Pieces& pieces) {
    static std::map<std::string, std::int64_t> known;
    std::vector<std::int64_t> result;
    // The size is read before emplace inserts, so the first new piece gets 1 and the next 2. For a
    // known piece emplace changes nothing and returns the stored entry.
    for (const auto& piece : pieces) result.push_back(known.emplace(piece, known.size() + 1).first->second);
    return result;
}

WindowSeamReconciliation reconcile(const Side& previous, const Side& current, const Side& suppressed = {}) {
    const auto trailing = trailingWordStartIndex(previous.pieces).value_or(0);
    return reconcileFinalWindowSeam(ids(previous.pieces), previous.frames, static_cast<std::int64_t>(trailing),
                                    ids(current.pieces), current.frames, current.pieces, previous.pieces,
                                    suppressed.pieces, suppressed.frames, 5, 10);
}

TEST(FinalWindowSeam, KeepsOrReplacesTheTrailingWordAndSkipsRepeats) {
    const Side theHous{{M + "the", M + "hous"}, {45, 50}};
    const Side theRunn{{M + "the", M + "runn"}, {45, 50}};
    const Side theEnd{{M + "the", M + "end", "."}, {45, 50, 52}};
    struct Case {
        const char* name;
        Side previous, current, suppressed;
        // The first number is what previous gives up at its end, the second how many leading
        // pieces of current are skipped. Two zeros mean that both sides stay as they are.
        WindowSeamReconciliation expected;
    };
    // The seam frame in these names is where the trailing word starts, 50 in each case. With house
    // at 49, a next piece at 60 lets the window replace hous, but with that piece at 55, five
    // frames past the seam, both sides stay. A repeat at 58, 8 frames late, is skipped; an earlier
    // word at 56 against 45, 11 frames late, is left in.
    const Case cases[] = {
        {"the window completes the word", theHous, {{M + "house", M + "is"}, {49, 60}}, {}, {1, 0}},
        {"the window repeats the word", theHous, {{M + "hous", M + "is"}, {58, 62}}, {}, {0, 1}},
        {"the repeat was decoded before the threshold", theHous, {{M + "hous", M + "is"}, {58, 62}},
         {{M + "hous"}, {44}}, {0, 0}},
        {"the repeat at the seam frame", theHous, {{M + "hous", M + "is"}, {50, 56}}, {}, {0, 1}},
        {"the repeat matches the kept token", theHous, {{M + "hous", M + "is"}, {50, 56}}, {{M + "hous"}, {50}}, {0, 1}},
        {"every frame within the jitter", theHous, {{M + "house", M + "is"}, {49, 55}}, {}, {0, 0}},
        {"a fragment after the seam frame", theRunn, {{"ing", M + "next", M + "day"}, {50, 53, 70}}, {}, {0, 1}},
        {"a fragment before the seam frame", theRunn, {{"ing", M + "next", M + "day"}, {49, 53, 70}}, {}, {1, 1}},
        {"a fragment joined by a connector", {{M + "the", M + "don"}, {45, 50}},
         {{"\u2019", "t", M + "go"}, {50, 51, 60}}, {}, {0, 2}},
        {"an earlier word repeated", {{M + "I", M + "saw", M + "the", M + "hous"}, {30, 38, 45, 50}},
         {{M + "the", M + "house", M + "is"}, {46, 49, 60}}, {}, {1, 1}},
        {"an earlier word repeated too late", {{M + "I", M + "saw", M + "the", M + "hous"}, {30, 38, 45, 50}},
         {{M + "the", M + "house"}, {56, 57}}, {}, {0, 0}},
        {"a full stop at the seam frame", theEnd, {{".", M + "and"}, {50, 60}}, {}, {0, 1}},
        {"a full stop after the seam frame", theEnd, {{".", M + "and"}, {53, 60}}, {}, {0, 1}},
        {"a full stop after the jitter", theEnd, {{".", M + "and"}, {58, 60}}, {}, {0, 0}},
        {"the repeat takes its full stop along", theEnd, {{M + "end", ".", M + "so"}, {51, 53, 70}}, {}, {0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(reconcile(c.previous, c.current, c.suppressed), c.expected) << c.name;
}

TEST(FinalWindowSeam, InconsistentInputChangesNothing) {
    const auto previousIds = ids({M + "the", M + "hous"});
    const Pieces previousPieces{M + "the", M + "hous"};
    const Pieces currentPieces{M + "house", M + "is"};
    const auto currentIds = ids(currentPieces);
    // Fixes the previous ids and the two limits, so that a call can break one agreement at a time.
    // The current ids stay at two entries unless current is empty, so a one-piece list no longer
    // matches them.
    const auto run = [&](std::int64_t trailing, const Frames& previousFrames, const Frames& currentFrames,
                         const Pieces& current, const Pieces& previous) {
        return reconcileFinalWindowSeam(previousIds, previousFrames, trailing, current.empty() ? Frames{} : currentIds,
                                        currentFrames, current, previous, {}, {}, 5, 10);
    };
    // The one consistent call. It shows that these inputs do produce a change, so the empty
    // results below come from the altered arguments.
    EXPECT_EQ(run(1, {45, 50}, {49, 60}, currentPieces, previousPieces), (WindowSeamReconciliation{1, 0}));
    EXPECT_EQ(run(0, {45, 50}, {49, 60}, currentPieces, previousPieces), WindowSeamReconciliation{});
    EXPECT_EQ(run(2, {45, 50}, {49, 60}, currentPieces, previousPieces), WindowSeamReconciliation{});
    EXPECT_EQ(run(1, {45}, {49, 60}, currentPieces, previousPieces), WindowSeamReconciliation{});
    EXPECT_EQ(run(1, {45, 50}, {49}, currentPieces, previousPieces), WindowSeamReconciliation{});
    EXPECT_EQ(run(1, {45, 50}, {49, 60}, {M + "house"}, previousPieces), WindowSeamReconciliation{});
    EXPECT_EQ(run(1, {45, 50}, {49, 60}, currentPieces, {M + "hous"}), WindowSeamReconciliation{});
    EXPECT_EQ(run(1, {45, 50}, {}, {}, previousPieces), WindowSeamReconciliation{});
}

}  // namespace
}  // namespace sonavox

namespace sonavox {
namespace {

using namespace asrmanagertesting;

class SingleWindowTranscription : public ::testing::Test {
protected:
    static void SetUpTestSuite() { models_ = new AsrModels(loadCoded(CodedParakeet().tokenProbability(0.8f))); }
    static void TearDownTestSuite() { delete models_; }

    // A manager whose preprocessor records the length it is told and the samples it gets.
    std::shared_ptr<AsrManager> recordingManager() {
        // The callback holds this, so the manager must not be run once the fixture is gone. It
        // records first and then hands the same inputs to the real prediction, which leaves the
        // transcription itself as it was.
        auto preprocessor = testsupport::interceptedModel(
            models_->preprocessor(), [this](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                audioLengths_.push_back(static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)));
                signal_ = inputs.at("audio_signal").multiArrayValue()->floats();
                return predict(inputs);
            });
        return std::make_shared<AsrManager>(ASRConfig(), withFrontEnd(*models_, preprocessor, models_->encoder()));
    }

    static inline AsrModels* models_ = nullptr;
    std::vector<std::int64_t> audioLengths_;
    std::vector<float> signal_;
};

TEST_F(SingleWindowTranscription, AvailabilityComesBeforeTheLengthCheck) {
    AsrManager unloaded(ASRConfig(), std::nullopt);
    TdtDecoderState state(2);
    // Ten samples would be too short as well, so the error kind shows which check runs first.
    EXPECT_EQ(caught<ASRError>([&] { unloaded.transcribe(std::vector<float>(10), state, std::nullopt); }).kind(),
              ASRError::Kind::notInitialized);

    AsrManager manager(ASRConfig(), *models_);
    CodedSpeech speech;
    speech.quiet(1).token(7).quiet(2);
    auto samples = speech.samples();
    // The four planted frames of 1280 samples make 5120. The cut to 4800, the shortest length
    // accepted, takes only quiet from the end.
    samples.resize(4800);
    EXPECT_EQ(manager.transcribe(samples, state, std::nullopt).text, "w7");
    samples.pop_back();
    EXPECT_EQ(caught<ASRError>([&] { manager.transcribe(samples, state, std::nullopt); }).kind(),
              ASRError::Kind::invalidAudioData);
}

TEST_F(SingleWindowTranscription, AlignsToWholeFramesAndPadsToOneWindow) {
    const auto manager = recordingManager();
    CodedSpeech speech;
    speech.quiet(1);
    for (int i = 0; i < 92; ++i) speech.token(200 + i).quiet(1);
    const auto full = speech.quiet(2).samples();  // 187 frames: 239,360 samples
    // Declared lengths are rounded up to whole frames of 1280 samples: 4900 becomes 4 * 1280 =
    // 5120. For 239500 the next multiple would be 240640, beyond the window of 240000 samples, so
    // the count is declared as it is.
    for (const auto& [count, declared] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {4900, 5120}, {5120, 5120}, {239359, 239360}, {239360, 239360}, {239500, 239500}, {240000, 240000}}) {
        SCOPED_TRACE(count);
        std::vector<float> samples(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(count, full.size())));
        samples.resize(count, 0.0f);
        TdtDecoderState state(2);
        const auto result = manager->transcribe(samples, state, std::nullopt);
        EXPECT_EQ(audioLengths_.back(), declared);
        ASSERT_EQ(signal_.size(), 240000u);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), signal_.begin()));
        EXPECT_TRUE(std::all_of(signal_.begin() + static_cast<std::ptrdiff_t>(count), signal_.end(),
                                [](float sample) { return sample == 0.0f; }));
        EXPECT_EQ(result.duration, static_cast<double>(count) / 16000.0);
        if (count >= 239360) {
            EXPECT_EQ(result.tokenTimings->size(), 92u);
            EXPECT_NEAR(result.tokenTimings->back().startTime, 182 * 0.08, 1e-9);
        }
    }
}

TEST_F(SingleWindowTranscription, LongerAudioGoesToTheChunkProcessorAndLeavesTheStateAlone) {
    const auto manager = recordingManager();
    TdtDecoderState state(2);
    const auto hidden = state.hiddenState;
    // Marks the state with values that decoding would overwrite: in
    // ResultHoldsTextTimingsConfidenceAndDurationOnly both fields end up holding the last token,
    // which would be 7 here.
    state.hiddenState->set(0, 3.0);
    state.lastToken = 42;
    CodedSpeech speech;
    speech.quiet(2).token(7).quiet(2);
    auto samples = speech.samples();
    samples.resize(240001, 0.0f);
    const auto result = manager->transcribeWithState(samples, state, std::nullopt);
    EXPECT_EQ(result.text, "w7");
    EXPECT_EQ(result.duration, 240001 / 16000.0);
    // One chunk: the second starts after the speech has ended.
    EXPECT_EQ(audioLengths_, std::vector<std::int64_t>{239360});
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.hiddenState->get(0), 3.0);
    EXPECT_EQ(state.lastToken, 42);
}

TEST_F(SingleWindowTranscription, ResultHoldsTextTimingsConfidenceAndDurationOnly) {
    // Has to use the same probability as the suite's models, because the expected timings are
    // worked out from this fixture.
    const auto fixture = CodedParakeet().tokenProbability(0.8f);
    CodedSpeech speech;
    speech.quiet(2).token(3, 3).tokens({4, 5}).quiet(2);
    AsrManager manager(ASRConfig(), *models_);
    TdtDecoderState state(2);
    const auto samples = speech.samples();
    const auto result = manager.transcribe(samples, state, std::nullopt);
    EXPECT_EQ(result.text, "w3 w4 w5");
    expectTimings(*result.tokenTimings, plantedTimings(speech, fixture, 0.8f));
    EXPECT_EQ(result.confidence, 0.8f);
    EXPECT_EQ(result.duration, samples.size() / 16000.0);
    EXPECT_GT(result.processingTime, 0.0);
    EXPECT_FALSE(result.performanceMetrics || result.ctcDetectedTerms || result.ctcAppliedTerms);
    // The state carries the decoder on: its last token and the token it fed last.
    EXPECT_EQ(state.lastToken, 5);
    EXPECT_EQ(state.hiddenState->get(0), 5.0);

    // Reusing the state shows that silence after speech brings back no earlier text. The
    // confidence is then 0.1, and the timings are an empty list rather than absent.
    const auto silence = manager.transcribe(std::vector<float>(16000), state, std::nullopt);
    EXPECT_EQ(silence.text, "");
    EXPECT_EQ(silence.confidence, 0.1f);
    EXPECT_EQ(silence.tokenTimings, std::vector<TokenTiming>{});
}

}  // namespace
}  // namespace sonavox
