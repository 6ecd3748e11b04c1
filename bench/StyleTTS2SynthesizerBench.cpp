// One 256-token StyleTTS2 chunk through the coded stages at the real widths (t_en 512, bert_dur
// 768, d_en and d 640 channels). Reports the synthesizer's own time outside the eight predictions
// as a share of the chunk's audio. Goal: under 2 % on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/CodedStyleTTS2.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;

void chunkOf256Tokens(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    testsupport::ScopedEnvironment environment;
    // Points the registry at a local port, so that a download through this address cannot reach
    // the network and disturb the run.
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    const testsupport::TemporaryDirectory models;
    const testsupport::CodedStyleTTS2 coded({.text = 512, .bert = 768, .dEn = 640, .duration = 640});
    // Both writes go to the "styletts2" folder under the root that the store is given; the 256
    // bucket matches the length of `ids`.
    coded.writeDefaultModels(models.path() / "styletts2");
    coded.writeBucket(models.path() / "styletts2", 256);
    // The loader hands out timed models, which add their computing time to modelNanoseconds; the
    // subtraction in the loop depends on it.
    auto store = std::make_shared<StyleTTS2ModelStore>(
        models.path(), platform::coreml::MLComputeUnits::cpuOnly,
        [](const std::filesystem::path& path, const auto&) { return testsupport::timedModel(path); });
    // Loading happens here so that the first pass does not pay for it.
    store->loadIfNeeded();
    StyleTTS2Synthesizer synthesizer(store);
    // A leading 0 and 255 ids that cycle through 1 to 170: 2, 3, ..., 170, 1, ..., 86.
    std::vector<std::int32_t> ids{0};
    for (int i = 1; i < 256; ++i) ids.push_back(1 + i % 170);
    const std::vector<float> mel(80 * 200, 0.1F);

    double outsideSeconds = 0;
    double audioSeconds = 0;
    std::vector<float> samples;
    for (auto _ : state) {
        // Cleared for every pass, so that the counter holds this synthesis alone when it is
        // subtracted from the wall time.
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        samples = synthesizer.synthesize(ids, mel, 200, 0.3F, 0.7F, 42);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outsideSeconds += wall - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        audioSeconds += static_cast<double>(samples.size()) / 24000.0;
    }
    // Checks the last pass only, outside the timed span: the frame ids read back from the audio
    // must be those expected for the tokens.
    if (testsupport::CodedStyleTTS2::decode(samples).frameIds != testsupport::CodedStyleTTS2::expectedFrameIds(ids)) {
        state.SkipWithError("the audio does not carry the tokens' frames");
    }
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["outside_ms"] = outsideSeconds * 1000 / static_cast<double>(state.iterations());
    // A ratio of two sums over the same passes, so the number of iterations cancels out.
    state.counters["outside_pct_of_audio"] = 100.0 * outsideSeconds / audioSeconds;
}

}  // namespace

BENCHMARK(chunkOf256Tokens)->Unit(benchmark::kMillisecond)->Iterations(5);
