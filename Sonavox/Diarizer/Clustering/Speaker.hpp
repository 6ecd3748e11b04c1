#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sonavox/Diarizer/Clustering/RawEmbedding.hpp"
#include "platform/Concurrency/DateClock.hpp"
#include "platform/Foundation/UUID.hpp"

namespace sonavox {

struct SendableSpeaker;

// One known voice of the speaker database: a unit-length main embedding built from a bounded
// history of raw embeddings, with its speaking time and dates. Speakers are equal when their ids
// are. The operations that stamp a date read `clock`.
struct Speaker {
    using Date = std::chrono::system_clock::time_point;
    using Clock = platform::concurrency::DateClock;

    static constexpr std::size_t maxRawEmbeddings = 50;

    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;  // the operations keep it at unit length
    float duration = 0;                   // seconds of speech attributed to the speaker
    Date createdAt;
    Date updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first
    bool isPermanent = false;

    Speaker() = default;  // for decoding into
    // The id defaults to a new UUID's text, the name to the id, both dates to one reading of `clock`;
    // the embedding is stored at unit length.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, std::span<const float> currentEmbedding,
            float duration = 0, std::optional<Date> createdAt = std::nullopt,
            std::optional<Date> updatedAt = std::nullopt, bool isPermanent = false,
            const Clock& clock = Clock::system());

    // Folds in a segment's embedding: into the history, then the main embedding moves to
    // alpha x main + (1 - alpha) x new (when the lengths agree); duration, date and count follow.
    // An embedding of energy 0.01 or less changes nothing.
    void updateMainEmbedding(float duration, std::span<const float> embedding, platform::foundation::UUID segmentId,
                             float alpha, const Clock& clock = Clock::system());
    // Appends to the history (dropping its first entry when it holds 50 or more) and recomputes the
    // main embedding; an embedding of energy 0.01 or less is ignored.
    void addRawEmbedding(const RawEmbedding& embedding, const Clock& clock = Clock::system());
    // Removes the first history entry of the segment and recomputes the main embedding.
    std::optional<RawEmbedding> removeRawEmbedding(const platform::foundation::UUID& segmentId,
                                                   const Clock& clock = Clock::system());
    // The main embedding becomes the unit-length mean of the history entries as long as the first.
    void recalculateMainEmbedding(const Clock& clock = Clock::system());
    // Takes in `other`'s history (the 50 newest, newest first, when together they hold more),
    // duration and update count, and `keepName` when given.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt,
                   const Clock& clock = Clock::system());

    SendableSpeaker toSendable() const;

    bool operator==(const Speaker& other) const { return id == other.id; }
};

// The nine fields as keys in order; dates as seconds since 2001-01-01 UTC. Decoding requires every
// key and takes every value as stored (no normalisation, no cut of the history).
void to_json(nlohmann::ordered_json& json, const Speaker& speaker);
void from_json(const nlohmann::json& json, Speaker& speaker);

}  // namespace sonavox

template <>
struct std::hash<sonavox::Speaker> {
    std::size_t operator()(const sonavox::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id);
    }
};
