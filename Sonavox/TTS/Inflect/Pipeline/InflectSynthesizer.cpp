/*
 * Renders one chunk of symbol ids into audio with two CoreML models. The encoder predicts a mean,
 * a log deviation and a log duration per token; the durations stretch the tokens over frames, and
 * seeded noise around the means fills the latent. The synthesizer model for the smallest fitting
 * bucket turns that into samples, which are cut to the predicted length, faded and clamped. The
 * noise state is local to a call, so one seed gives the same noise each time.
 */
#include "Sonavox/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace c = InflectConstants;

constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;

// SplitMix64 without the final mix, uniform values in (0, 1] from the top 24 bits, Gaussian pairs
// by Box-Muller in single precision.
class NoiseGenerator {
public:
    // Seed 0 is replaced by the constant, so these two seeds give the same noise.
    explicit NoiseGenerator(std::uint64_t seed) : state_(seed == 0 ? golden : seed) {}

    // The next pair's (cosine, sine) values.
    std::pair<float, float> nextPair() {
        // Two separate statements fix the order of the draws, which the sequence for a seed
        // depends on.
        const float u1 = nextUniform();
        const float u2 = nextUniform();
        const float radius = std::sqrt(-2.0F * std::log(u1));
        const float theta = 6.283185F * u2;
        return {radius * std::cos(theta), radius * std::sin(theta)};
    }

private:
    float nextUniform() {
        state_ += golden;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        // The shift leaves 0 to 16777215; adding 1 and dividing by 2^24 gives values above 0 and
        // up to 1. Zero would make the logarithm in nextPair() infinite.
        return static_cast<float>((z >> 40) + 1) / 16777216.0F;
    }

    std::uint64_t state_;
};

std::shared_ptr<platform::coreml::MLFeatureProvider> predict(const platform::coreml::MLModel& model,
                                                             std::map<std::string, MLFeatureValue> inputs) {
    try {
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::concurrency::CancellationError&) {
        // Cancellation keeps its own type so that callers can tell it from a failed prediction.
        throw;
    } catch (const std::exception& error) {
        throw InflectError::predictionFailed(error.what());
    }
}

// The output's values in logical order, at least `minimum` of them.
std::vector<float> floats(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                          std::size_t minimum) {
    const auto array = outputs.multiArray(name);
    if (!array) throw InflectError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() == MLMultiArrayDataType::int32) {
        throw InflectError::predictionFailed("unsupported dtype for '" + name + "'");
    }
    // Callers index the result without further checks, so a short output has to be refused here.
    if (static_cast<std::size_t>(array->count()) < minimum) {
        throw InflectError::predictionFailed("output '" + name + "' holds " + std::to_string(array->count()) +
                                             " values, expected at least " + std::to_string(minimum));
    }
    return array->floats();
}

// The shape's product must equal the number of values, since the copy is sized by the values
// alone.
std::shared_ptr<MLMultiArray> float32(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

// Frame counts per token, computed in double and checked before any conversion.
std::vector<std::int64_t> frameCounts(const std::vector<float>& logw, std::size_t tokens, float speed) {
    if (speed == 0.0F || !std::isfinite(speed)) {
        throw InflectError::inputProcessingFailed("speed " + platform::foundation::description(speed) +
                                                  " is not a finite, non-zero number");
    }
    const double lengthScale = 1.0 / static_cast<double>(speed);
    constexpr double largest = 9007199254740992.0;  // 2^53: beyond it counts are no longer exact
    std::vector<std::int64_t> counts(tokens);
    for (std::size_t j = 0; j < tokens; ++j) {
        // A log duration of 1.0 gives e = 2.718, so 3 frames at speed 1 and, from 1.359, 2 frames
        // at speed 2. A negative speed gives 0 for every token, which synthesize() then rejects as
        // zero duration.
        const double frames = std::ceil(lengthScale * std::exp(static_cast<double>(logw[j])));
        // Checked before the cast, because converting a NaN or an out-of-range double to an
        // integer is undefined.
        if (!std::isfinite(frames) || frames > largest) {
            throw InflectError::inputProcessingFailed("duration of token " + std::to_string(j) + " out of range");
        }
        counts[j] = frames < 0 ? 0 : static_cast<std::int64_t>(frames);
    }
    return counts;
}

void fadeEdgesAndClamp(std::vector<float>& samples) {
    const std::size_t m = samples.size();
    if (m >= 2) {
        const auto fade = static_cast<std::size_t>(c::edgeFadeMs * static_cast<double>(c::sampleRate) / 1000.0);
        // 5 ms at 24 kHz is 120 samples, used from 240 samples upwards; 100 samples get two fades
        // of 50, so the fades never overlap.
        const std::size_t length = m >= 2 * fade ? fade : m / 2;
        for (std::size_t i = 0; i < length; ++i) {
            const float gain = static_cast<float>(i) / static_cast<float>(length);
            samples[i] *= gain;
            samples[m - 1 - i] *= gain;
        }
    }
    for (float& sample : samples) sample = std::clamp(sample, -1.0F, 1.0F);
}

}  // namespace

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<float> InflectSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed) const {
    const std::size_t n = tokens.size();
    const auto width = static_cast<std::size_t>(c::encoderTokens);
    // Has to precede the copy below, as the id array holds exactly 512 values.
    if (n < 1 || n > width) {
        throw InflectError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(c::encoderTokens) + ")");
    }
    auto ids = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, c::encoderTokens}, MLMultiArrayDataType::int32);
    std::memcpy(ids->dataPointer(), tokens.data(), n * sizeof(std::int32_t));
    std::vector<float> mask(width, 0.0F);
    std::fill_n(mask.begin(), n, 1.0F);

    const auto channels = static_cast<std::size_t>(c::interChannels(variant_));
    const auto encoder = store_->encoder();
    const auto encoded = predict(*encoder, {{"tokens", MLFeatureValue(ids)}, {"x_mask", float32(mask, {1, 1, c::encoderTokens})}});
    // Values lie channel by channel, 512 tokens each: channel 1, token 3 is at 515.
    const auto mean = floats(*encoded, "m_p", channels * width);
    const auto logStd = floats(*encoded, "logs_p", channels * width);
    const auto logw = floats(*encoded, "logw", n);

    const auto counts = frameCounts(logw, n, speed);
    std::int64_t total = 0;
    for (const std::int64_t count : counts) {
        total = count > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                          : total + count;
    }
    if (total < 1) throw InflectError::inputProcessingFailed("predicted zero total duration");
    // Checked before the store is asked, so an overlong chunk loads no synthesizer.
    if (total > c::maxFrames) throw InflectError::durationOverflow(total, c::maxFrames);

    const auto [synthesizer, bucket] = store_->synthesizer(total);
    const auto frames = static_cast<std::size_t>(bucket);
    std::vector<float> latent(channels * frames, 0.0F);
    std::vector<float> frameMask(frames, 0.0F);
    // With 700 predicted frames and bucket 768, the first 700 entries are 1 and the other 68 stay
    // 0, as does the latent there.
    std::fill_n(frameMask.begin(), total, 1.0F);
    NoiseGenerator noise(noiseSeed);
    std::size_t t = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // t runs on across tokens: counts 2 and 3 put token 0 on frames 0-1 and token 1 on frames
        // 2-4. The counts add up to the total, so t stays within the bucket.
        for (std::int64_t k = 0; k < counts[j]; ++k, ++t) {
            // One Gaussian pair serves two neighbouring channels, so the channel count must be
            // even; 192 and 128 both are. Swapping the frame and channel loops would change the
            // audio for a given seed.
            for (std::size_t ch = 0; ch < channels; ch += 2) {
                const auto [first, second] = noise.nextPair();
                latent[ch * frames + t] =
                    mean[ch * width + j] + noiseScale * first * std::exp(logStd[ch * width + j]);
                latent[(ch + 1) * frames + t] =
                    mean[(ch + 1) * width + j] + noiseScale * second * std::exp(logStd[(ch + 1) * width + j]);
            }
        }
    }
    const auto rendered = predict(*synthesizer, {{"z_p", float32(latent, {1, static_cast<std::int64_t>(channels), bucket})},
                                                 {"y_mask", float32(frameMask, {1, 1, bucket})}});
    auto samples = floats(*rendered, "audio", 0);
    // Drops the audio of the bucket's padding: 700 frames keep 179200 samples. A shorter output is
    // left as it is.
    const auto kept = static_cast<std::size_t>(total * c::hopLength);
    if (samples.size() > kept) samples.resize(kept);
    // Runs after the cut, so the closing fade falls on the end that is heard.
    fadeEdgesAndClamp(samples);
    return samples;
}

}  // namespace sonavox
