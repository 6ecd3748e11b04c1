// The TDT decoding loop over one 15 s window (188 encoder frames of width 1024) with scripted
// joint and prediction-network models that do almost nothing, so that the time is what the loop
// adds around the model calls: frame copies, decoder-output normalisation, output backings,
// duration mapping, filters and bookkeeping. "ModelCallsAlone" issues the same predictions as
// the speech window without the loop; the difference is the loop's overhead. The "frame"
// counter is the time per encoder frame.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace {

using namespace sonavox;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelDescription;
using platform::coreml::MLModelProgram;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLState;
using Type = platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Features = std::map<std::string, MLFeatureValue>;

constexpr std::int64_t frames = 188;
constexpr std::int64_t hidden = 1024;
// One past the vocabulary's last id, 8191, so blank has no piece of its own.
constexpr std::int64_t blankId = 8192;
constexpr std::int64_t topK = 5;

MLFeatureDescription arrayFeature(const std::string& name, Type type, Shape shape) {
    MLMultiArrayConstraint constraint;
    constraint.shape = std::move(shape);
    constraint.dataType = type;
    return {name, MLFeatureType::multiArray, false, constraint};
}

// Lets a plain function act as a model's program. The function sees only the input features; the
// MLState is ignored.
class Program final : public MLModelProgram {
public:
    explicit Program(std::function<Features(const Features&)> body) : body_(std::move(body)) {}
    Features predict(const Features& inputs, MLState*) const override { return body_(inputs); }

private:
    std::function<Features(const Features&)> body_;
};

// Answers a token (id 100 + frame) with duration 1 on every `tokenEvery`-th frame, else blank
// with duration 1; with top-K, the candidates are the token and four Cyrillic pieces.
std::shared_ptr<MLModel> joint(std::int64_t tokenEvery, bool withTopK) {
    // The output arrays are made once and captured by shared pointer, so a prediction allocates no
    // arrays of its own. Every call writes into the same arrays, which therefore hold only the
    // latest answer.
    MLModelDescription description;
    description.inputs = {arrayFeature("encoder_step", Type::float32, {1, hidden, 1}),
                          arrayFeature("decoder_step", Type::float32, {1, 640, 1})};
    auto token = std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::int32);
    auto probability = std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::float32);
    auto duration = std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::int32);
    auto ids = std::make_shared<MLMultiArray>(Shape{1, 1, topK}, Type::int32);
    auto logits = std::make_shared<MLMultiArray>(Shape{1, 1, topK}, Type::float32);
    probability->data<float>()[0] = 0.9f;
    duration->data<std::int32_t>()[0] = 1;
    // The logits fall from 2 to -2 in steps of 1, so the candidates are already in order of
    // preference.
    for (std::int64_t k = 0; k < topK; ++k) logits->data<float>()[k] = 2.0f - static_cast<float>(k);
    return std::make_shared<MLModel>(description, std::make_shared<Program>([=](const Features& inputs) {
        // The frame number travels in channel 0 of the encoder step, where encoderOutput() or
        // BM_ModelCallsAlone puts it. The answer thus depends on the frame that was really copied
        // in, not on a count of calls.
        const auto frame = static_cast<std::int32_t>(inputs.at("encoder_step").multiArrayValue()->data<float>()[0]);
        // With tokenEvery 3 the tokens fall on frames 2, 5, ..., 185. With 189 the remainder never
        // reaches 188 within the window, so every frame is blank.
        const bool isToken = frame % tokenEvery == tokenEvery - 1;
        token->data<std::int32_t>()[0] = isToken ? 100 + frame : static_cast<std::int32_t>(blankId);
        Features outputs{{"token_id", token}, {"token_prob", probability}, {"duration", duration}};
        if (withTopK) {
            // Candidate 0 repeats the main answer, which is blank on a blank frame; the others are
            // 8001 to 8004, ids that vocabulary() gives a Cyrillic piece.
            for (std::int64_t k = 0; k < topK; ++k) ids->data<std::int32_t>()[k] = k == 0 ? token->data<std::int32_t>()[0] : 8000 + static_cast<std::int32_t>(k);
            outputs.emplace("top_k_ids", ids);
            outputs.emplace("top_k_logits", logits);
        }
        return outputs;
    }));
}

// Hands the incoming hidden and cell states back as the outgoing ones and returns the same decoder
// array each time, so a call costs next to nothing and the state never changes.
std::shared_ptr<MLModel> predictionNetwork() {
    MLModelDescription description;
    description.inputs = {arrayFeature("targets", Type::int32, {1, 1}), arrayFeature("target_length", Type::int32, {1}),
                          arrayFeature("h_in", Type::float32, {2, 1, 640}), arrayFeature("c_in", Type::float32, {2, 1, 640})};
    auto decoder = std::make_shared<MLMultiArray>(Shape{1, 640, 1}, Type::float32);
    return std::make_shared<MLModel>(description, std::make_shared<Program>([=](const Features& inputs) {
        return Features{{"decoder", decoder}, {"h_out", inputs.at("h_in")}, {"c_out", inputs.at("c_in")}};
    }));
}

std::shared_ptr<MLMultiArray> encoderOutput() {
    auto output = ANEMemoryUtils::createAlignedArray({1, hidden, frames}, Type::float32, true);
    // Writes each frame's index into its channel 0, the value from which the scripted joint reads
    // the frame number.
    for (std::int64_t t = 0; t < frames; ++t) output->set({0, 0, t}, static_cast<double>(t));
    return output;
}

TdtDecoderV3::Vocabulary vocabulary() {
    TdtDecoderV3::Vocabulary pieces;
    // The joint's tokens run from 100 to at most 287 and so are Latin words. Only ids from 8000 up
    // are Cyrillic, which is what makes the Russian filter replace each token.
    for (std::int64_t id = 0; id < blankId; ++id) pieces[id] = id >= 8000 ? "\u2581слово" : "\u2581word";
    return pieces;
}

void setFrameCounter(benchmark::State& state) {
    // An iteration-invariant rate is frames times iterations over time, and kInvert turns it into
    // time per frame: a pass of 94 µs over 188 frames shows 0.5 µs.
    state.counters["frame"] = benchmark::Counter(static_cast<double>(frames),
                                                 benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void decodeWindow(benchmark::State& state, std::int64_t tokenEvery, std::optional<Language> language) {
    // Whole division matches the joint's rule, where a token closes each full group: 188 / 3 = 62,
    // with frames 186 and 187 left blank, and 188 / 189 = 0.
    const auto tokens = static_cast<std::size_t>(frames / tokenEvery);
    // The top-K outputs are added only for a language run, since the filter needs other candidates
    // to choose from.
    const auto jointModel = joint(tokenEvery, language.has_value());
    const auto decoderModel = predictionNetwork();
    const auto output = encoderOutput();
    const auto pieces = vocabulary();
    TdtDecoderState decoderState(2);
    for (auto _ : state) {
        // The decoder state outlives a pass, so the last token, the kept predictor output and the
        // time jump are cleared; otherwise a window would start from the end of the one before.
        // The hidden and cell states can stay, as the scripted network does not alter them.
        decoderState.lastToken.reset();
        decoderState.predictorOutput.reset();
        decoderState.timeJump.reset();
        // Built inside the loop, so its construction is part of the measured time.
        TdtDecoderV3 decoder(ASRConfig(16000, TdtConfig::default_(), hidden), TdtModelInference{});
        auto hypothesis = decoder.decodeWithTimings(output, frames, frames, *decoderModel, *jointModel, decoderState,
                                                    {.isLastChunk = true, .language = language}, pieces, std::nullopt);
        // With the Russian filter every token becomes the first Cyrillic candidate.
        if (hypothesis.ySequence.size() != tokens ||
            (language && std::any_of(hypothesis.ySequence.begin(), hypothesis.ySequence.end(), [](auto id) { return id != 8001; }))) {
            state.SkipWithError("wrong tokens");
            break;
        }
    }
    setFrameCounter(state);
}

// A period one longer than the window means no token at all: the loop's cost on silence.
void BM_DecodeBlankWindow(benchmark::State& state) { decodeWindow(state, frames + 1, std::nullopt); }
// 62 tokens in 188 frames. BM_ModelCallsAlone repeats this pattern, so a change of the 3 here must
// be made there too.
void BM_DecodeSpeechWindow(benchmark::State& state) { decodeWindow(state, 3, std::nullopt); }
void BM_DecodeSpeechWindowWithLanguageFilter(benchmark::State& state) { decodeWindow(state, 3, Language::russian); }

// The predictions of the speech window (one joint step per frame, one prediction-network step
// per token and one to prime), issued directly with the same inputs and backings.
void BM_ModelCallsAlone(benchmark::State& state) {
    const auto jointModel = joint(3, false);
    const auto decoderModel = predictionNetwork();
    // The joint input is built once around these two arrays. Writing a new frame number into
    // encoderStep changes what the next prediction sees, without a new provider.
    const auto encoderStep = ANEMemoryUtils::createAlignedArray({1, hidden, 1}, Type::float32, true);
    const auto decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, Type::float32, true);
    const ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    const auto targets = std::make_shared<MLMultiArray>(Shape{1, 1}, Type::int32);
    const auto targetLength = std::make_shared<MLMultiArray>(Shape{1}, Type::int32);
    TdtDecoderState decoderState(2);
    platform::coreml::MLPredictionOptions jointOptions;
    // The backings must agree with the scripted joint's outputs in name, shape and type.
    jointOptions.outputBackings = {{"token_id", std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::int32)},
                                   {"token_prob", std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::float32)},
                                   {"duration", std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::int32)}};
    platform::coreml::MLPredictionOptions decoderOptions;
    // The outgoing states are backed by the same arrays that serve as h_in and c_in below, so the
    // state is updated in place from call to call.
    decoderOptions.outputBackings = {{"h_out", decoderState.hiddenState}, {"c_out", decoderState.cellState}};
    const MLDictionaryFeatureProvider decoderInput(
        {{"targets", targets}, {"target_length", targetLength}, {"h_in", decoderState.hiddenState}, {"c_in", decoderState.cellState}});
    for (auto _ : state) {
        // The priming step. With the 62 steps after tokens this makes 63 prediction-network calls
        // beside 188 joint calls in a pass.
        benchmark::DoNotOptimize(decoderModel->prediction(decoderInput, decoderOptions));
        for (std::int64_t t = 0; t < frames; ++t) {
            encoderStep->data<float>()[0] = static_cast<float>(t);
            benchmark::DoNotOptimize(jointModel->prediction(jointInput, jointOptions));
            // The same frames on which joint(3, ...) answers a token: 2, 5, ..., 185.
            if (t % 3 == 2) benchmark::DoNotOptimize(decoderModel->prediction(decoderInput, decoderOptions));
        }
    }
    // Frame 2 carries the first token.
    encoderStep->data<float>()[0] = 2;
    // Done after the timing: 100 + 2 = 102 shows that a frame number written into encoderStep
    // reaches the joint through the reused input.
    if (jointModel->prediction(jointInput, jointOptions)->multiArray("token_id")->get(0) != 102) state.SkipWithError("wrong token");
    setFrameCounter(state);
}

// Subtract BM_ModelCallsAlone from the plain speech window only; the filtered run's joint also
// fills the top-K arrays, which the bare calls leave out.
BENCHMARK(BM_DecodeBlankWindow);
BENCHMARK(BM_DecodeSpeechWindow);
BENCHMARK(BM_DecodeSpeechWindowWithLanguageFilter);
BENCHMARK(BM_ModelCallsAlone);

}  // namespace
