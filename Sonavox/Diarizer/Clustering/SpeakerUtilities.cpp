/*
 * Compares, checks, blends and averages speaker embeddings, and builds speaker records and
 * histories from them. Apart from a shared logger no state is kept: changed histories and
 * embeddings come back as new values, which the caller must store for the change to count.
 * Creating a speaker chains the smaller steps as validate, normalise, build; updating one with a
 * segment validates, normalises, extends the history and blends the main embedding. Many checks
 * are negated comparisons, which a NaN fails.
 */
#include "Sonavox/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox::SpeakerUtilities {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float minimumMagnitude = 0.1f;
// The cap for updateSpeakerWithSegment; addRawEmbedding and mergeSpeakers take theirs from the
// caller.
constexpr std::int64_t historyCapacity = 50;

const AppLogger& logger() {
    // Built on first use, so a call made during static initialisation finds it ready.
    static const AppLogger shared("SpeakerUtilities");
    return shared;
}

float energy(std::span<const float> values) { return platform::accelerate::dotProduct(values, values); }

float dot(std::span<const float> a, std::span<const float> b) { return platform::accelerate::dotProduct(a, b); }

}  // namespace

// For (3, 4) and (4, 3) the product is 24 and both energies are 25, so the similarity is 24 / (5 x
// 5) = 0.96 and the distance 0.04.
float cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const float product = dot(a, b);
    const float energyA = energy(a), energyB = energy(b);
    if (!(energyA > 0 && energyB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    float similarity = 0;
    // Squared lengths within 0.001 of 1 count as unit length, so the product serves as the
    // similarity without roots or a division.
    if (std::abs(energyA - 1) <= 0.001f && std::abs(energyB - 1) <= 0.001f) {
        similarity = product;
    } else {
        // Separate roots keep the divisor in range: two energies of 1e30 would overflow a float if
        // multiplied, while their roots give 1e15 x 1e15 = 1e30.
        const float normA = std::sqrt(energyA), normB = std::sqrt(energyB);
        if (!(normA > 0 && normB > 0)) {
            logger().warning("Zero magnitude after normalization guard");
            return infinity;
        }
        similarity = product / (normA * normB);
    }
    // Rounding can carry the similarity slightly past -1 or 1, so both ends are clamped.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

bool validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(energy(embedding));
    // A NaN value makes the length NaN and is refused here; an infinite one passes this test and
    // is caught by the check below.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + platform::foundation::description(magnitude));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// The first rule that fits decides. Below 0.2 the segment is assigned whatever its length, and
// duration settles just the update. With limits of 0.6 for assignment and 0.4 for update, a long
// enough segment at 0.5 is assigned without an update. When distance and duration both fail,
// distance is the reason given.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    }
    if (distance >= config.maxDistanceForAssignment) return {false, false, confidence, "Distance too far"};
    return {false, false, confidence, "Duration too short"};
}

ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates) {
    ClosestSpeaker closest{std::nullopt, infinity};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // The strict comparison leaves a tie with the earlier candidate and passes over those at
        // +infinity, so the result holds no speaker if none is comparable.
        if (distance < closest.distance) closest = {candidate, distance};
    }
    return closest;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config,
                                              const platform::concurrency::DateClock& clock) {
    using platform::foundation::description;
    // Tested before the embedding, so input failing both reports the duration.
    if (!(duration >= config.minSpeakerDuration)) {
        return SpeakerCreationFailure{"Duration " + description(duration) + " < minimum " +
                                      description(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    }
    const auto createdAt = clock.now();
    const auto updatedAt = clock.now();
    return SpeakerCreationParams{id, name ? *name : "Speaker " + id, duration, VDSPOperations::l2Normalize(embedding),
                                 createdAt, updatedAt};
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config,
                                     const platform::concurrency::DateClock& clock) {
    const auto result = validateSpeakerCreation(id, name, duration, embedding, config, clock);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    // The failure case has returned and the variant has just one other alternative, so this get
    // can't throw.
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false,
                   clock);
}

std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> new_,
                                                  float alpha) {
    // Equal lengths are required because the blend below reads both vectors by one index.
    if (current.empty() || new_.size() != current.size() || !validateEmbedding(new_, minimumMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Normalising first lets alpha alone set the weights, whatever the original lengths. With
    // alpha 0.9, (1, 0) and (0, 1) blend to (0.9, 0.1), of length about 0.906, which is rescaled
    // to about (0.994, 0.110).
    const auto old = VDSPOperations::l2Normalize(current);
    const auto fresh = VDSPOperations::l2Normalize(new_);
    std::vector<float> blended(old.size());
    for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = alpha * old[i] + (1 - alpha) * fresh[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<HistoryAddition> addRawEmbedding(std::vector<RawEmbedding> history,
                                               const platform::foundation::UUID& segmentId,
                                               std::span<const float> embedding,
                                               std::chrono::system_clock::time_point timestamp,
                                               std::int64_t maxCapacity) {
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    // At most one entry goes, so a history over the capacity doesn't shrink to it: 60 entries with
    // a capacity of 50 stay at 60 after the append.
    if (!history.empty() && static_cast<std::int64_t>(history.size()) >= maxCapacity) history.erase(history.begin());
    // Read before the append, so more than one entry here means three or more afterwards.
    const bool shouldRecalculate = history.size() > 1;
    history.push_back(RawEmbedding(segmentId, embedding, timestamp));
    return HistoryAddition{std::move(history), shouldRecalculate};
}

HistoryRemoval removeRawEmbedding(std::vector<RawEmbedding> history, const platform::foundation::UUID& segmentId) {
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == history.end()) return {std::move(history), std::nullopt, false};
    // Copied out before the erase, which invalidates the iterator.
    RawEmbedding removed = *found;
    history.erase(found);
    const bool shouldRecalculate = !history.empty();
    return {std::move(history), std::move(removed), shouldRecalculate};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, std::span<const float> segmentEmbedding, float segmentDuration,
    const platform::foundation::UUID& segmentId, float alpha, float minSegmentDuration,
    const platform::concurrency::DateClock& clock) {
    if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, minimumMagnitude)) return std::nullopt;
    const auto normalised = VDSPOperations::l2Normalize(segmentEmbedding);
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalised, clock.now(), historyCapacity);
    if (!added) return std::nullopt;
    // The main embedding is optional within the result: if its length differs from the segment's,
    // updateEmbedding returns nothing while the history and duration still take in the segment.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalised, alpha), std::move(added->updated),
                               currentDuration + segmentDuration, added->shouldRecalculate};
}

MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             std::int64_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    // A negative capacity counts as 0, which empties the history and leaves no new main embedding.
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 0));
    // Within the capacity, the first speaker's entries simply precede the second's; sorting
    // happens just when some must be cut.
    if (merged.size() > capacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.resize(capacity);
    }
    std::vector<std::vector<float>> embeddings;
    // Averaged after the cut, so dropped entries don't affect the main embedding, though their
    // time stays in the summed duration.
    for (const auto& entry : merged) embeddings.push_back(entry.embedding);
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    // The first embedding sets the width and matches itself, so count is at least 1 at the
    // division. (1, 0) and (0, 1) average to (0.5, 0.5), then about (0.707, 0.707) at unit length;
    // a three-value embedding after them would be skipped and not counted.
    const std::size_t width = embeddings.front().size();
    std::vector<float> sum(width, 0.0f);
    float count = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != width) continue;
        for (std::size_t i = 0; i < width; ++i) sum[i] += embedding[i];
        count += 1;
    }
    for (float& value : sum) value /= count;
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace sonavox::SpeakerUtilities
