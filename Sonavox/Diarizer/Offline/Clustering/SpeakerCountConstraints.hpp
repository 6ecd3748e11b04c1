#pragma once

#include <cstdint>
#include <optional>

namespace sonavox {

// The speaker-count range of one offline clustering run, feasible for its embeddings.
struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // present only when the range is one value
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // An exact count wins over the range; every bound is capped by the embedding count and held
    // at 1 or more; a minimum above the maximum is lowered to it with a warning.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace sonavox
