// Thirty seconds of coded speech (501 feature frames, a token in every third coded frame) through
// the Paraformer manager with timestamps, the models' own computation timed where it runs:
// "outside_share" is the time outside those computations over the audio's duration (goal under
// 0.5%), "rtf" the whole call's real-time factor.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"
#include "tests/support/CodedParaformer.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

void BM_ParaformerWithTimestamps(benchmark::State& state) {
    const testsupport::TemporaryDirectory folder;
    auto models = testsupport::CodedParaformer().load(folder.path());
    models.preprocessor = testsupport::timedModel(folder / "ParaformerPreprocessor.mlmodelc");
    models.encoder = testsupport::timedModel(folder / "ParaformerEncoder_int8.mlmodelc");
    models.cifAlphas = testsupport::timedModel(folder / "ParaformerCifAlphas.mlmodelc");
    models.decoder = testsupport::timedModel(folder / "ParaformerDecoder_int8.mlmodelc");
    const ParaformerManager manager(std::move(models));
    testsupport::CodedSpeech speech;
    speech.quiet(2);
    std::size_t planted = 0;
    for (int id = 100; speech.frameCount() + 6 <= 375; ++id, ++planted) speech.token(id).quiet(2);
    speech.quiet(375 - speech.frameCount());
    const auto samples = speech.samples();
    Clock::duration wall{};
    std::int64_t modelTime = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = Clock::now();
        auto segments = manager.transcribeWithTimestamps(samples);
        wall += Clock::now() - start;
        modelTime += testsupport::modelNanoseconds;
        // One segment per planted token.
        if (segments.size() != planted) {
            state.SkipWithError("wrong segment count");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double wallSeconds = std::chrono::duration<double>(wall).count() / iterations;
    state.counters["outside_share"] = (wallSeconds - static_cast<double>(modelTime) / iterations / 1e9) / 30.0;
    state.counters["rtf"] = wallSeconds / 30.0;
}
BENCHMARK(BM_ParaformerWithTimestamps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
