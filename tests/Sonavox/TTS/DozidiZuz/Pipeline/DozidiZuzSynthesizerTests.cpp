/*
 * Runs the synthesizer through seven coded stages whose samples can be decoded back into the ids,
 * frames and voice row behind them, so a wrong hand-over between stages shows up as wrong decoded
 * data. The fixture wraps each loaded model so that a prediction first notes its stage name and
 * may then be replaced by a test's own function. That is how failures and stop requests are placed
 * at a chosen stage, and the noted names tell how far a run got. The store has to be loaded before
 * synthesis starts. Further tests cover style and duration checks, cancellation, and two threads
 * sharing one store.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <stop_token>
#include <thread>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Kind = DozidiZuzError::Kind;
using testsupport::CodedKokoro;
using platform::coreml::MLModel;

// Stage name (the bundle's stem) to what runs around its predictions.
using Interceptions = std::map<std::string, testsupport::Interception>;

class DozidiZuzSynthesizerTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        repository_ = CodedKokoro().writeRepository(models(), DozidiZuzVariant::english);
    }

    // Builds a store whose loader wraps every model it loads and loads it at once, so the caller
    // gets one ready for synthesis. Both arguments are keyed by bundle stem, such as
    // "KokoroTail_v2" without its extension.
    std::unique_ptr<DozidiZuzModelStore> loadedStore(Interceptions interceptions = {},
                                                     std::set<std::string> withheld = {}) {
        auto store = std::make_unique<DozidiZuzModelStore>(
            models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english,
            [this, interceptions, withheld](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration)
                -> std::shared_ptr<MLModel> {
                const auto stem = path.stem().string();
                // The store accepts a null model while loading; the gap is only reported when
                // synthesis asks for that stage.
                if (withheld.contains(stem)) return nullptr;
                auto model = MLModel::load(path, configuration);
                const auto intercept = interceptions.find(stem);
                auto counted = testsupport::interceptedModel(
                    model, [this, stem, intercept, &interceptions](const testsupport::Features& inputs,
                                                                   const testsupport::Prediction& predict) {
                        {
                            // The name goes in before the prediction, so a stage that throws still
                            // counts as run. The lock covers only this push, so predictions on two
                            // threads are not held up by each other here.
                            std::lock_guard lock(ranMutex_);
                            ran_.push_back(stem);
                        }
                        // Without an interception the real prediction runs; with one, the test's
                        // function decides whether to call it.
                        return intercept != interceptions.end() ? intercept->second(inputs, predict) : predict(inputs);
                    });
                return counted;
            });
        store->loadIfNeeded();
        return store;
    }
    std::vector<std::string> ran() const {
        std::lock_guard lock(ranMutex_);
        return ran_;
    }

    // Turns phonemes into model input: one id per grapheme cluster, with the boundary id 0 at both
    // ends. Two phonemes therefore give four ids.
    static std::vector<std::int32_t> ids(const std::string& phonemes) {
        std::vector<std::int32_t> list{0};
        for (const auto& symbol : platform::foundation::graphemeClusters(phonemes)) list.push_back(CodedKokoro::id(symbol));
        list.push_back(0);
        return list;
    }

    static DozidiZuzSynthesisResult speak(const DozidiZuzModelStore& store, const std::vector<std::int32_t>& inputIds,
                                          float scale = 1, float speed = 1, std::stop_token stop = {}) {
        const auto pack = CodedKokoro::voicePack(scale);
        // The row depends on the phoneme count without the two boundary ids. The input {0, 0} asks
        // for length 0, which slice answers with the first row.
        const auto slice = pack.slice(static_cast<int>(inputIds.size()) - 2);
        return DozidiZuzSynthesizer::synthesize(inputIds, slice.styleS, slice.styleTimbre, speed, store, stop);
    }

    template <typename Body>
    DozidiZuzError failure(Body&& body) {
        try {
            body();
        } catch (const DozidiZuzError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return DozidiZuzError::downloadFailed("");
    }

    fs::path repository_;
    mutable std::mutex ranMutex_;
    std::vector<std::string> ran_;
};

// Stages in the order synthesis runs them; tests compare the recorded names with this list or with
// its first entries.
const std::vector<std::string> allStages{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                         "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail_v2"};

TEST_F(DozidiZuzSynthesizerTest, TheSamplesCarryEveryIdForItsFramesWithTheChosenRow) {
    const auto store = loadedStore();
    const auto inputIds = ids("həˈloʊ wɝld");
    const auto result = speak(*store, inputIds);
    // Row 10 for 11 phonemes: its style half in N, its timbre half after the noise stage.
    EXPECT_EQ(CodedKokoro::decode(result.samples), CodedKokoro::expectedFrames(inputIds, 10));
    // The coded duration for id n is n mod 3 + 1, so a boundary id lasts 1 frame and id 5 lasts 3.
    std::vector<std::int32_t> durations;
    for (const auto id : inputIds) durations.push_back(id % 3 + 1);
    EXPECT_EQ(result.predictedDurations, durations);
    EXPECT_EQ(result.acousticFrames, std::accumulate(durations.begin(), durations.end(), 0));
    // The coded tail gives four samples per frame.
    EXPECT_EQ(result.samples.size(), 4U * result.acousticFrames);
    EXPECT_EQ(result.sampleRate, 24000);
    // Eleven phonemes and two boundary ids.
    EXPECT_EQ(result.encoderTokens, 13);
    EXPECT_EQ(result.inputIds, inputIds);
    EXPECT_EQ(result.phonemes, "");
    EXPECT_EQ(result.normalizedText, std::nullopt);
    for (const double ms : {result.timings.albert, result.timings.postAlbert, result.timings.alignment,
                            result.timings.prosody, result.timings.noise, result.timings.vocoder, result.timings.tail}) {
        // Each stage needs its own timing; one that was never filled in would stay at zero.
        EXPECT_GT(ms, 0);
    }
    EXPECT_EQ(ran(), allStages);

    // Speed divides the durations: (id mod 3 + 1) / 0.5.
    const auto fast = speak(*store, inputIds, 1, 0.5F);
    // Half speed doubles each duration, so an id that had 2 frames now has 2 / 0.5 = 4.
    EXPECT_EQ(CodedKokoro::decode(fast.samples), CodedKokoro::expectedFrames(inputIds, 10, 2));
}

TEST_F(DozidiZuzSynthesizerTest, StyleChecksComeFirstThenTheStore) {
    const DozidiZuzModelStore unloaded(models(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english);
    const std::vector<std::int32_t> inputIds{0, 5, 0};
    const std::vector<float> short127(127), full(128);
    // Both styles are too short, yet the message names style_s: it is checked first.
    const auto styleS = failure([&] { DozidiZuzSynthesizer::synthesize(inputIds, short127, short127, 1, unloaded); });
    EXPECT_EQ(std::string(styleS.what()), "DozidiZuz voice pack is invalid: style_s must be length 128, got 127");
    const auto timbre = failure([&] { DozidiZuzSynthesizer::synthesize(inputIds, full, short127, 1, unloaded); });
    EXPECT_EQ(std::string(timbre.what()), "DozidiZuz voice pack is invalid: style_timbre must be length 128, got 127");
    // Only with two valid styles does the store matter, and the first stage is the one reported.
    const auto notLoaded = failure([&] { DozidiZuzSynthesizer::synthesize(inputIds, full, full, 1, unloaded); });
    EXPECT_EQ(std::string(notLoaded.what()), "DozidiZuz model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
}

TEST_F(DozidiZuzSynthesizerTest, DurationsAreRoundedHeldAndCapped) {
    // 0.4 rounds to 0 and is held at 1; 1.5 and 2.5 become 2 and 3, so halves go up and not to the
    // even number; -3 is also held at 1, and 2400 is capped at 2000.
    EXPECT_EQ(DozidiZuzSynthesizer::predictedDurations(std::vector<float>{0.4F, 1.5F, 2.5F, -3.0F, 2400.0F}),
              (std::vector<std::int32_t>{1, 2, 3, 1, 2000}));
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const auto error = failure([&] { DozidiZuzSynthesizer::predictedDurations(std::vector<float>{1, 2, bad, 3}); });
        EXPECT_EQ(error.kind(), Kind::nonFiniteModelOutput);
    }

    const auto store = loadedStore();
    // Duration scales that the half-precision style turns into infinity and NaN.
    for (const float scale : {100000.0F, std::numeric_limits<float>::quiet_NaN()}) {
        // Half precision ends at 65504, so a scale of 100000 overflows to infinity. The check has
        // to come before rounding, because neither value has an integer to convert to.
        const auto error = failure([&] { speak(*store, ids("ab"), scale); });
        EXPECT_EQ(std::string(error.what()),
                  "DozidiZuz stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime "
                  "mis-executed the model on this OS (seen on iOS 27 betas, see Sonavox issue #738).");
    }
    // Two boundary ids of 1000 frames each: exactly the cap.
    const auto full = speak(*store, {0, 0}, 1000);
    EXPECT_EQ(full.acousticFrames, 2000);
    EXPECT_EQ(CodedKokoro::decode(full.samples).size(), 2000U);
    // Three boundary ids of 667 frames make 2001, one over. Each duration is within its own cap,
    // so this is the check on the sum.
    const auto over = failure([&] { speak(*store, {0, 0, 0}, 667); });
    EXPECT_EQ(std::string(over.what()), "DozidiZuz PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
}

TEST_F(DozidiZuzSynthesizerTest, StageFailures) {
    const auto withoutNoise = loadedStore({}, {"KokoroNoise_v2"});
    const auto missing = failure([&] { speak(*withoutNoise, ids("ab")); });
    EXPECT_EQ(std::string(missing.what()), "DozidiZuz model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    // The four stages before the noise stage ran, so the missing model was noticed only when its
    // turn came.
    EXPECT_EQ(ran(), std::vector<std::string>(allStages.begin(), allStages.begin() + 4));

    const auto failing = loadedStore(
        {{"KokoroProsody_v2", [](const testsupport::Features&, const testsupport::Prediction&) -> testsupport::Features {
              throw std::runtime_error("out of memory");
          }},
         {"KokoroTail_v2", [](const testsupport::Features&, const testsupport::Prediction&) -> testsupport::Features {
              throw platform::concurrency::CancellationError();
          }}});
    const auto prosody = failure([&] { speak(*failing, ids("ab")); });
    // An ordinary exception from a model is wrapped as a prediction failure that names the stage
    // and keeps the original text.
    EXPECT_EQ(prosody.kind(), Kind::predictionFailed);
    EXPECT_EQ(std::string(prosody.what()), "DozidiZuz stage 'prosody' failed: out of memory");

    fs::remove_all(repository_);
    const testsupport::TemporaryDirectory otherModels;
    // These arguments write a repository whose vocoder gives no 'x_pre'. The store loads it
    // without complaint, and synthesis reports the missing output as nil.
    CodedKokoro(2, false).writeRepository(otherModels.path(), DozidiZuzVariant::english);
    DozidiZuzModelStore noXPre(otherModels.path(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english);
    noXPre.loadIfNeeded();
    const auto shape = failure([&] { speak(noXPre, ids("ab")); });
    EXPECT_EQ(shape.kind(), Kind::unexpectedOutputShape);
    EXPECT_EQ(std::string(shape.what()),
              "DozidiZuz stage 'vocoder' returned unexpected shape (expected MLMultiArray for 'x_pre', got nil).");
}

TEST_F(DozidiZuzSynthesizerTest, CancellationStaysCancellationAndIsCheckedBetweenStages) {
    std::stop_source stop;
    // Asks for a stop while the stage is running but lets the prediction finish, so only a check
    // made afterwards can end the run. It refers to the variable stop, and so follows the new
    // source assigned for each case.
    const auto stopDuring = [&stop](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
        stop.request_stop();
        return predict(inputs);
    };
    // Here the model itself reports cancellation, which must come out as it is and not wrapped as
    // a prediction failure.
    const auto cancelledModel = [](const testsupport::Features&, const testsupport::Prediction&) -> testsupport::Features {
        throw platform::concurrency::CancellationError();
    };
    struct Case {
        std::string interceptedStage;
        bool stopsDuring;
        std::size_t stagesRun;
        bool completes;
    };
    // A stop during stage n ends the run with n stages recorded: during the alignment, the third,
    // gives 3. A stop during the tail comes after the last check, so that run still returns its
    // audio.
    const Case cases[] = {
        {"KokoroAlbert", true, 1, false},      {"KokoroAlignment", true, 3, false}, {"KokoroProsody_v2", true, 4, false},
        {"KokoroNoise_v2", true, 5, false},    {"KokoroVocoder", true, 6, false},   {"KokoroTail_v2", true, 7, true},
        {"KokoroPostAlbert", false, 2, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.interceptedStage);
        // A stop request cannot be withdrawn, so each case needs a fresh source.
        stop = std::stop_source();
        {
            // The list belongs to the fixture and would otherwise still hold the previous case's
            // stages.
            std::lock_guard lock(ranMutex_);
            ran_.clear();
        }
        const auto store = loadedStore({{row.interceptedStage, row.stopsDuring ? testsupport::Interception(stopDuring)
                                                                                 : testsupport::Interception(cancelledModel)}});
        if (row.completes) {
            EXPECT_FALSE(speak(*store, ids("ab"), 1, 1, stop.get_token()).samples.empty());
        } else {
            EXPECT_THROW(speak(*store, ids("ab"), 1, 1, stop.get_token()), platform::concurrency::CancellationError);
        }
        EXPECT_EQ(ran().size(), row.stagesRun);
    }
    std::stop_source before;
    before.request_stop();
    {
        std::lock_guard lock(ranMutex_);
        ran_.clear();
    }
    const auto store = loadedStore();
    // Stopped before the call: the check also comes ahead of the first stage, so no model runs.
    EXPECT_THROW(speak(*store, ids("ab"), 1, 1, before.get_token()), platform::concurrency::CancellationError);
    EXPECT_TRUE(ran().empty());
}

TEST_F(DozidiZuzSynthesizerTest, TwoThreadsGetTheirOwnAudio) {
    const auto store = loadedStore();
    const auto first = ids("ðə kæt");
    const auto second = ids("ʃiː sɔː ə bɜːd ɪn ðə ɡɑːdən");
    // Created at full size, so each thread assigns only its own element and the vector never
    // reallocates.
    std::vector<DozidiZuzSynthesisResult> results(2);
    {
        // The two inputs differ in length and voice row, so any buffer shared between runs would
        // show in the decoded frames. Five rounds give the runs more chances to overlap.
        std::jthread a([&] {
            for (int i = 0; i < 5; ++i) results[0] = speak(*store, first);
        });
        std::jthread b([&] {
            for (int i = 0; i < 5; ++i) results[1] = speak(*store, second);
        });
    }
    // Six phonemes choose row 5. The second input's row is its id count less two boundary ids and
    // one more, since rows count from 0.
    EXPECT_EQ(CodedKokoro::decode(results[0].samples), CodedKokoro::expectedFrames(first, 5));
    EXPECT_EQ(CodedKokoro::decode(results[1].samples), CodedKokoro::expectedFrames(second, static_cast<int>(second.size()) - 3));
}

}  // namespace
}  // namespace sonavox
