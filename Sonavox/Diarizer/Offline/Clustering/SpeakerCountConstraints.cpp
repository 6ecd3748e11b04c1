/*
 * Turns the optional speaker-count settings into one closed range that a run with n embeddings can
 * meet, and logs the result; since the bounds are capped before they are compared, a conflict is
 * judged on feasible values.
 */
#include "Sonavox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("SpeakerCountConstraints");
    return instance;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    const std::int64_t n = numEmbeddings;
    std::int64_t maximum = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : n;
    // The cap runs before the floor, so n = 0 still gives 1. With n = 5, minSpeakers = 8 and
    // maxSpeakers = 3, the maximum is 3, while the minimum first becomes 5 and is then lowered to
    // 3.
    maximum = std::max<std::int64_t>(std::min(maximum, n), 1);
    std::int64_t minimum = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    minimum = std::max<std::int64_t>(std::min(minimum, n), 1);
    if (minimum > maximum) {
        logger().warning("minSpeakers (" + std::to_string(minimum) + ") > maxSpeakers (" + std::to_string(maximum) +
                         "); clamping minSpeakers to " + std::to_string(maximum));
        minimum = maximum;
    }
    SpeakerCountConstraints constraints;
    constraints.minSpeakers = minimum;
    constraints.maxSpeakers = maximum;
    // Also set when a range collapses to one value, not just for a requested exact count.
    if (minimum == maximum) constraints.numSpeakers = minimum;
    logger().debug("Resolved constraints: numSpeakers=" +
                   (constraints.numSpeakers ? std::to_string(*constraints.numSpeakers) : std::string("nil")) +
                   ", min=" + std::to_string(minimum) + ", max=" + std::to_string(maximum));
    return constraints;
}

}  // namespace sonavox
