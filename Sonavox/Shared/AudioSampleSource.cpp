#include "Sonavox/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>

namespace sonavox::detail {

void copySampleRange(std::span<const float> samples, std::span<float> destination, std::int64_t offset,
                     std::int64_t count) {
    const auto total = static_cast<std::int64_t>(samples.size());
    if (count <= 0 || total == 0) return;
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= total) return;
    const auto n = std::min({total - offset, count, static_cast<std::int64_t>(destination.size())});
    std::memmove(destination.data(), samples.data() + offset, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace sonavox::detail
