/*
 * Runs recursive filters over a sample buffer, overwriting each sample with its filtered value.
 * `applyTtsPostProcessing` chains them, so each stage works on the output of the one before.
 * Filter state lives in local variables and starts afresh on every call, so a signal passed in
 * separate chunks is not filtered as one continuous signal.
 */
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

// The arithmetic follows the filters' defining order exactly; this file is built without
// contraction into fused multiply-add, so every platform gives the same bits.
namespace sonavox::AudioPostProcessor {
namespace {

// 6.283185 in single precision: one unit in the last place below the float nearest to 2π.
constexpr float twoPi = 6.283185F;
// twoPi · 6000 in single precision.
constexpr float deEssAngularNumerator = 37699.109375F;

// Computes second-order coefficients, all divided by `a0`, then runs them with two delay values.
// `w0` is the cutoff in radians per sample. Since `a` is the square root of the shelf's gain, -6
// dB gives about 0.708 here and about half the amplitude at the top.
void highShelf(std::span<float> samples, float w0, float reductionDb) {
    if (samples.size() < 3) return;
    const float a = std::pow(10.0F, reductionDb / 40.0F);
    const float cosine = std::cos(w0);
    const float alpha = std::sin(w0) / 1.414F;
    const float k = 2.0F * std::sqrt(a) * alpha;
    const float a0 = (a + 1.0F) - (a - 1.0F) * cosine + k;
    const float b0 = a * ((a + 1.0F) + (a - 1.0F) * cosine + k) / a0;
    const float b1 = -2.0F * a * ((a - 1.0F) + (a + 1.0F) * cosine) / a0;
    const float b2 = a * ((a + 1.0F) + (a - 1.0F) * cosine - k) / a0;
    const float a1 = 2.0F * ((a - 1.0F) - (a + 1.0F) * cosine) / a0;
    const float a2 = ((a + 1.0F) - (a - 1.0F) * cosine - k) / a0;
    float s1 = 0;
    float s2 = 0;
    for (auto& sample : samples) {
        const float x = sample;
        const float y = s1 + b0 * x;
        sample = y;
        s1 = s2 + (b1 * x - a1 * y);
        s2 = b2 * x - a2 * y;
    }
}

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0F);
    // Zero and positive amounts skip the shelf entirely.
    if (deEssAmount < 0) highShelf(samples, deEssAngularNumerator / sampleRate, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0F);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0F / (twoPi * cutoffHz);
    const float dt = 1.0F / sampleRate;
    // Near 1 for a low cutoff: 80 Hz at 24000 samples per second gives about 0.98.
    const float alpha = rc / (dt + rc);
    float y = 0;
    float previous = samples[0];
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const float x = samples[index];
        y = alpha * ((y + x) - previous);
        samples[index] = y;
        // Keeps the unfiltered input, because the buffer already holds the output at this
        // position.
        previous = x;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    highShelf(samples, twoPi * cutoffHz / sampleRate, reductionDb);
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0F / (twoPi * cutoffHz);
    const float dt = 1.0F / sampleRate;
    const float beta = dt / (dt + rc);
    // Starting from the first sample avoids a ramp up from zero.
    float y = samples[0];
    for (std::size_t index = 1; index < samples.size(); ++index) {
        y = (1.0F - beta) * y + beta * samples[index];
        samples[index] = y;
    }
}

}  // namespace sonavox::AudioPostProcessor
