/*
 * Tests the offline engine from its parts up to whole recordings: the mel features, the input name
 * lookup, the greedy decoder, and then loading, windowing, timings and the buffered session. The
 * decoder runs on scripted models whose probabilities reveal the state they were given, while the
 * engine tests run on coded models that read back planted token ids. A recording subclass notes
 * how each model is opened, counts encoder runs as a measure of windows, and can run a hook inside
 * a prediction.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <ostream>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of the printed type; inside the unnamed namespace below it would not be found.
void PrintTo(const UnifiedRnntDecoder::Emission& emission, std::ostream* out) {
    *out << "{" << emission.token << ", " << emission.frame << ", " << emission.prob << "}";
}

namespace {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedSpeech;
using testsupport::CodedUnified;

// One frame is 1280 samples at 16 kHz, hence the 0.08 s per frame used in the timing checks.
const UnifiedConfig preset{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10};

// An engine that records the configuration of each model it opens, counts encoder predictions and
// may run something inside them.
class RecordingUnified : public UnifiedAsrManager {
public:
    // Nothing is loaded here; a test calls loadModels itself, and the maps and counters fill from
    // then on.
    RecordingUnified(std::optional<platform::coreml::MLModelConfiguration> configuration,
                     UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8)
        : UnifiedAsrManager(std::move(configuration), preset, precision) {}

    // Compute units by model file name, as they were passed to loadModel.
    std::map<std::string, MLComputeUnits> units;
    std::atomic<int> encoderCalls = 0;
    // Runs before the real prediction, on the thread that makes it. It is looked up at each call,
    // so a test may set it after the models are loaded.
    std::function<void()> duringEncoder;

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const override {
        // loadModel is const but has to record. The cast is valid because the engines in these
        // tests are not const objects.
        const_cast<RecordingUnified*>(this)->units[file.filename().string()] = configuration.computeUnits;
        auto model = UnifiedAsrManager::loadModel(file, configuration);
        // Only the encoder is wrapped, so encoderCalls counts windows and not decoder or joint
        // steps.
        if (file.filename().string().find("encoder") == std::string::npos) return model;
        // The wrapper holds a plain pointer to this engine, so the model must not be run after the
        // engine is gone.
        return testsupport::interceptedModel(model, [this](const testsupport::Features& inputs,
                                                           const testsupport::Prediction& predict) {
            ++const_cast<RecordingUnified*>(this)->encoderCalls;
            if (duringEncoder) duringEncoder();
            return predict(inputs);
        });
    }
};

// Speech with a calibration every 50 frames and a token in every second or third frame between.
CodedSpeech plantedSpeech(int frames, int firstId = 0) {
    // Ids count up from firstId and wrap at 1000. Two recordings with different first ids give
    // different texts, which shows which one was transcribed.
    CodedSpeech speech;
    int id = firstId;
    while (speech.frameCount() < frames - 6) {
        speech.calibration().quiet(1);
        for (int i = 0; i < 18 && speech.frameCount() < frames - 6; ++i) speech.ordinalToken(id++ % 1000).quiet(1 + i % 2);
    }
    // Planting stopped 6 frames short, so this adds the quiet tail that brings the speech to the
    // exact length.
    return speech.quiet(frames - speech.frameCount());
}

TEST(UnifiedMelExtractor, ValidFramesAreStandardisedAndThePaddingIsZero) {
    const auto extractor = UnifiedMelExtractor::make(128, 240000);
    // 240,000 samples at a hop of 160 give 1500 steps plus one, 1501 frames.
    EXPECT_EQ(extractor.totalFrames, 1501);
    const auto tone = testsupport::sineWave(900, 16000, 240000, 0.1f);
    // Pairs of valid samples and valid frames. The count is the whole hops in the samples: 159 /
    // 160 gives 0, 161 / 160 gives 1, 239,360 / 160 gives 1496. For 240,320 the quotient 1502 is
    // capped at the 1501 frames there are.
    for (const auto& [valid, frames] : {std::pair{0, 0}, {159, 0}, {161, 1}, {239360, 1496}, {240320, 1501}}) {
        SCOPED_TRACE(valid);
        std::vector<float> window(tone.begin(), tone.end());
        // The last case claims more valid samples than the window holds, so the start of the fill
        // is clamped to stay within the vector.
        std::fill(window.begin() + std::min<std::size_t>(valid, window.size()), window.end(), 0.0f);
        const auto [mel, length] = extractor.features(window, valid);
        EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 1501}));
        EXPECT_EQ(length->get(0), frames);
        // A step of 17 samples 8 of the 128 bands, from 0 to 119.
        for (std::int64_t m = 0; m < 128; m += 17) {
            double sum = 0;
            for (std::int64_t t = 0; t < 1501; ++t) {
                const double value = mel->get({0, m, t});
                // Frames past the valid length must be exactly zero. With a single valid frame the
                // mean is the value itself, so that frame comes out as zero too.
                if (t >= frames || frames == 1) EXPECT_EQ(value, 0.0) << m << " " << t;
                sum += value;
            }
            // A standardised band has mean 0 over its valid frames, so its sum is near 0. The
            // tolerance grows with the frames that add rounding error: 0.05 × 1496 = 74.8 for the
            // long window, and never below 0.05.
            EXPECT_NEAR(sum, 0.0, 0.05 * std::max(frames, 1));
        }
    }
}

TEST(UnifiedFeatureProviders, NamesAreToldApartByTheirShape) {
    // Each array holds one distinct number, so the value read back tells which constructor
    // argument a name was resolved to.
    const auto array = [](double value) {
        auto a = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
        a->set(0, value);
        return a;
    };
    const auto value = [](const platform::coreml::MLFeatureProvider& provider, const std::string& name) {
        return provider.featureValue(name)->multiArrayValue()->get(0);
    };
    const UnifiedEncoderFeatureProvider encoder(array(1), array(2));
    EXPECT_EQ(value(encoder, "mel"), 1);
    EXPECT_EQ(value(encoder, "xyz"), 1);
    EXPECT_EQ(value(encoder, "mel_length"), 2);
    const UnifiedDecoderFeatureProvider decoder(array(1), array(2), array(3), array(4));
    // Unknown names are paired with real ones of the same shape. Seven letters give the targets,
    // four letters beginning with h the hidden state, other four-letter names the cell state; the
    // remaining two give the target length.
    for (const auto& [name, expected] : {std::pair{"targets", 1}, {"abcdefg", 1}, {"target_length", 2}, {"x", 2},
                                         {"h_in", 3}, {"hxyz", 3}, {"c_in", 4}, {"zzzz", 4}}) {
        EXPECT_EQ(value(decoder, name), expected) << name;
    }
    const UnifiedJointDecisionFeatureProvider joint(array(1), array(2));
    EXPECT_EQ(value(joint, "encoder_step"), 1);
    EXPECT_EQ(value(joint, "e"), 1);
    EXPECT_EQ(value(joint, "decoder_step"), 2);
    EXPECT_EQ(value(joint, ""), 2);
}

// A prediction network whose state moves with every run: the hidden state counts the runs along
// the chain that led to it, the cell state sums the tokens fed (modulo 100). Its output shows the
// token fed and the state it was fed with. The joint emits `choose(frame, last fed token)` with a
// probability that encodes all it was shown: last % 100 + 100 × runs + 10,000 × token sum, so an
// emission tells which state and token the decoder carried. The encoder frames hold two channels,
// the frame index and the index + 100; the joint refuses a step read across the wrong stride.
struct ScriptedUnified {
    // Picks the joint's token from the frame index and the token last fed to the decoder; 1024
    // stands for blank.
    std::function<int(int frame, int last)> choose;
    // When false, the joint has no token_prob output at all, and emissions then carry probability
    // 0.
    bool withProbability = true;
    // Shared with the scripted model, so a test can reset and read the count while the decoder is
    // in use.
    std::shared_ptr<std::atomic<int>> decoderRuns = std::make_shared<std::atomic<int>>(0);
    // Joint calls count from 1, so -1 never fails. It is read at each call and can be set between
    // two decodes.
    std::shared_ptr<std::atomic<int>> failAtJointCall = std::make_shared<std::atomic<int>>(-1);

    // Builds a decoder over two fresh scripted models. The joint script keeps a pointer to this
    // object, so the object must outlive the decoder and stay where it is.
    UnifiedRnntDecoder decoder() const {
        testsupport::FixtureModel prediction("decoder");
        prediction.input("targets", MLMultiArrayDataType::int32, {1, 1})
            .input("target_length", MLMultiArrayDataType::int32, {1})
            .input("h_in", MLMultiArrayDataType::float32, {2, 1, 640})
            .input("c_in", MLMultiArrayDataType::float32, {2, 1, 640})
            .output("decoder", MLMultiArrayDataType::float32, {1, 640, 1})
            .output("h_out", MLMultiArrayDataType::float32, {2, 1, 640})
            .output("c_out", MLMultiArrayDataType::float32, {2, 1, 640});
        auto runs = decoderRuns;
        auto decoderModel = prediction.scripted([runs](const testsupport::FixtureModel::Features& in, platform::coreml::MLState*) {
            ++*runs;
            const double token = in.at("targets").multiArrayValue()->get(0);
            const double hidden = in.at("h_in").multiArrayValue()->get(0);
            const double cell = in.at("c_in").multiArrayValue()->get(0);
            // The first three output values carry the fed token and the incoming state on to the
            // joint, which gets no other view of the decoder.
            auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, MLMultiArrayDataType::float32);
            output->set(0, token);
            output->set(1, hidden);
            output->set(2, cell);
            auto h = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
            // The new state is one run more and the fed token added modulo 100: blank 1024 adds
            // 24, token 7 adds 7. Elements not set here are not read by the scripts.
            h->set(0, hidden + 1);
            auto c = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
            c->set(0, cell + std::fmod(token, 100));
            return testsupport::FixtureModel::Features{{"decoder", output}, {"h_out", h}, {"c_out", c}};
        });
        testsupport::FixtureModel jointModel("joint");
        jointModel.input("encoder_step", MLMultiArrayDataType::float32, {1, 2, 1})
            .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
            .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
        if (withProbability) jointModel.output("token_prob", MLMultiArrayDataType::float32, {1, 1, 1});
        // The count belongs to one decoder; a second call to decoder() starts again from 1.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto jointRun = jointModel.scripted([this, calls](const testsupport::FixtureModel::Features& in, platform::coreml::MLState*) {
            // Throws before a token is chosen, so the failing call emits nothing, while the
            // emissions made earlier in the same decode are already behind it.
            if (++*calls == *failAtJointCall) throw std::runtime_error("joint fails");
            const auto& step = *in.at("encoder_step").multiArrayValue();
            // Frame 3 must arrive as the pair 3 and 103. A reader that ignored the strides would
            // pick up some other pair and stop here.
            if (step.get(1) != step.get(0) + 100) throw std::runtime_error("an encoder step read across the wrong stride");
            const auto& shown = *in.at("decoder_step").multiArrayValue();
            const int last = static_cast<int>(shown.get(0));
            auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::int32);
            token->set(0, choose(static_cast<int>(step.get(0)), last));
            testsupport::FixtureModel::Features out{{"token_id", token}};
            if (withProbability) {
                auto probability = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::float32);
                // Packs last token, run count and token sum into separate digits. The largest
                // value expected below, 310,208, is still exact in a float.
                probability->set(0, last % 100 + 100 * shown.get(1) + 10'000 * shown.get(2));
                out.emplace("token_prob", probability);
            }
            return out;
        });
        return UnifiedRnntDecoder(decoderModel, jointRun, preset);
    }
};

// An encoder output [1, 2, count] as `ScriptedUnified` reads it; stored frame by frame (the time
// stride 2, the channel stride 1) when `strided`.
std::shared_ptr<MLMultiArray> frameIndices(std::int64_t count, bool strided = false) {
    // The array takes this buffer over and its deleter frees it. The memory starts out unset, and
    // the loop below fills both channels of all frames.
    auto* storage = new float[static_cast<std::size_t>(2 * count)];
    // Same values, two layouts. With 10 frames, frame 3 lies at offsets 3 and 13 when contiguous,
    // and at 6 and 7 when strided.
    const std::vector<std::int64_t> strides = strided ? std::vector<std::int64_t>{2 * count, 1, 2}
                                                      : std::vector<std::int64_t>{2 * count, count, 1};
    auto array = std::make_shared<MLMultiArray>(storage, std::vector<std::int64_t>{1, 2, count}, MLMultiArrayDataType::float32,
                                                strides, [](void* data) { delete[] static_cast<float*>(data); });
    for (std::int64_t t = 0; t < count; ++t) {
        array->set({0, 0, t}, static_cast<double>(t));
        array->set({0, 1, t}, static_cast<double>(t + 100));
    }
    return array;
}

TEST(UnifiedRnntDecoder, GreedyStepsSymbolLimitAndCommittedState) {
    // Frame 2 gives 7, frame 5 gives 8 then 9.
    ScriptedUnified script{[](int frame, int last) {
        // The conditions on the last token end a frame: after 7 is emitted, frame 2 answers blank,
        // and the decoder moves on.
        if (frame == 2 && last != 7) return 7;
        if (frame == 5 && last != 8 && last != 9) return 8;
        if (frame == 5 && last == 8) return 9;
        return 1024;
    }};
    // Each emission shows the token and state fed before it: blank (24) into zeros, then 7 after one
    // run with sum 24, then 8 after two runs with sum 31.
    const std::vector<UnifiedRnntDecoder::Emission> expected{{7, 102, 24}, {8, 105, 7 + 100 + 240'000}, {9, 105, 8 + 200 + 310'000}};
    // Both layouts must give the same emissions, so the decoder has to honour the strides of the
    // encoder output.
    for (const bool strided : {false, true}) {
        SCOPED_TRACE(strided ? "strided encoder output" : "contiguous encoder output");
        auto decoder = script.decoder();
        const auto encoded = frameIndices(10, strided);
        *script.decoderRuns = 0;
        // An empty frame range emits nothing, yet the prediction network runs once, as each call
        // begins by feeding the last token, here blank.
        EXPECT_TRUE(decoder.decode(*encoded, 3, 3, 0).empty());
        EXPECT_EQ(*script.decoderRuns, 1);
        EXPECT_EQ(decoder.lastToken(), 1024);
        // Blank at once runs no prediction network.
        *script.decoderRuns = 0;
        decoder.decode(*encoded, 0, 2, 0);
        EXPECT_EQ(*script.decoderRuns, 1);
        // Two calls equal one: the state and the token carry over, as they were before the last token.
        decoder.reset();
        // The last argument is added to the frame indices: frames 2 and 5 come out as 102 and 105.
        EXPECT_EQ(decoder.decode(*encoded, 0, 10, 100), expected);
        // One cut falls before the first emission, one between 7 and 8. With the cut at 5, the
        // second call feeds 7 again into the state from before it, so 8 still shows 1 run and sum
        // 24. Had the state after 7 been kept, it would show 2 runs and sum 31.
        for (const int cut : {2, 5}) {
            decoder.reset();
            auto split = decoder.decode(*encoded, 0, cut, 100);
            const auto rest = decoder.decode(*encoded, cut, 10, 100);
            split.insert(split.end(), rest.begin(), rest.end());
            EXPECT_EQ(split, expected) << "cut at " << cut;
        }
        EXPECT_EQ(decoder.lastToken(), 9);
    }

    // This joint never answers blank, so only the limit of 10 symbols per frame ends a frame: two
    // frames give 20 emissions, and the tenth and eleventh lie on either side of the change.
    ScriptedUnified endless{[](int, int) { return 3; }, false};
    auto greedy = endless.decoder();
    const auto emitted = greedy.decode(*frameIndices(2), 0, 2, 0);
    EXPECT_EQ(emitted.size(), 20u);
    EXPECT_EQ(emitted[9].frame, 0);
    EXPECT_EQ(emitted[10].frame, 1);
    EXPECT_EQ(emitted[0].prob, 0.0f);

    // A failure after an emission leaves the state as before the call: the next call goes on as if
    // the failed one had never run.
    const auto choose = [](int frame, int last) { return frame < 3 && last != frame + 10 ? frame + 10 : 1024; };
    ScriptedUnified failing{choose}, untroubled{choose};
    auto fragile = failing.decoder();
    auto reference = untroubled.decoder();
    const auto encoded = frameIndices(3);
    // Frame 0 takes two joint calls, one for token 10 and one for the blank that ends it. Call 3
    // then emits 11 on frame 1 and call 4 throws, so the failure comes after an emission.
    fragile.decode(*encoded, 0, 1, 0);
    reference.decode(*encoded, 0, 1, 0);
    *failing.failAtJointCall = 4;
    EXPECT_THROW(fragile.decode(*encoded, 1, 3, 0), std::exception);
    // Token 11 was emitted in the failed call but must not be remembered; the last token is still
    // the 10 of the completed call.
    EXPECT_EQ(fragile.lastToken(), 10);
    // The counter is past 4, so the retry succeeds. The probabilities encode the state, so equal
    // emissions also prove that the decoder state was not moved.
    EXPECT_EQ(fragile.decode(*encoded, 1, 3, 0), reference.decode(*encoded, 1, 3, 0));
}

TEST(UnifiedAsrManager, ComputeUnitsPerModelAndTheInt8FailureLog) {
    testsupport::TemporaryDirectory folder;
    CodedUnified().offlineEncoders({UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}).write(folder.path());
    // Asks for all units, to show which models follow the caller's configuration and which do not.
    platform::coreml::MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    struct Row {
        std::optional<platform::coreml::MLModelConfiguration> configuration;
        UnifiedEncoderPrecision precision;
        MLComputeUnits encoder;
    };
    // The int8 encoder gets the CPU and Neural Engine even when the caller asks for all units; the
    // fp16 encoder takes the caller's choice. The decoder and the joint run on the CPU in each
    // row.
    for (const Row& row : {Row{std::nullopt, UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine},
                           Row{all, UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine},
                           Row{all, UnifiedEncoderPrecision::fp16, MLComputeUnits::all}}) {
        RecordingUnified engine(row.configuration, row.precision);
        engine.loadModels(folder.path());
        EXPECT_EQ(engine.units.at(std::string(ModelNames::ParakeetUnified::offlineEncoderFile(row.precision))), row.encoder);
        EXPECT_EQ(engine.units.at("parakeet_unified_decoder.mlmodelc"), MLComputeUnits::cpuOnly);
        EXPECT_EQ(engine.units.at("parakeet_unified_joint_decision_single_step.mlmodelc"), MLComputeUnits::cpuOnly);
    }
    testsupport::TemporaryDirectory empty;
    // Capturing has to begin before the load, or the message logged during it would be missed.
    const asrmanagertesting::CapturedLog log;
    EXPECT_ANY_THROW(UnifiedAsrManager(std::nullopt, preset, UnifiedEncoderPrecision::int8).loadModels(empty.path()));
    const auto errors = log.messages("UnifiedOffline", platform::log::OSLogType::error);
    ASSERT_EQ(errors.size(), 1u);
    // Only the start of the message is compared, so its remaining advice may change freely.
    EXPECT_EQ(errors[0].rfind("int8 unified encoder failed to load. On some A-series chips (A16 verified)", 0), 0u);
}

TEST(UnifiedAsrManager, RecordingsComeBackExactlyAcrossSeamsInBothPrecisions) {
    testsupport::TemporaryDirectory folder;
    const CodedUnified set = [] {
        CodedUnified coded;
        coded.offlineEncoders({UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16});
        return coded;
    }();
    set.write(folder.path());
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        // One engine serves all lengths of a precision, so nothing may carry over from one
        // transcription to the next.
        RecordingUnified engine(std::nullopt, precision);
        engine.loadModels(folder.path());
        // 5 s, one 15 s window, 60 s: windows at 0, 12.96, 25.92, 38.88 and 51.84 s.
        for (const auto& [frames, windows] : {std::pair{62, 1}, {187, 1}, {750, 5}}) {
            SCOPED_TRACE(::testing::Message() << rawValue(precision) << " " << frames);
            const auto speech = plantedSpeech(frames);
            // The counter runs on across calls, so it is cleared before each recording.
            engine.encoderCalls = 0;
            const auto result = engine.transcribeWithTimings(speech.samples());
            EXPECT_EQ(engine.encoderCalls, windows);
            // A token dropped or doubled where two windows overlap would show in this text.
            EXPECT_EQ(result.text, set.text(speech.ids()));
            ASSERT_EQ(result.tokenTimings.size(), speech.planted().size());
            for (std::size_t i = 0; i < speech.planted().size(); ++i) {
                // Start times refer to the whole recording, with the window's offset added: frame
                // 200 is 16 s whichever window decoded it.
                EXPECT_EQ(result.tokenTimings[i].startTime, static_cast<double>(speech.planted()[i].frame) * 0.08);
            }
        }
    }
}

// Words said twice in another case ("Sie sie", "Ja, ja, ja", "Sehr, sehr") over 31 s, windows at
// 0, 12.96 and 25.92 s: every word comes back, at the windows' joins too.
TEST(UnifiedAsrManager, WordsSaidTwiceInAnotherCaseComeBackTwice) {
    testsupport::TemporaryDirectory folder;
    CodedUnified set;
    // The mark at the front of a piece begins a new word. The comma has none and joins the word
    // before it, so 3 7 4 7 4 reads "Ja, ja, ja".
    set.piece(1, "\u2581Sie").piece(2, "\u2581sie").piece(3, "\u2581Ja").piece(4, "\u2581ja");
    set.piece(5, "\u2581Sehr").piece(6, "\u2581sehr").piece(7, ",");
    set.write(folder.path());
    RecordingUnified engine(std::nullopt);
    engine.loadModels(folder.path());
    const std::vector<std::vector<int>> sentences{{100, 1, 2, 101}, {3, 7, 4, 7, 4}, {5, 7, 6, 102}};
    CodedSpeech speech;
    for (std::size_t index = 0; speech.frameCount() < 340; ++index) {
        speech.calibration().quiet(1);
        for (int repeat = 0; repeat < 3; ++repeat) {
            // The order of sentences rotates from round to round, so different repeats come to lie
            // in the overlaps between windows.
            for (const int id : sentences[(index + static_cast<std::size_t>(repeat)) % sentences.size()]) {
                speech.ordinalToken(id).quiet(1);
            }
        }
    }
    // Fills up to 390 frames, 31.2 s, with at least 8 quiet frames should the loop run far over.
    // The second window ends near frame 349, so the third at 324 is needed.
    speech.quiet(std::max(8, 390 - speech.frameCount()));
    engine.encoderCalls = 0;
    EXPECT_EQ(engine.transcribe(speech.samples()), set.text(speech.ids()));
    EXPECT_EQ(engine.encoderCalls, 3);
}

TEST(UnifiedAsrManager, WindowCountsAtFifteenSecondsAndTimingCuts) {
    testsupport::TemporaryDirectory folder;
    CodedUnified().write(folder.path());
    RecordingUnified engine(std::nullopt);
    engine.loadModels(folder.path());
    // 239,360 samples are 187 whole frames and fit one window; the full 240,000 already take two.
    // Without samples the encoder does not run. Silence gives empty text in either case.
    for (const auto& [samples, windows] : {std::pair{239360, 1}, {240000, 2}, {0, 0}}) {
        engine.encoderCalls = 0;
        EXPECT_EQ(engine.transcribe(std::vector<float>(static_cast<std::size_t>(samples), 0.0f)), "");
        EXPECT_EQ(engine.encoderCalls, windows) << samples;
    }
    const ChunkProcessor::Vocabulary vocabulary{{1, "\u2581a"}, {2, "b"}};
    // Each token gives its id first and its frame second. Id 3 is not in the vocabulary and gets
    // no timing, so three of the four remain.
    const auto timings = UnifiedAsrManager::tokenTimings({{1, 10, 0.9f, 0}, {2, 10, 0.8f, 0}, {3, 11, 0.7f, 0}, {1, 100, 1, 0}},
                                                         0.08, vocabulary, 8.02);
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[0].token, " a");
    // The next token shares frame 10, so this one is cut to zero length at 0.8 s.
    EXPECT_EQ(timings[0].startTime, timings[0].endTime);
    // 0.88 s is frame 11 × 0.08, one frame after the start, although the next token that is kept
    // comes only at frame 100.
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    EXPECT_DOUBLE_EQ(timings[2].startTime, 8.0);
    // Frame 100 starts at 8.0 s, and a full frame would end at 8.08 s; the end is cut to the audio
    // length of 8.02 s.
    EXPECT_DOUBLE_EQ(timings[2].endTime, 8.02);
}

TEST(UnifiedAsrManager, FinishTranscribesTheBufferAndKeepsWhatArrivedMeanwhile) {
    testsupport::TemporaryDirectory folder;
    const CodedUnified set;
    set.write(folder.path());
    RecordingUnified engine(std::nullopt);
    std::vector<std::string> delivered;
    engine.setPartialTranscriptCallback([&](const std::string& text) { delivered.push_back(text); });
    // Finishing before any model is loaded is an error, not an empty result, and must not reach
    // the callback: the list checked below holds one entry only.
    EXPECT_THROW(engine.finish(), ASRError);
    engine.loadModels(folder.path());
    EXPECT_EQ(engine.finish(), "");
    // An empty buffer still reports its result, so the callback hears of the end even without
    // speech.
    EXPECT_EQ(delivered, std::vector<std::string>{""});

    // The second recording counts from id 100, so its text cannot be mistaken for the first.
    const auto first = plantedSpeech(60), second = plantedSpeech(60, 100);
    const auto later = second.samples();
    // The hook runs in each encoder prediction. Without this flag the second finish would append
    // the audio once more.
    bool appended = false;
    engine.duringEncoder = [&] {
        if (appended) return;
        appended = true;
        // Appending from inside the prediction places new audio in the buffer while finish is
        // still working on the old. This needs an engine that neither blocks on the nested call
        // nor clears the buffer after transcribing.
        engine.appendAudio(*testsupport::floatPCMBuffer(later, 1, 16000, false));
    };
    engine.appendAudio(*testsupport::floatPCMBuffer(first.samples(), 1, 16000, false));
    // Buffered audio gives no text by itself; the offline engine has a transcript only after
    // finish.
    EXPECT_EQ(engine.getPartialTranscript(), "");
    EXPECT_EQ(engine.finish(), set.text(first.ids()));
    EXPECT_EQ(engine.getPartialTranscript(), set.text(first.ids()));
    // Nothing was appended between the two calls, so this text can only come from the audio that
    // arrived during the first finish.
    EXPECT_EQ(engine.finish(), set.text(second.ids()));
    engine.reset();
    EXPECT_EQ(engine.getPartialTranscript(), "");
    EXPECT_EQ(engine.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

}  // namespace
}  // namespace sonavox
