// One 15 s window transcribed by the manager with the coded Parakeet set (v3 files), the time of
// every model's own computation measured where it runs. "overhead" is the share of the wall time
// spent outside those computations: sample copies and padding, feature providers and input
// checks, output backings, the array cache, the decoding loop's own work, token timings and text
// (the goal is below 0.05). "window_ms", "models_ms", "overhead_ms" and "predictions" (model
// calls) are per transcription.
// "DecodeSpeechWindowAlone" runs the decoding loop by itself over the same window's encoder
// output: its "loop_overhead_ms" is the part of the speech window's overhead that the loop adds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using platform::coreml::MLModel;
using Clock = std::chrono::steady_clock;

using testsupport::modelNanoseconds;
using testsupport::predictionCount;
using testsupport::timedModel;

AsrModels timedCodedSet() {
    const testsupport::TemporaryDirectory directory;
    const testsupport::CodedParakeet fixture;
    const auto models = fixture.load(directory.path(), AsrModelVersion::v3);
    const auto& files = fixture.version();
    return AsrModels(timedModel(directory / *files.encoderFile), timedModel(directory / files.preprocessorFile),
                     timedModel(directory / files.decoderFile), timedModel(directory / files.jointFile), nullptr,
                     models.configuration(), models.vocabulary(), models.version());
}

// 187 frames: a token on every other frame (92 tokens, about six a second), quiet at both ends.
std::vector<float> speechWindow() {
    testsupport::CodedSpeech speech;
    speech.quiet(1);
    for (int i = 0; i < 92; ++i) speech.token(100 + 37 * i, 1).quiet(1);
    auto samples = speech.quiet(2).samples();
    samples.resize(240000, 0.0f);
    return samples;
}

void transcribeWindow(benchmark::State& state, const std::vector<float>& samples, std::size_t tokens) {
    AsrManager manager(ASRConfig(), timedCodedSet());
    Clock::duration wall{};
    std::int64_t models = 0;
    predictionCount = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        modelNanoseconds = 0;
        const auto start = Clock::now();
        auto result = manager.transcribe(samples, decoderState, std::nullopt);
        wall += Clock::now() - start;
        models += modelNanoseconds;
        if (result.tokenTimings.value_or(std::vector<TokenTiming>{}).size() != tokens) {
            state.SkipWithError("unexpected token count");
            break;
        }
    }
    const double wallNanoseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["overhead"] = (wallNanoseconds - static_cast<double>(models)) / wallNanoseconds;
    state.counters["overhead_ms"] = (wallNanoseconds - static_cast<double>(models)) / iterations / 1e6;
    state.counters["window_ms"] = wallNanoseconds / iterations / 1e6;
    state.counters["models_ms"] = static_cast<double>(models) / iterations / 1e6;
    state.counters["predictions"] = static_cast<double>(predictionCount) / iterations;
}

// The decoding loop alone over the speech window's encoder output: its share of the overhead.
void BM_DecodeSpeechWindowAlone(benchmark::State& state) {
    const auto models = timedCodedSet();
    auto samples = speechWindow();
    const auto input = AsrManager::Pipeline::preparePreprocessorInput(samples, std::nullopt);
    const auto encoded = models.encoder()->prediction(*models.preprocessor()->prediction(input));
    const auto encoderOutput = encoded->multiArray("encoder");
    Clock::duration wall{};
    std::int64_t modelTime = 0;
    predictionCount = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        modelNanoseconds = 0;
        const auto start = Clock::now();
        TdtDecoderV3 decoder(ASRConfig(), TdtModelInference{});
        auto hypothesis = decoder.decodeWithTimings(encoderOutput, 188, 188, *models.decoder(), *models.joint(), decoderState,
                                                    {.isLastChunk = true}, models.vocabulary(), std::nullopt);
        wall += Clock::now() - start;
        modelTime += modelNanoseconds;
        if (hypothesis.ySequence.size() != 92) {
            state.SkipWithError("unexpected token count");
            break;
        }
    }
    const double wallNanoseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["loop_overhead_ms"] = (wallNanoseconds - static_cast<double>(modelTime)) / iterations / 1e6;
    state.counters["window_ms"] = wallNanoseconds / iterations / 1e6;
    state.counters["predictions"] = static_cast<double>(predictionCount) / iterations;
}

void BM_TranscribeSpeechWindow(benchmark::State& state) { transcribeWindow(state, speechWindow(), 92); }
void BM_TranscribeQuietWindow(benchmark::State& state) { transcribeWindow(state, std::vector<float>(240000, 0.0f), 0); }

BENCHMARK(BM_TranscribeSpeechWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscribeQuietWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSpeechWindowAlone)->Unit(benchmark::kMillisecond);

}  // namespace
