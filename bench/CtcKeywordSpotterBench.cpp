// Ten custom terms spotted in ten minutes of audio with the coded CTC model pair (1024 tokens
// and the blank, as the 110M model): 46 overlapping 15 s windows through both models, each head
// output turned into log-probabilities and the windows merged, then the word-spotting programme
// once per term over the whole matrix. "outside_ms_per_audio_s" is the wall time spent outside
// the models' own computations per second of audio; "models_ms" and "total_ms" are per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/support/CodedCtc.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

constexpr double audioSeconds = 600.0;

void BM_SpotTenTermsInTenMinutes(benchmark::State& state) {
    const testsupport::TemporaryDirectory directory;
    const testsupport::CodedCtc coded(1024);
    auto models = coded.load(directory.path());
    models.melSpectrogram = testsupport::timedModel(directory / "MelSpectrogram.mlmodelc");
    models.encoder = testsupport::timedModel(directory / "AudioEncoder.mlmodelc");
    const CtcKeywordSpotter spotter(models, coded.blankId());

    const std::vector<std::string> texts = {"kubernetes", "velodrin", "grafana", "terraform", "prometheus",
                                            "ansible",    "jenkins",  "postgres", "redis",    "elastic"};
    std::vector<CustomVocabularyTerm> terms;
    testsupport::CodedSpeech speech;
    for (const auto& text : texts) {
        const auto ids = coded.ids(text);
        terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>(ids.begin(), ids.end()));
        speech.quiet(20);
        for (const int id : ids) speech.token(id);
    }
    auto samples = speech.quiet(10).samples();
    samples.resize(static_cast<size_t>(audioSeconds * 16000), 0.0f);
    const CustomVocabularyContext context{terms, 0.5f, -12.0f, 0.52f, 0.54f, 3};

    Clock::duration wall{};
    std::int64_t modelTime = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = Clock::now();
        auto result = spotter.spotKeywordsWithLogProbs(samples, context, -5.0f);
        wall += Clock::now() - start;
        modelTime += testsupport::modelNanoseconds;
        const auto spotted = [&](const std::string& text) {
            return std::any_of(result.detections.begin(), result.detections.end(),
                               [&](const auto& found) { return found.term.text() == text; });
        };
        if (!std::all_of(texts.begin(), texts.end(), spotted)) {
            state.SkipWithError("a spoken term was not spotted");
            break;
        }
    }
    const double wallNanoseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["outside_ms_per_audio_s"] = (wallNanoseconds - static_cast<double>(modelTime)) / iterations / 1e6 / audioSeconds;
    state.counters["models_ms"] = static_cast<double>(modelTime) / iterations / 1e6;
    state.counters["total_ms"] = wallNanoseconds / iterations / 1e6;
}
BENCHMARK(BM_SpotTenTermsInTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
