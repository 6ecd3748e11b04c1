#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Sonavox/Diarizer/Clustering/AssignmentConfig.hpp"
#include "Sonavox/Diarizer/Clustering/RawEmbedding.hpp"
#include "Sonavox/Diarizer/Clustering/Speaker.hpp"
#include "platform/Concurrency/DateClock.hpp"
#include "platform/Foundation/UUID.hpp"

namespace sonavox {

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;  // 1 - distance
    std::string reason;

    bool operator==(const AssignmentDecision&) const = default;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;  // "Speaker " and the id when none was given
    float duration;
    std::vector<float> embedding;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

// Stateless operations on speaker embeddings and records, offered as building blocks; the speaker
// manager uses the cosine distance. Nothing throws: failures come back as nothing, a failure case
// or +infinity, logged through the "SpeakerUtilities" logger.
namespace SpeakerUtilities {

// 1 - cosine similarity, in [0, 2]; +infinity for vectors of different or no length, or a vector
// without energy.
float cosineDistance(std::span<const float> a, std::span<const float> b);
// Not empty, Euclidean length above `minMagnitude`, every value finite.
bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance;
};
// The first candidate at the least finite distance.
ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config,
                                              const platform::concurrency::DateClock& clock =
                                                  platform::concurrency::DateClock::system());
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config,
                                     const platform::concurrency::DateClock& clock =
                                         platform::concurrency::DateClock::system());
// alpha x current + (1 - alpha) x new, both at unit length, the result at unit length.
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> new_,
                                                  float alpha);

struct HistoryAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;  // the history now holds at least three entries
};
// Appends at unit length, dropping the first entry when the history holds `maxCapacity` or more.
std::optional<HistoryAddition> addRawEmbedding(std::vector<RawEmbedding> history,
                                               const platform::foundation::UUID& segmentId,
                                               std::span<const float> embedding,
                                               std::chrono::system_clock::time_point timestamp,
                                               std::int64_t maxCapacity);

struct HistoryRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};
HistoryRemoval removeRawEmbedding(std::vector<RawEmbedding> history, const platform::foundation::UUID& segmentId);

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, std::span<const float> segmentEmbedding, float segmentDuration,
    const platform::foundation::UUID& segmentId, float alpha, float minSegmentDuration,
    const platform::concurrency::DateClock& clock = platform::concurrency::DateClock::system());

struct MergedSpeakers {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};
// Both histories, the `maxCapacity` newest (newest first, stably) when together they hold more.
MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             std::int64_t maxCapacity);
// The unit-length mean of the embeddings as long as the first.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace SpeakerUtilities
}  // namespace sonavox
