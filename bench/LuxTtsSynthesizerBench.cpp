// One LuxTTS pass through the coded models: a 5 s prompt and about 400 generated frames (4.3 s of
// 48 kHz audio). Reports the synthesizer's own time outside the six predictions (prompt level,
// mel extraction, input arrays, 86,900 Gaussians, the four solver updates, the vocoder input,
// clipping) as a share of the output's duration. Goal: under 2 % on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numeric>

#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Log/OSLog.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedLuxTts.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;

class QuietSink : public platform::log::LogSink {
public:
    bool isEnabled(platform::log::OSLogType) const override { return false; }
    void write(const std::string&, const std::string&, platform::log::OSLogType, const std::string&) override {}
};

void onePass(benchmark::State& state) {
    MachineLoad load(state);
    const auto previous = platform::log::setSink(std::make_shared<QuietSink>());
    const testsupport::TemporaryDirectory models;
    testsupport::CodedLuxTts::writeRepository(models.path() / "luxtts");
    auto store = std::make_shared<LuxTtsModelStore>(
        models.path(), "gpu", platform::coreml::MLComputeUnits::cpuOnly,
        [](const std::filesystem::path& path, const auto&) { return testsupport::timedModel(path); });
    store->loadIfNeeded();
    store->vocoder(555);
    const LuxTtsSynthesizer synthesizer(store);
    // 469 prompt frames over 14 tokens, 12 text tokens: ⌈469 / 14 × 12⌉ = 402 generated frames.
    const auto prompt = testsupport::sineWave(180, 24000, 120000, 0.2F);
    std::vector<std::int64_t> promptIds(14);
    std::iota(promptIds.begin(), promptIds.end(), 1);
    const std::vector<std::int64_t> textIds(12, 5);

    double outsideSeconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 42);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outsideSeconds += wall - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        audioSeconds += static_cast<double>(result.samples.size()) / 48000.0;
        // 512 samples for each generated frame but the last; the first spoken on a text token.
        if (result.promptFrames != 469 || result.generatedFrames != 402 || result.samples.size() != 401 * 512 ||
            std::abs(testsupport::CodedLuxTts::frameTokens(result.samples).front() - 5) > 1e-3) {
            state.SkipWithError("wrong frames or tokens");
            break;
        }
    }
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["outside_ms"] = outsideSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["outside_pct_of_audio"] = 100.0 * outsideSeconds / audioSeconds;
    platform::log::setSink(previous);
}

}  // namespace

BENCHMARK(onePass)->Unit(benchmark::kMillisecond)->Iterations(5);
