#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Clustering/Speaker.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerInitializationMode.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Concurrency/DateClock.hpp"

namespace sonavox {

// The in-memory speaker database of the segmentation-and-embedding diarizer: decides for each
// segment's embedding whether it belongs to a known speaker or opens a new one (numbered "1", "2",
// ... and never reused), keeps matched speakers current, and loads, inserts, lists and resets
// known speakers, and is curated between assignments (permanence, removals, merges, moving a
// segment, statistics). A value type without a lock: its owner serialises calls. Nothing throws;
// rejected input is logged through the "SpeakerManager" logger and changes nothing.
//
// Speakers are kept in the order they were first stored: that order breaks ties in the closest
// search and orders `findSpeakers`, `getSpeakerList`, equal distances of `findMatchingSpeakers`,
// the pairs of `findMergeablePairs` and the visits of the removals.
class SpeakerManager {
public:
    using Clock = platform::concurrency::DateClock;

    static constexpr std::size_t embeddingSize = 256;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration, const Clock& clock = Clock::system());

    float speakerThreshold;            // an embedding joins the closest speaker below this distance
    float embeddingThreshold;          // and also updates its main embedding below this one
    float minSpeechDuration;           // seconds: least segment that may open a new speaker
    float minEmbeddingUpdateDuration;  // seconds: carried for the owner

    // The speaker the embedding (256 values) joins or opens, as stored afterwards; nothing for
    // another length, or when it matches no one and is shorter than minSpeechDuration.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         std::optional<float> speakerThreshold = std::nullopt);

    struct Match {
        std::optional<std::string> id;
        float distance;
    };
    // The closest speaker within the threshold (inclusive), else no id at +infinity.
    Match findSpeaker(std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    struct Candidate {
        std::string id;
        float distance;

        bool operator==(const Candidate&) const = default;
    };
    // Every speaker within the threshold (inclusive), nearest first.
    std::vector<Candidate> findMatchingSpeakers(std::span<const float> embedding,
                                                std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<Speaker::Date> createdAt, std::optional<Speaker::Date> updatedAt,
                       bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);

    bool hasSpeaker(const std::string& id) const;
    std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakers_.size()); }
    // Sorted by text ("1", "10", "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    std::map<std::string, Speaker> getAllSpeakers() const;
    std::vector<Speaker> getSpeakerList() const { return speakers_; }
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // Maintenance. None of it changes the numbering of new speakers.
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& from);
    void resetPermanentFlags();
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    // Removes every speaker last updated strictly before `since`.
    void removeSpeakersInactive(Speaker::Date since, bool keepIfPermanent = true);
    // Removes every speaker last updated more than `seconds` before now; a NaN interval removes none.
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent = true);
    // The destination takes in the source (see Speaker::mergeWith), then the source is removed.
    // Nothing happens for equal ids, an id not stored, or a permanent source with stopIfPermanent.
    void mergeSpeaker(const std::string& source, const std::string& into,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);

    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;

        bool operator==(const MergeablePair&) const = default;
    };
    // Every pair of speakers closer than the threshold, the later one merging into the earlier
    // unless only the later is permanent. Merges nothing.
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    // Moves the segment's history entry from one speaker to the end of the other's history; main
    // embeddings, durations, counts and dates stay. Equal ids leave the history as it is.
    bool reassignSegment(const platform::foundation::UUID& segmentId, const std::string& from, const std::string& to);

    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0;      // seconds
        float averageConfidence = 0;  // mean update count / 10, at most 1
        std::int64_t speakersWithHistory = 0;
    };
    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    Speaker* find(const std::string& id);
    const Speaker* find(const std::string& id) const;
    Match closest(std::span<const float> embedding) const;
    void updateMatched(Speaker& speaker, const std::vector<float>& embedding, float duration, float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float>& embedding, float duration, float distance);
    void accountFor(const std::string& id);
    void removeUnprotected(const std::function<bool(const Speaker&)>& condition, bool keepIfPermanent,
                           const std::string& reason);

    AppLogger logger_;
    const Clock* clock_;
    std::vector<Speaker> speakers_;
    // The largest speaker number accounted for; the next created speaker gets the one after it.
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace sonavox
