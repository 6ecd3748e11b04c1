// About 60 s of LuxTTS speech in twelve spans through the coded models (the pausing vocoders: a
// steady tone per span), by the manager. Reports the manager's and synthesizer's own time outside
// the predictions as a share of the audio, and the manager's span work alone (speech runs and
// pauses of every span, cuts, crossfaded joins, resampling each span into the next prompt) over
// the spans of that pass. Goals on one core: the span work under 2 % of real time, speechRuns
// alone under 0.1 %.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Log/OSLog.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedLuxTts.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace continuation = LuxTtsContinuation;

class QuietSink : public platform::log::LogSink {
public:
    bool isEnabled(platform::log::OSLogType) const override { return false; }
    void write(const std::string&, const std::string&, platform::log::OSLogType, const std::string&) override {}
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void sixtySeconds(benchmark::State& state) {
    MachineLoad load(state);
    const auto previous = platform::log::setSink(std::make_shared<QuietSink>());
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedLuxTts::writeRepository(folder.path() / "luxtts", "gpu", testsupport::CodedLuxTts::Vocoders::pausing);
    LuxTtsManager manager(folder.path(), "gpu", platform::coreml::MLComputeUnits::cpuOnly,
                          [](const std::filesystem::path& path, const auto&) { return testsupport::timedModel(path); });
    manager.initialize();
    // 184 prompt frames over 40 tokens: 4.6 frames per token, so 102-token spans of 470 frames.
    const auto prompt = folder.path() / "prompt.wav";
    testsupport::writeAudioFile(prompt, testsupport::sineWave(200, 24000, 184 * 256, 0.3F), 1, 24000,
                                testsupport::AudioFileType::wavFloat);
    std::vector<std::int64_t> promptIds(40, 3);
    std::vector<std::int64_t> tokens(1224);
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = i % 6 == 5 ? 27 : 1 + static_cast<std::int64_t>(i % 26);

    double outside = 0;
    double audio = 0;
    std::vector<float> samples;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        // Seed 5 draws no pause in any span, so no span is drawn twice.
        const auto result = manager.synthesizeTokenIds(tokens, prompt, promptIds, 1.0F, 5, 0, 0);
        outside += seconds(start) - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        audio += static_cast<double>(result.samples.size()) / 48000.0;
        samples = result.samples;
        // The prompt's 184 frames, then about 60 s of 48 kHz audio.
        if (result.promptFrames != 184 || result.samples.size() < 59 * 48000 || result.samples.size() > 61 * 48000) {
            state.SkipWithError("not a minute of audio after the prompt");
            break;
        }
    }
    state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
    state.counters["outside_predictions_pct"] = 100.0 * outside / audio;

    // The manager's span work over spans of the same audio (twelve 5 s spans).
    const AudioConverter converter(24000);
    const std::size_t spanLength = samples.size() / 12;
    const std::int64_t frames = static_cast<std::int64_t>(spanLength / 512);
    double runsSeconds = 0;
    double spanSeconds = 0;
    constexpr int repeats = 3;
    for (int r = 0; r < repeats; ++r) {
        std::vector<float> output;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < 12; ++i) {
            const std::span<const float> span(samples.data() + i * spanLength, spanLength);
            const auto runsStart = std::chrono::steady_clock::now();
            const auto runs = continuation::speechRuns(span, 48000);
            benchmark::DoNotOptimize(continuation::innerPauseCount(runs, 48000));
            runsSeconds += seconds(runsStart);
            continuation::appendWithCrossfade(span, output, 1440);
            auto next = converter.resample(span, 48000);
            continuation::fitPromptLength(next, frames);
            benchmark::DoNotOptimize(next.data());
        }
        spanSeconds += seconds(start);
    }
    const double spoken = static_cast<double>(spanLength * 12) / 48000.0 * repeats;
    state.counters["span_work_pct"] = 100.0 * spanSeconds / spoken;
    state.counters["speech_runs_pct"] = 100.0 * runsSeconds / spoken;
    platform::log::setSink(previous);
}

}  // namespace

BENCHMARK(sixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(2);
