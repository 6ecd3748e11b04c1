// The StyleTTS2 engine's CPU work between its stage models. Two figures, each as a share of the
// audio it serves: the reference mel of 10 s of 24 kHz audio, and the glue of one 256-token chunk
// (1000 frames, 512 text-encoder and 640 decoder channels: durations, alignment, both expansions,
// the transpose and both shifts). Goal on one core: each under 1 % (100 ms and 125 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "Sonavox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace {

using namespace sonavox;
namespace c = StyleTTS2Constants;

// The extractor and the test tone are built before the loop, so only compute() is timed.
void referenceMelOfTenSeconds(benchmark::State& state) {
    MachineLoad load(state);
    StyleTTS2MelExtractor extractor(c::melNFFT, c::melWinLength, c::melHopLength, c::melNMels, c::melFilterSampleRate,
                                    c::melLogMean, c::melLogStd, c::melLogEpsilon);
    // Ten seconds are 240,000 samples. At a hop of 300 samples that is 800 steps and one more
    // frame, the 801 checked below.
    std::vector<float> audio(10 * c::sampleRate);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3F * std::sin(2 * std::numbers::pi_v<float> * 220.0F * static_cast<float>(i) / 24000.0F);
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto mel = extractor.compute(audio);
        // The time is added before the result is checked, so the check does not count towards the
        // share.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (mel.frames != 801 || mel.mel.size() != static_cast<std::size_t>(c::melNMels * 801)) {
            state.SkipWithError("wrong mel frame count");
            break;
        }
    }
    // Mean seconds per pass over the 10 s of audio, as a percentage: a pass of 50 ms gives 0.5.
    state.counters["share_of_audio_pct"] = 100.0 * seconds / static_cast<double>(state.iterations()) / 10.0;
}

void glueOfOneChunk(benchmark::State& state) {
    MachineLoad load(state);
    constexpr std::int64_t tokens = 256;
    constexpr std::int64_t bins = 50;
    constexpr std::int64_t textChannels = 512;
    constexpr std::int64_t decoderChannels = 640;
    // Sigmoid sums of 3 or 4 (sigmoid(0) is exactly one half): 1000 frames.
    platform::coreml::MLMultiArray logits({1, tokens, bins}, platform::coreml::MLMultiArrayDataType::float32);
    // The first 24 tokens have six zero logits and sum to 3; the other 232 have eight and sum to
    // 4. That makes 24 * 3 + 232 * 4 = 72 + 928 = 1000 frames. The remaining bins at -100 add
    // practically nothing to a sum.
    for (std::int64_t i = 0; i < tokens; ++i) {
        const std::int64_t halves = i < 24 ? 6 : 8;
        for (std::int64_t j = 0; j < bins; ++j) logits.set({0, i, j}, j < halves ? 0.0 : -100.0);
    }
    // Flat arrays with one value per channel and token; their sizes must match the channel and
    // token counts passed to matmulAligned.
    std::vector<float> textFeatures(textChannels * tokens, 0.5F);
    std::vector<float> decoderFeatures(decoderChannels * tokens, 0.25F);
    std::int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The steps depend on each other: the durations shape the alignment matrix, its
        // totalFrames sizes both expansions, and the expanded features feed the transpose and the
        // shifts.
        const auto durations = StyleTTS2GlueOps::roundDurations(logits);
        const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
        frames = alignment.totalFrames;
        // Each expansion takes its channels from 256 tokens to 1000 frames through the same
        // matrix.
        const auto en = StyleTTS2GlueOps::matmulAligned(textFeatures, textChannels, tokens, alignment.matrix, frames);
        const auto asr = StyleTTS2GlueOps::matmulAligned(decoderFeatures, decoderChannels, tokens, alignment.matrix, frames);
        // Nothing reads these three results, so DoNotOptimize keeps the compiler from dropping the
        // work.
        benchmark::DoNotOptimize(StyleTTS2GlueOps::transposeLast2D(en, textChannels, frames));
        benchmark::DoNotOptimize(StyleTTS2GlueOps::hifiganShift(en, textChannels, frames));
        benchmark::DoNotOptimize(StyleTTS2GlueOps::hifiganShift(asr, decoderChannels, frames));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (frames != 1000) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    state.counters["frames"] = static_cast<double>(frames);
    // The audio that the frames stand for, hopSamples samples each: at 300 samples and 24 kHz,
    // 1000 frames last 12.5 s.
    const double audioSeconds = static_cast<double>(frames * c::hopSamples) / c::sampleRate;
    state.counters["share_of_audio_pct"] = 100.0 * seconds / static_cast<double>(state.iterations()) / audioSeconds;
}

}  // namespace

BENCHMARK(referenceMelOfTenSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(glueOfOneChunk)->Unit(benchmark::kMillisecond);
