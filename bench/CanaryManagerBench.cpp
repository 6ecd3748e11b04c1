// Three minutes of coded speech (a token on every second frame, fifteen windows) transcribed by
// the Canary manager with the coded set, every model's own computation timed where it runs.
// "outside_us_per_token" is the wall time outside those computations per decoded token (window
// cutting, the encoder's re-layout into the decoder's embeddings, sequence updates, hidden-state
// reads, argmax over 16,384 logits, merging and text; the goal is below 50 µs); "rtf" is the
// whole transcription's wall time over the audio's duration; "tokens" are decoded per run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Canary/CanaryConfig.hpp"
#include "Sonavox/ASR/Canary/CanaryManager.hpp"
#include "tests/support/CodedCanary.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;
using testsupport::modelNanoseconds;
using testsupport::predictionCount;
using testsupport::timedModel;

void BM_CanaryThreeMinutes(benchmark::State& state) {
    const testsupport::TemporaryDirectory directory;
    const testsupport::CodedCanary coded;
    auto models = coded.load(directory.path());
    models.preprocessor = timedModel(directory / "Preprocessor.mlmodelc");
    models.encoder = timedModel(directory / "EncoderInt8.mlmodelc");
    models.decoder = timedModel(directory / "DecoderInt8.mlmodelc");
    models.projection = timedModel(directory / "Projection.mlmodelc");
    const CanaryManager manager(std::move(models), {CanaryConfig::promptEnTranscribePnc.begin(),
                                                    CanaryConfig::promptEnTranscribePnc.end()});
    testsupport::CodedSpeech speech;
    for (int id = 100; speech.frameCount() + 4 <= 2250; ++id) speech.token(id).quiet(1);
    speech.quiet(2250 - speech.frameCount());
    const auto samples = speech.samples();
    const auto expected = coded.text(speech.ids());
    const double audioSeconds = static_cast<double>(samples.size()) / CanaryConfig::sampleRate;

    // Windows of 15 s every 12 s; each costs a preprocessor and an encoder prediction, and a
    // decoder and a projection prediction per decoded token and one for its end token.
    const auto windows = 1 + (samples.size() - CanaryConfig::maxSamples + 191999) / 192000;

    Clock::duration wall{};
    std::int64_t modelTime = 0;
    std::int64_t predictions = 0;
    for (auto _ : state) {
        modelNanoseconds = 0;
        predictionCount = 0;
        const auto start = Clock::now();
        auto text = manager.transcribe(samples);
        wall += Clock::now() - start;
        modelTime += modelNanoseconds;
        predictions += predictionCount;
        if (text != expected) {
            state.SkipWithError("the transcript is not the planted text");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double wallNanoseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    const double steps = (static_cast<double>(predictions) / iterations - 2.0 * static_cast<double>(windows)) / 2;
    const double tokens = steps - static_cast<double>(windows);
    state.counters["outside_us_per_token"] = (wallNanoseconds - static_cast<double>(modelTime)) / iterations / 1e3 / tokens;
    state.counters["rtf"] = wallNanoseconds / iterations / 1e9 / audioSeconds;
    state.counters["tokens"] = tokens;
}
BENCHMARK(BM_CanaryThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
