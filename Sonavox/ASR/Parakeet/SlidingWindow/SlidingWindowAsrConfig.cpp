/*
 * Turns window lengths in seconds into sample counts at 16 kHz and refuses lengths the recogniser
 * cannot take. The factories and both forms of applying build values without checking them, and
 * the sample getters saturate rather than fail, so an unusable configuration can exist until
 * validate is called. The getters and validate test the same product of seconds and rate, so they
 * agree on which lengths fit a 64-bit count.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

constexpr double sampleRate = 16000;
// 2^63 as a double: products at or above it do not fit a 64-bit count.
constexpr double countLimit = 9223372036854775808.0;

// False for NaN, infinity and products outside the 64-bit range. A negative length still passes,
// so validate checks signs separately.
bool countable(double seconds) {
    const double product = seconds * sampleRate;
    return std::isfinite(product) && product < countLimit && product > -countLimit;
}

// The range is tested before the cast because converting an out-of-range double to an integer is
// undefined. 0.00005 s gives 0.8 and so 0 samples; NaN gives 0 as well.
std::int64_t samples(double seconds) {
    const double product = seconds * sampleRate;
    if (std::isnan(product)) return 0;
    if (product >= countLimit) return std::numeric_limits<std::int64_t>::max();
    if (product <= -countLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(product);
}

// std::min(NaN, 1.0) would return NaN, hence the separate test. A chunk of 11 s gives min(5.5,
// 1.0) = 1 s, one of 1.5 s gives 0.75 s.
double hypothesisFor(double chunkDuration) {
    const double half = chunkDuration * 0.5;
    return std::isnan(half) ? 1.0 : std::min(half, 1.0);
}

}  // namespace

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::default_() {
    static const SlidingWindowAsrConfig config{};
    return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig config{11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt};
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::make(double confirmationThreshold, double chunkDuration) {
    return {chunkDuration, hypothesisFor(chunkDuration), 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt,
            std::nullopt};
}

// Takes its two doubles in the opposite order to make, so the compiler would not notice a swap.
SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return make(confirmationThreshold, chunkDuration);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const {
    auto copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> language) const {
    auto copy = *this;
    copy.language = language;
    return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const { return samples(chunkSeconds); }
std::int64_t SlidingWindowAsrConfig::leftContextSamples() const { return samples(leftContextSeconds); }
std::int64_t SlidingWindowAsrConfig::rightContextSamples() const { return samples(rightContextSeconds); }

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    std::int64_t sum = 0;
    for (const std::int64_t part : {leftContextSamples(), chunkSamples(), rightContextSamples()}) {
        // On overflow sum holds a wrapped value, so the limit is picked by the sign of the part
        // being added. The defaults give 32000 + 176000 + 32000 = 240000, exactly
        // maxWindowSamples.
        if (__builtin_add_overflow(sum, part, &sum))
            return part > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    return ASRConfig(16000, tdtConfig.value_or(TdtConfig::default_()), 1024, 4, true, 480000, std::nullopt, false,
                     true, 1.5);
}

void SlidingWindowAsrConfig::validate() const {
    const std::pair<const char*, double> lengths[] = {{"chunkSeconds", chunkSeconds},
                                                      {"leftContextSeconds", leftContextSeconds},
                                                      {"rightContextSeconds", rightContextSeconds}};
    for (const auto& [field, seconds] : lengths) {
        if (!countable(seconds))
            throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " = " +
                                                              platform::foundation::description(seconds) +
                                                              "s is not a finite number of samples");
    }
    // Without this a negative context could offset an overlong chunk: -10 + 23 + 2 s would pass
    // the 15 s limit below.
    for (const auto& [field, seconds] : {lengths[1], lengths[2]}) {
        if (seconds < 0)
            throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " = " +
                                                              platform::foundation::description(seconds) +
                                                              "s must not be negative");
    }
    if (chunkSamples() < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " +
                                                          platform::foundation::description(chunkSeconds) +
                                                          "s gives no sample at 16 kHz; a chunk needs at least one");
    // Lengths that each fit a count can still overflow when added; windowSamples then saturates
    // and is refused here too.
    if (windowSamples() > maxWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            platform::foundation::description(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
            std::to_string(windowSamples()) + " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

}  // namespace sonavox
