// Log-mel front end over one minute of 16 kHz audio; "realTimeFactor" is audio seconds per processing
// second (per core: each runs on one thread). Beside ours, `kissReference` does the same arithmetic as
// plainly as it can be written straight on kiss_fftr, the floor that ours is measured against. The
// goal for 128 mels: above 4,000 per core.
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cmath>
#include <random>

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "bench/MachineLoad.hpp"

namespace {

constexpr double seconds = 60;
// One frame per hop over the centre-padded minute.
constexpr int frames = static_cast<int>(seconds * 16000) / 160 + 1;

// The fixed seed gives the same 960,000 samples on each call, so results computed in different
// benchmarks or passes rest on equal input.
std::vector<float> minuteOfNoise() {
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (auto& s : samples) s = normal(random);
    return samples;
}

void reportRealTime(benchmark::State& state) {
    state.counters["realTimeFactor"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void computeFlat(benchmark::State& state) {
    const MachineLoad load(state);
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel(16000, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto result = mel.computeFlat(audio, 0);
        benchmark::DoNotOptimize(result.mel.data());
        // 960,000 samples at a hop of 160 give 6001 frames, and both counts must match, so the
        // result holds no extra padding frames.
        if (result.melLength != frames || result.numFrames != frames) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    reportRealTime(state);
}
// The argument is the number of mel bands, read through state.range(0).
BENCHMARK(computeFlat)->Arg(80)->Arg(128)->Unit(benchmark::kMillisecond);

// Pre-emphasis, centre padding, Hann window, real FFT, power, the filterbank's non-zero bins, log.
void kissReference(benchmark::State& state) {
    const MachineLoad load(state);
    const auto audio = minuteOfNoise();
    const int nMels = static_cast<int>(state.range(0));
    const sonavox::AudioMelSpectrogram mel(16000, nMels);
    const auto window = mel.getHannWindow();
    const auto filterbank = mel.getFilterbank();
    // The 400-sample window sits in the middle of the 512-point frame, 56 zeros on either side,
    // and the real FFT gives 257 bins.
    constexpr int nFFT = 512, hop = 160, win = 400, bins = nFFT / 2 + 1, pad = nFFT / 2, offset = (nFFT - win) / 2;
    std::vector<std::pair<int, int>> bands;
    for (const auto& row : filterbank) {
        // Each band becomes a half-open range around its non-zero weights: weights in bins 3 to 7
        // give (3, 8). A row of zeros ends with both at 257, an empty range that adds no energy.
        int first = 0, last = bins;
        while (first < last && row[first] == 0) ++first;
        while (last > first && row[last - 1] == 0) --last;
        bands.emplace_back(first, last);
    }
    kiss_fftr_cfg fft = kiss_fftr_alloc(nFFT, 0, nullptr, nullptr);
    std::vector<float> frame(nFFT), power(bins);
    std::vector<kiss_fft_cpx> spectrum(bins);
    std::vector<float> reference;
    for (auto _ : state) {
        std::vector<float> padded(audio.size() + 2 * pad, 0.0f);
        // The first sample has no predecessor and passes unchanged, which matches calling
        // computeFlat with a previous sample of 0.
        padded[pad] = audio[0];
        for (std::size_t i = 1; i < audio.size(); ++i) padded[pad + i] = audio[i] - 0.97f * audio[i - 1];
        // With 256 zeros on both sides this is (960512 - 400) / 160 + 1 = 6001 frames, the same
        // count as ours. The last one reads up to index 960456, inside the buffer.
        const auto frames = static_cast<int>((padded.size() - win) / hop + 1);
        std::vector<float> out(static_cast<std::size_t>(nMels) * frames);
        for (int u = 0; u < frames; ++u) {
            std::fill(frame.begin(), frame.end(), 0.0f);
            // Frame 0 covers padded samples 56 to 455, centred on index 256, where the audio
            // begins. Frame u is therefore centred on audio sample 160 * u.
            const float* start = padded.data() + u * hop + offset;
            for (int i = 0; i < win; ++i) frame[offset + i] = start[i] * window[i];
            kiss_fftr(fft, frame.data(), spectrum.data());
            for (int k = 0; k < bins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
            for (int m = 0; m < nMels; ++m) {
                float energy = 0;
                for (int k = bands[m].first; k < bands[m].second; ++k) energy += filterbank[m][k] * power[k];
                // The small constant keeps the logarithm finite: a band without energy gives about
                // -16.6 instead of minus infinity. Values are stored band by band, so frame u of
                // band m is at m * frames + u.
                out[static_cast<std::size_t>(m) * frames + u] = std::log(energy + 5.9604645e-8f);
            }
        }
        benchmark::DoNotOptimize(out.data());
        // The last iteration's output is kept for the comparison after the loop, which stays out
        // of the timing.
        reference = std::move(out);
    }
    kiss_fftr_free(fft);
    // Ours and this one agree to within the tests' tolerance.
    const auto ours = sonavox::AudioMelSpectrogram(16000, nMels).computeFlat(audio, 0).mel;
    // Sizes are compared first so that the loop can index both arrays; it stops at the first pair
    // more than 0.002 apart in log units.
    bool same = ours.size() == reference.size();
    for (std::size_t i = 0; same && i < reference.size(); ++i) same = std::abs(ours[i] - reference[i]) <= 2e-3f;
    if (!same) state.SkipWithError("the reference and ours differ");
    reportRealTime(state);
}
BENCHMARK(kissReference)->Arg(80)->Arg(128)->Unit(benchmark::kMillisecond);

void computeFlatTransposed(benchmark::State& state) {
    const MachineLoad load(state);
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel;
    std::vector<float> transposed;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio, 0);
        benchmark::DoNotOptimize(result.mel.data());
        transposed = std::move(result.mel);
    }
    // Frame u's values are column u of the mels-major layout.
    const auto melsMajor = mel.computeFlat(audio, 0).mel;
    bool same = transposed.size() == melsMajor.size();
    // Every 97th frame is checked, 62 of the 6001, with all 128 bands and exact equality. For
    // frame 97 and band 2 the indices are 97 * 128 + 2 = 12418 and 2 * 6001 + 97 = 12099.
    for (std::size_t u = 0; same && u < frames; u += 97) {
        for (std::size_t m = 0; same && m < 128; ++m) same = transposed[u * 128 + m] == melsMajor[m * frames + u];
    }
    if (!same) state.SkipWithError("the layouts differ");
    reportRealTime(state);
}
BENCHMARK(computeFlatTransposed)->Unit(benchmark::kMillisecond);

// Streaming use: one 160 ms chunk at a time, carrying the last sample.
void computeFlatInChunks(benchmark::State& state) {
    const MachineLoad load(state);
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel;
    constexpr std::size_t chunk = 2560;
    for (auto _ : state) {
        // Each iteration replays the stream from its beginning, so the carried sample starts at 0
        // again.
        float last = 0;
        // The minute divides into exactly 375 chunks of 2560 samples, so no tail is left out.
        for (std::size_t start = 0; start + chunk <= audio.size(); start += chunk) {
            const std::span<const float> slice(audio.data() + start, chunk);
            const auto result = mel.computeFlat(slice, last);
            benchmark::DoNotOptimize(result.mel.data());
            // A chunk alone gives 2560 / 160 + 1 = 17 frames, so the pass computes 375 * 17 = 6375
            // frames, more than the 6001 of the whole minute at once.
            if (result.melLength != chunk / 160 + 1) state.SkipWithError("wrong frame count");
            // Updated only after the call, since the call needs the sample before this chunk and
            // the next one needs this chunk's last.
            last = slice.back();
        }
    }
    reportRealTime(state);
}
BENCHMARK(computeFlatInChunks)->Unit(benchmark::kMillisecond);

}  // namespace
