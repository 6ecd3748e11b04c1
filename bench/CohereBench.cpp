// The Cohere engine's own work. "FrontEnd": the normalised log-mel of 35 s of audio ("x_real_time"
// is audio seconds per second of one core; goal above 1,000). "DecodingStep": one decoding step
// outside its prediction (masks, 16,384 logits widened from half precision, both penalties over a
// full history, argmax), measured as a whole 108-position run of a decoder that answers at once,
// per step (goal under 50 µs). "LongAudio": 100 s of coded speech through `transcribeLong`, the
// models' own computation timed where it runs: "outside_ms_per_window" and "outside_share" of the
// audio's duration (goal under 1%), and the real-time factor "rtf".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CodedCohere.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Clock = std::chrono::steady_clock;

void BM_FrontEnd(benchmark::State& state) {
    const auto mel = testsupport::CodedCohere::melSpectrogram();
    std::vector<float> audio(560000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(2 * std::numbers::pi_v<float> * 440 * i / 16000.0f);
    const int hop = mel->config().hopLength;
    for (auto _ : state) {
        auto output = mel->compute(audio);
        benchmark::DoNotOptimize(output);
        if (output.validFrames != 560000 / hop || std::ssize(output.mel.front()) != 560000 / hop + 1) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    state.counters["x_real_time"] = benchmark::Counter(35.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

void BM_DecodingStep(benchmark::State& state) {
    FixtureModel description("Decoder");
    description.input("k_cache_0", Type::float16, {1, 8, 108, 128});
    // Answers half-precision logits and reuses its cache arrays, so the prediction costs next to nothing.
    auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 16384}, Type::float16);
    logits->set(100, 1.0);
    // Below the zeros the trigram ban falls back to, so that the run never ends early.
    logits->set(CohereAsrConfig::SpecialTokens::eosToken, -1.0);
    std::map<std::string, platform::coreml::MLFeatureValue> answer{{"logits", logits}};
    for (int layer = 0; layer < 8; ++layer) {
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            answer.emplace(kind + std::to_string(layer) + "_out",
                           std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 8, 108, 128}, Type::float16));
        }
    }
    const auto decoder = description.scripted([&](const auto&, platform::coreml::MLState*) { return answer; });
    const auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 438, 1280}, Type::float16);
    for (auto _ : state) {
        auto tokens = CoherePipeline::decodeCacheExternal(hidden, 300, CohereAsrConfig::Language::english, 200, 1.1f, 3,
                                                          *decoder, true);
        benchmark::DoNotOptimize(tokens);
        // The whole run: 108 positions less the 10 of the prompt, plus the one the prompt's last chose.
        if (tokens.size() != 99 || tokens.front() != 100) {
            state.SkipWithError("the decoding did not run all 108 positions");
            break;
        }
    }
    state.counters["us_per_step"] = benchmark::Counter(108.0 * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert) ;
}
BENCHMARK(BM_DecodingStep)->Unit(benchmark::kMillisecond);

void BM_LongAudio(benchmark::State& state) {
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedCohere().write(folder.path());
    const CoherePipeline::LoadedModels models{
        testsupport::timedModel(folder / "cohere_encoder.mlmodelc"),
        testsupport::timedModel(folder / "cohere_decoder_cache_external_v2.mlmodelc"),
        CoherePipeline::loadVocabulary(folder.path()), CoherePipeline::DecoderVariant::v2};
    const CoherePipeline pipeline(testsupport::CodedCohere::melSpectrogram());
    testsupport::CodedSpeech speech;
    int id = 100;
    while (speech.frameCount() < 1240) {
        speech.calibration().quiet(3);
        for (int i = 0; i < 9; ++i) speech.token(id++).quiet(4);
    }
    speech.quiet(1250 - speech.frameCount());
    const auto samples = speech.samples();
    const auto planted = speech.ids();
    const std::vector<std::int64_t> expected(planted.begin(), planted.end());
    Clock::duration wall{};
    std::int64_t modelTime = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = Clock::now();
        auto result = pipeline.transcribeLong(samples, models, CohereAsrConfig::Language::english, 98, 1.0f, 0);
        wall += Clock::now() - start;
        modelTime += testsupport::modelNanoseconds;
        benchmark::DoNotOptimize(result);
        if (result.tokenIds != expected) {
            state.SkipWithError("the planted tokens did not come back");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double wallSeconds = std::chrono::duration<double>(wall).count() / iterations;
    const double outsideSeconds = wallSeconds - static_cast<double>(modelTime) / iterations / 1e9;
    state.counters["outside_ms_per_window"] = outsideSeconds * 1e3 / 4;
    state.counters["outside_share"] = outsideSeconds / 100.0;
    state.counters["rtf"] = wallSeconds / 100.0;
}
BENCHMARK(BM_LongAudio)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
