#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/DiarizerSegment.hpp"
#include "platform/Foundation/UUID.hpp"

namespace sonavox {

// The speaker in one slot of a diarizer timeline: an optional name and the segments found for it,
// finalized (never changed again) and tentative (replaced by the next chunk). Shared between the
// timeline and its callers; every operation takes the speaker's own lock, name and slot included.
// The timeline takes this lock while holding its own, never the other way round: do not call into
// the timeline, or into this speaker, from a `popLastIf` predicate.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::foundation::UUID id, std::int64_t index, std::optional<std::string> name);
    // A new speaker (with an id of its own) holding the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::foundation::UUID& id() const { return id_; }
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::int64_t index() const;
    void setIndex(std::int64_t index);

    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, else "Speaker " and the slot number.
    std::string description() const;
    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    // Finalized plus tentative duration, each summed in order.
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name);
    void reassign(std::int64_t slot);
    // Moves the tentative segments to the end of the finalized ones, unchanged: they keep
    // `isFinalized` false.
    void finalize();
    // Empties both lists; id, name and slot stay.
    void reset();
    // Restores slot and segments from `snapshot`, and its name unless `keepingName`; the id stays.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(const DiarizerSegment& segment);
    void appendFinalized(const DiarizerSegment& segment);
    // To the finalized list when the segment is finalized, else to the tentative list.
    void append(const DiarizerSegment& segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes and returns what `popLast()` would when `predicate` accepts it; the predicate runs once,
    // under the lock, and when it throws nothing is removed and the error propagates.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    std::optional<DiarizerSegment> lastSegmentLocked() const;
    std::optional<DiarizerSegment> popLastLocked();

    mutable std::mutex mutex_;
    platform::foundation::UUID id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace sonavox
