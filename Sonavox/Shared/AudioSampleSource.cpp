/*
 * Cuts a requested range down to what the source holds and serves it as a view or a copy, so a
 * request reaching past either end yields fewer samples or none.
 */
#include "Sonavox/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>

namespace sonavox {

std::span<const float> AudioSampleSource::sampleRange(std::int64_t offset, std::int64_t count,
                                                      std::vector<float>& scratch) const {
    const auto total = sampleCount();
    const auto start = std::clamp<std::int64_t>(offset, 0, total);
    // A negative offset shortens the range instead of shifting it: offset -100 with count 300
    // gives [0, 200).
    const auto end = std::clamp<std::int64_t>(offset + std::max<std::int64_t>(count, 0), start, total);
    const auto held = samplesInMemory();
    if (static_cast<std::int64_t>(held.size()) == total && total > 0) {
        return held.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    }
    // The returned span points into scratch on this path, so scratch must outlive it and stay
    // unchanged.
    scratch.assign(static_cast<std::size_t>(end - start), 0.0f);
    copySamples(scratch, start, end - start);
    return scratch;
}

namespace detail {

void copySampleRange(std::span<const float> samples, std::span<float> destination, std::int64_t offset,
                     std::int64_t count) {
    const auto total = static_cast<std::int64_t>(samples.size());
    if (count <= 0 || total == 0) return;
    // Unlike in sampleRange, a negative offset does not shorten count here.
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= total) return;
    const auto n = std::min({total - offset, count, static_cast<std::int64_t>(destination.size())});
    std::memmove(destination.data(), samples.data() + offset, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace detail
}  // namespace sonavox
