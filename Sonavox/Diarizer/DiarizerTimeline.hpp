#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/DiarizerChunkResult.hpp"
#include "Sonavox/Diarizer/DiarizerSpeaker.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineUpdate.hpp"

namespace sonavox {

// Where a diarizer's per-frame speaker probabilities become who spoke when. Chunks of model output
// (frames that are final, then frames that are still tentative) go in; the timeline keeps the
// finalized probabilities (optionally only the latest), replaces the tentative ones with each chunk,
// and keeps one `DiarizerSpeaker` per slot with its finalized and tentative segments. Frame numbers
// are absolute: 0 is the session's first frame.
//
// Thread-safe: every operation holds the timeline's lock for its whole duration and takes a
// speaker's lock only while holding it. Callers must not call into the timeline from a predicate
// they pass to it, nor while holding a speaker's lock.
class DiarizerTimeline {
public:
    // One slot's segment-building state, carried from one finalized block to the next.
    struct SegmentScratch {
        static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();

        bool speaking = false;    // a speech run is in progress
        bool hasSegment = false;  // a complete segment is held, not yet final
        std::int64_t startFrame = noFrame;
        std::int64_t endFrame = noFrame;
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = noFrame;
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch&) const = default;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Which speakers a reset keeps; `keeps` turns a choice into the predicate for `reset`.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };
    static std::function<bool(const DiarizerSpeaker&)> keeps(KeptOnReset kept);

    // An empty timeline. numSpeakers below 1 or a negative maxStoredFrames is a broken precondition.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // A timeline restored from a snapshot: its predictions, frame count and building state, and (when
    // the configuration stores segments) new speakers rebuilt from its speakers. Nothing checks that
    // the snapshot fits the configuration.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // A timeline built in one go from whole prediction arrays, finalized when `isComplete`.
    // Throws `DiarizerTimelineError` for arrays that are no whole number of frames.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }
    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    // Every finalized frame of the session, also those no longer stored.
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // A copy of the map; the speakers themselves are shared.
    std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }

    // One streaming step from the timeline's own frame count on.
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    // One streaming step: the chunk's finalized frames advance the segments, its tentative frames
    // replace the tentative ones. Throws `DiarizerTimelineError`, with nothing changed, when an array
    // is no whole number of frames or holds another number of frames than the chunk declares. The
    // chunk's startFrame is carried through; positions come from the timeline's own frame count.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Ends the session: tentative predictions and segments become final, and segment building starts
    // afresh, so a later chunk never repeats what this made final.
    void finalize();
    // Clears predictions, frames and building state; keeps the speakers `keep` accepts (asked once
    // each, before their segments are cleared) with their segments emptied.
    void reset(const std::function<bool(const DiarizerSpeaker&)>& keep);
    void reset(bool keepingSpeakers);
    // Replaces the whole content with segments built from the arrays (finalized from frame 0, then
    // tentative), finalized when `isComplete`. The update lists the segments built from the tentative
    // array as tentative, also when `isComplete` has just made them final. Throws as `addChunk`, with
    // nothing changed.
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);
    // Returns to a snapshot: predictions, frames and building state; the current speakers of the
    // snapshot's slots roll back (keeping their names with `keepingSpeakers`); slots missing from the
    // snapshot lose their speakers unless `keepingSpeakers`. No speaker is recreated.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Names the speaker of a slot (the lowest free slot when no index is given), creating it when
    // needed; nothing for a slot outside the capacity or when every slot is taken.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name, std::optional<std::int64_t> index);
    // Puts `speaker` into a slot, replacing its previous speaker. With `transferCurrentSegment` the
    // segment of the speech in progress moves from the previous speaker to `speaker`, and the speech
    // goes on under it; otherwise the slot's building state starts afresh.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> index, bool transferCurrentSegment);
    // Takes the speaker out of a slot; nothing for a slot outside the capacity.
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

    // A stored finalized probability, NaN outside the stored frames or slots; a negative speaker
    // is a broken precondition.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // A tentative probability, NaN outside the tentative frames or slots.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    void verifyPredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void trimPredictions();
    std::optional<std::int64_t> chooseSlotUnlocked(std::optional<std::int64_t> index) const;
    // The segment builder: runs a block from the current frame count on, emitting into the lists.
    void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& finalized, std::vector<DiarizerSegment>& tentative);
    void emit(std::int64_t slot, std::int64_t start, std::int64_t end, bool final, float activity,
              std::vector<DiarizerSegment>& finalized, std::vector<DiarizerSegment>& tentative);

    mutable std::mutex mutex_;
    const DiarizerTimelineConfig config_;
    std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace sonavox
