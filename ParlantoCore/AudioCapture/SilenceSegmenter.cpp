/*
 * Walks the recording in short frames and compares each one's root mean square with the threshold.
 * Enough quiet after a loud frame, or the maximum length, closes a range, and what remains becomes
 * the last one.
 */
#include "ParlantoCore/AudioCapture/SilenceSegmenter.hpp"

#include <algorithm>
#include <cmath>

namespace parlanto::core::SilenceSegmenter {

std::vector<std::pair<std::size_t, std::size_t>> ranges(const std::vector<float>& samples, int sampleRate,
                                                        double silence, double maxDuration, float threshold) {
    std::vector<std::pair<std::size_t, std::size_t>> result;
    if (samples.empty()) return result;
    // A hundredth of a second, 160 samples at 16,000 Hz; the minimum of 1 keeps the loop advancing
    // at rates below 100.
    const auto frame = static_cast<std::size_t>(std::max(1, sampleRate / 100));
    const auto minimumSilence = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * silence));
    const auto maximumLength = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * maxDuration));

    std::size_t start = 0;
    std::size_t quiet = 0;
    bool heard = false;
    for (std::size_t at = 0; at < samples.size();) {
        const auto end = std::min(at + frame, samples.size());
        double sum = 0;
        for (std::size_t i = at; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        if (std::sqrt(sum / static_cast<double>(end - at)) < threshold) {
            quiet += end - at;
        } else {
            heard = true;
            quiet = 0;
        }
        at = end;
        // Without `heard`, leading silence would be cut off by itself. The silence that triggers a
        // cut stays in the range it ends.
        if ((heard && quiet >= minimumSilence) || at - start >= maximumLength) {
            result.emplace_back(start, at);
            start = at;
            heard = false;
            quiet = 0;
        }
    }
    if (start < samples.size()) result.emplace_back(start, samples.size());
    return result;
}

}  // namespace parlanto::core::SilenceSegmenter
