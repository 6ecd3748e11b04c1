// The multilingual Nemotron engine's blank-span rescue: the span tracker over ten minutes of coded
// speech in 1120 ms chunks (every token alone between quiet frames, so no span is long enough to be
// decoded again), "tracking_share_of_real_time_pct" its time against the audio's; goal under 0.05%.
// Beside it the wall time of decoding a 15 s span again with the coded models.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using testsupport::CodedNemotronMultilingual;

class RescueManager : public StreamingNemotronMultilingualAsrManager {
public:
    using StreamingNemotronMultilingualAsrManager::rescueDecode;
    using StreamingNemotronMultilingualAsrManager::updateRescueSpans;
};

std::vector<float> speech(double seconds) {
    testsupport::CodedSpeech coded;
    const int frames = static_cast<int>(seconds * 12.5);
    for (int id = 0; coded.frameCount() < frames - 4; ++id) coded.quiet(2 + id % 3).ordinalToken(100 + id % 1000);
    coded.quiet(frames - coded.frameCount());
    return coded.samples();
}

void tenMinutesTracked(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    const auto samples = speech(seconds);
    const testsupport::TemporaryDirectory folder;
    CodedNemotronMultilingual(1120).steps({CodedNemotronMultilingual::Step::split}).write(folder.path());
    double tracking = 0;
    for (auto _ : state) {
        RescueManager manager;
        manager.loadModels(folder.path());
        const auto started = std::chrono::steady_clock::now();
        constexpr std::size_t chunk = 17920;
        for (std::size_t start = 0; start + chunk <= samples.size(); start += chunk) {
            manager.updateRescueSpans(std::span(samples).subspan(start, chunk), static_cast<std::int64_t>(start / 1280));
        }
        tracking = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (manager.statistics().detectedBlankSpanCount != 0) state.SkipWithError("a span was decoded again");
    }
    state.counters["tracking_share_of_real_time_pct"] = tracking / seconds * 100;
}
BENCHMARK(tenMinutesTracked)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void fifteenSecondSpanDecodedAgain(benchmark::State& state) {
    const MachineLoad load(state);
    const auto span = speech(15);
    const testsupport::TemporaryDirectory folder;
    CodedNemotronMultilingual(1120).steps({CodedNemotronMultilingual::Step::split}).write(folder.path());
    RescueManager manager;
    manager.loadModels(folder.path());
    for (auto _ : state) manager.rescueDecode(span, 0, 187);
}
BENCHMARK(fifteenSecondSpanDecodedAgain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
