#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "Sonavox/Shared/TokenLanguageFilter.hpp"

namespace sonavox {

// The window geometry, confirmation rule and decoder settings of sliding-window streaming. Lengths
// are seconds at 16 kHz; each becomes a sample count truncated toward zero on its own.
struct SlidingWindowAsrConfig {
    // The longest window the recognition model takes: 15 s at 16 kHz.
    static constexpr std::int64_t maxWindowSamples = 240000;

    // The audio each window newly decodes, and the step from one window to the next.
    double chunkSeconds = 11.0;
    // Carried for callers; the manager does not read it.
    double hypothesisChunkSeconds = 2.0;
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    // Audio received in total before any window's text may be confirmed.
    double minContextForConfirmation = 10.0;
    // The lowest window confidence at which its text is confirmed.
    double confirmationThreshold = 0.85;
    // None: the default decoder settings.
    std::optional<TdtConfig> tdtConfig;
    // None: no language hint.
    std::optional<Language> language;

    static const SlidingWindowAsrConfig& default_();
    static const SlidingWindowAsrConfig& streaming();
    // The hypothesis chunk is the smaller of half the chunk and 1 s (a NaN chunk gives 1 s).
    static SlidingWindowAsrConfig make(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(TdtConfig config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> language) const;

    // Sample counts. Lengths that `validate` refuses (not finite, too long to count) saturate here
    // instead of overflowing.
    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;
    std::int64_t windowSamples() const;
    // The recogniser's settings for this stream.
    ASRConfig asrConfig() const;

    // `SlidingWindowAsrError::invalidConfiguration`, naming the field, for a length that is not a
    // finite count of samples, a negative context, a chunk under one sample, or a window above
    // `maxWindowSamples`.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace sonavox
