// Ten minutes of audio streamed in 100 ms pieces through the LS-EEND feature provider and the coded
// model (the small fixture geometry: 8 kHz, 23 mel bands, one-second chunks), then the same through
// the diarizer with its timeline. Reports the work outside the model's computations as a multiple
// of real time. Goal: above 500x on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "Sonavox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedLSEEND.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Sets both the length of the audio and the numerator of the real-time factor. The frame range in
// coversTenMinutes and the 240 turns expected below are literals for 600 s, so they have to change
// with it.
constexpr double seconds = 600;

// A frame for every 100 ms, and less than a chunk of frames from the closing silence.
bool coversTenMinutes(double frames) { return frames >= 6000 && frames < 6010; }

// Feeds the provider and calls the model directly, so the wall time less the model's nanoseconds
// leaves the provider's work plus this loop's small overhead.
void streamTenMinutes(benchmark::State& state) {
    const MachineLoad load(state);
    const auto metadata = testsupport::codedLSEENDMetadata();
    const testsupport::TemporaryDirectory folder;
    const sonavox::LSEENDModel model(testsupport::timedModel(testsupport::codedLSEENDModel(metadata).write(folder.path())));
    std::vector<float> audio(static_cast<std::size_t>(seconds * 8000));
    // The phase restarts every 8000 samples, which keeps the float argument below 400, where
    // single precision still resolves each 0.05 step.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(0.05f * static_cast<float>(i % 8000));
    const std::span<const float> samples(audio);
    double own = 0, predictions = 0, frames = 0;
    for (auto _ : state) {
        sonavox::LSEENDFeatureProvider provider(metadata);
        // These counters are globals shared with the other benchmark. They are cleared before the
        // clock starts so that the subtraction below covers this pass alone.
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        frames = 0;
        const auto start = Clock::now();
        // One piece may complete no chunk or several, so this empties the provider until it
        // returns null. The model gives four values per frame, hence the division.
        const auto run = [&] {
            while (auto* input = provider.emitNextChunk()) frames += static_cast<double>(model.predict(*input).size()) / 4;
        };
        for (std::size_t at = 0; at < samples.size(); at += 800) {
            provider.enqueueAudio(samples.subspan(at, std::min<std::size_t>(800, samples.size() - at)));
            run();
        }
        // Must follow the last piece. The silence completes the chunks still waiting for later
        // audio, and the second run is what predicts and counts them.
        provider.drainRightContextWithSilence(true);
        run();
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        predictions += static_cast<double>(testsupport::predictionCount);
        if (!coversTenMinutes(frames)) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_s"] = own / iterations;
    // With 0.6 s of own time per pass, this gives 600 / 0.6 = 1000x.
    state.counters["realtime_x"] = seconds / (own / iterations);
    state.counters["predictions"] = predictions / iterations;
    state.counters["frames"] = frames;
}
BENCHMARK(streamTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

// Here the diarizer calls the model itself, so own time also includes its timeline updates.
void diarizeTenMinutes(benchmark::State& state) {
    const MachineLoad load(state);
    const auto metadata = testsupport::codedLSEENDMetadata();
    const testsupport::TemporaryDirectory folder;
    const auto model = std::make_shared<sonavox::LSEENDModel>(
        testsupport::timedModel(testsupport::codedLSEENDModel(metadata, false, true).write(folder.path())));
    std::vector<float> audio(static_cast<std::size_t>(seconds * 8000));
    // Two voices taking turns every 2.5 s, tones that light slots 0 and 2.
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // A turn is 2.5 s * 8000 = 20000 samples: sample 19999 is still 180 Hz, 20000 starts 700
        // Hz and 40000 returns to 180 Hz. The 4,800,000 samples make 240 turns.
        const double frequency = (i / 20000) % 2 ? 700.0 : 180.0;
        // Computed in double because the phase grows to about 2.6 million radians, where
        // neighbouring floats lie 0.25 apart.
        audio[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / 8000));
    }
    const std::span<const float> samples(audio);
    double own = 0, predictions = 0, frames = 0, segments = 0;
    for (auto _ : state) {
        sonavox::LSEENDDiarizer diarizer(model, sonavox::DiarizerTimelineConfig::default_(4, 0.1f));
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < samples.size(); at += 800) {
            diarizer.process(samples.subspan(at, std::min<std::size_t>(800, samples.size() - at)), std::nullopt);
        }
        // Called before the clock stops, so closing the session counts as own time, and before the
        // frames and segments are read.
        diarizer.finalizeSession();
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        predictions += static_cast<double>(testsupport::predictionCount);
        frames = static_cast<double>(diarizer.numFramesProcessed());
        segments = 0;
        // Sums over all speakers. The check is only a lower bound, so a turn split into several
        // segments still passes.
        for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) segments += static_cast<double>(speaker->segmentCount());
        // Each of the 240 turns starts a segment.
        if (!coversTenMinutes(frames) || segments < 240) {
            state.SkipWithError("wrong frame or segment count");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_s"] = own / iterations;
    state.counters["realtime_x"] = seconds / (own / iterations);
    state.counters["predictions"] = predictions / iterations;
    state.counters["frames"] = frames;
    state.counters["segments"] = segments;
}
BENCHMARK(diarizeTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
