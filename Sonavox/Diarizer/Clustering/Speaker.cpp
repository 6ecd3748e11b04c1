/*
 * Maintains one speaker's voice profile and its JSON form. New embeddings enter a bounded history,
 * and each change to that history recomputes the main embedding as its normalised mean;
 * `updateMainEmbedding` then blends the new embedding in once more. Merging joins two histories
 * and recomputes in the same way. Decoding bypasses all of this and restores the fields as they
 * were stored.
 */
#include "Sonavox/Diarizer/Clustering/Speaker.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Clustering/SendableSpeaker.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerJSON.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// Energy is the sum of squares, so this limit corresponds to a vector length of 0.1.
constexpr float minimumEnergy = 0.01f;

float energy(std::span<const float> values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return sum;
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 std::span<const float> currentEmbedding, float duration, std::optional<Date> createdAt,
                 std::optional<Date> updatedAt, bool isPermanent, const Clock& clock)
    : duration(duration), isPermanent(isPermanent) {
    // Read once, so that both dates are identical when neither is given.
    const Date now = clock.now();
    this->id = id ? *id : platform::foundation::UUID().uuidString();
    // The id must be set before this line, since the name falls back to it.
    this->name = name ? *name : this->id;
    this->currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::updateMainEmbedding(float duration, std::span<const float> embedding,
                                  platform::foundation::UUID segmentId, float alpha, const Clock& clock) {
    // Written as a negated comparison so that a NaN energy is turned away too.
    if (!(energy(embedding) > minimumEnergy)) return;
    const auto normalised = VDSPOperations::l2Normalize(embedding);
    // This already sets the main embedding to the mean of the history, so the blend below starts
    // from that mean. With one entry (1, 0), new (0, 1) and alpha 0.9, the mean is (0.707, 0.707),
    // the blend (0.636, 0.736), and the stored result about (0.654, 0.757).
    addRawEmbedding(RawEmbedding(segmentId, normalised, clock.now()), clock);
    if (currentEmbedding.size() == normalised.size()) {
        std::vector<float> blended(normalised.size());
        for (std::size_t i = 0; i < blended.size(); ++i) {
            blended[i] = currentEmbedding[i] * alpha + (1 - alpha) * normalised[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    updatedAt = clock.now();
    updateCount += 1;
}

void Speaker::addRawEmbedding(const RawEmbedding& embedding, const Clock& clock) {
    if (!(energy(embedding.embedding) > minimumEnergy)) return;
    // Drops one entry at most, so a longer history that was decoded or assigned stays at its
    // length instead of shrinking to the limit.
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(embedding);
    recalculateMainEmbedding(clock);
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::foundation::UUID& segmentId,
                                                        const Clock& clock) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Copied before the erase, which invalidates `found`.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding(clock);
    return removed;
}

void Speaker::recalculateMainEmbedding(const Clock& clock) {
    // With no history there is no mean to take, so the main embedding and `updatedAt` stay as they
    // are. Removing the last entry therefore keeps the former voice.
    if (rawEmbeddings.empty() || rawEmbeddings.front().embedding.empty()) return;
    const std::size_t width = rawEmbeddings.front().embedding.size();
    std::vector<float> sum(width, 0.0f);
    float count = 0;
    for (const auto& entry : rawEmbeddings) {
        // The first entry sets the width and entries of another length are left out. The first
        // entry matches itself, so `count` is at least 1 at the division.
        if (entry.embedding.size() != width) continue;
        for (std::size_t i = 0; i < width; ++i) sum[i] += entry.embedding[i];
        count += 1;
    }
    for (float& value : sum) value /= count;
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = clock.now();
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName, const Clock& clock) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > maxRawEmbeddings) {
        // Sorted only when entries must go: 30 and 30 make 60, of which the 10 oldest are cut.
        // Entries with equal timestamps keep their order, this speaker's before `other`'s.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.resize(maxRawEmbeddings);
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding(clock);
    // Needed because the recalculation returns without a date stamp when both histories are empty,
    // though duration and count have changed.
    updatedAt = clock.now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

void to_json(nlohmann::ordered_json& json, const Speaker& speaker) {
    json = nlohmann::ordered_json::object();
    json["id"] = speaker.id;
    json["name"] = speaker.name;
    json["currentEmbedding"] = SpeakerJSON::encodeFloats(speaker.currentEmbedding);
    json["duration"] = platform::foundation::shortestDecimalDouble(speaker.duration);
    json["createdAt"] = SpeakerJSON::encodeDate(speaker.createdAt);
    json["updatedAt"] = SpeakerJSON::encodeDate(speaker.updatedAt);
    json["updateCount"] = speaker.updateCount;
    json["rawEmbeddings"] = speaker.rawEmbeddings;
    json["isPermanent"] = speaker.isPermanent;
}

void from_json(const nlohmann::json& json, Speaker& speaker) {
    using namespace platform::foundation::JSONDecoding;
    // The caller's speaker is replaced only once every field has been read, so an error midway
    // leaves it whole.
    Speaker decoded;
    decoded.id = decodeString(requiredValue(json, "id"));
    decoded.name = decodeString(requiredValue(json, "name"));
    decoded.currentEmbedding = SpeakerJSON::decodeFloats(requiredValue(json, "currentEmbedding"));
    decoded.duration = decodeFloat(requiredValue(json, "duration"));
    decoded.createdAt = SpeakerJSON::decodeDate(requiredValue(json, "createdAt"));
    decoded.updatedAt = SpeakerJSON::decodeDate(requiredValue(json, "updatedAt"));
    decoded.updateCount = decodeInteger(requiredValue(json, "updateCount"));
    for (const auto& entry : decodeArray(requiredValue(json, "rawEmbeddings"))) {
        decoded.rawEmbeddings.push_back(entry.get<RawEmbedding>());
    }
    decoded.isPermanent = decodeBool(requiredValue(json, "isPermanent"));
    speaker = std::move(decoded);
}

}  // namespace sonavox
