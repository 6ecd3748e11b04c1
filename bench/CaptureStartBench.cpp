// The microphone at the start of a dictation: from the call that starts the recording (the
// shortcut's press, as the application makes it right after reading the focused field) to the
// first captured sample, with the core's capture on the default input through PortAudio, the
// machine's sound server underneath. Goal: under 100 ms on an idle machine. Skipped where the
// machine offers no input.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "MachineLoad.hpp"
#include "ParlantoCore/AudioCapture/AudioCapture.hpp"
#include "platform/AVFAudio/PortAudio/PortAudioInput.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void CaptureStart_PressToFirstSample(benchmark::State& state) {
    auto input = std::make_unique<platform::avfaudio::PortAudioInput>();
    if (!input->isCaptureAuthorized()) {
        state.SkipWithError("no default input device (start a sound server, or set PULSE_SERVER)");
        return;
    }
    parlanto::core::AudioCapture capture(std::move(input));
    MachineLoad load(state);
    double slowest = 0;
    for (auto _ : state) {
        std::promise<void> heard;
        std::atomic<bool> first{true};
        const auto start = Clock::now();
        capture.start(
            [&](const std::vector<float>&, float) {
                if (first.exchange(false)) heard.set_value();
            },
            [](const std::string&) {});
        const bool arrived = heard.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        capture.stop();
        if (!arrived) {
            state.SkipWithError("no sample within 5 s");
            return;
        }
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["slowest_ms"] = slowest * 1000;
}
BENCHMARK(CaptureStart_PressToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
