/*
 * Turns per-frame speaker probabilities into speech segments, chunk by chunk. A chunk is checked,
 * its finalized frames run through updateSegments, the cursor advances past them, and the
 * tentative frames then run on a throwaway copy of each slot's scratch, so the next chunk resumes
 * from finalized state alone. Segments go into the returned update and, when storeSegments is set,
 * to the slot's speaker. mutex_ guards the predictions, cursor, scratches and speaker map; methods
 * ending in Unlocked, and updateSegments, emit and trimPredictions, rely on the caller for it.
 */
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::foundation::precondition;

// Frame numbers, pads and limits go through these checked helpers, so an overflow is a broken
// precondition and not a wrapped frame number.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    precondition(!__builtin_add_overflow(a, b, &sum), "timeline frame arithmetic fits in 64 bits");
    return sum;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    precondition(!__builtin_sub_overflow(a, b, &difference), "timeline frame arithmetic fits in 64 bits");
    return difference;
}

std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    precondition(!__builtin_mul_overflow(a, b, &product), "timeline frame arithmetic fits in 64 bits");
    return product;
}

// A count of 0 gives 0, which avoids dividing by zero.
float meanActivity(float sum, std::int64_t count) { return count < 1 ? 0 : sum / static_cast<float>(count); }

// The answer for a frame or slot with no stored value, kept apart from a real probability of 0.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Builds the predicate for reset(keep). The choices that look at segments depend on being asked
// before the speakers are emptied.
std::function<bool(const DiarizerSpeaker&)> DiarizerTimeline::keeps(KeptOnReset kept) {
    switch (kept) {
    case KeptOnReset::nothing: return [](const DiarizerSpeaker&) { return false; };
    case KeptOnReset::namedSpeakers: return [](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); };
    case KeptOnReset::allSpeakers: return [](const DiarizerSpeaker&) { return true; };
    case KeptOnReset::speakersWithoutSegments:
        return [](const DiarizerSpeaker& speaker) { return !speaker.hasSegments(); };
    case KeptOnReset::speakersWithSegments: return [](const DiarizerSpeaker& speaker) { return speaker.hasSegments(); };
    }
    // Reached just for a value outside the enumerators; it then keeps no speaker.
    return [](const DiarizerSpeaker&) { return false; };
}

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config) : config_(std::move(config)) {
    // The slot count divides array sizes and sizes the scratch list, so 0 must be ruled out before
    // anything else runs. The other constructors delegate here and get the same checks.
    precondition(config_.numSpeakers >= 1, "a timeline has at least one speaker slot");
    precondition(!config_.maxStoredFrames || *config_.maxStoredFrames >= 0, "maxStoredFrames is not negative");
    scratches_.assign(config_.numSpeakers, SegmentScratch{});
}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // The config may have another slot count than the snapshot: going from 4 to 6 adds two empty
    // scratches, going from 4 to 2 drops two. Later code indexes scratches_ by any slot below
    // numSpeakers.
    scratches_.resize(config_.numSpeakers);
    if (config_.storeSegments) {
        // New speaker objects are made, so this timeline shares none with the one the snapshot
        // came from.
        for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // The returned update is dropped; the resulting segments are found through speakers() when
    // storeSegments is set.
    rebuild(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    const std::lock_guard lock(mutex_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    const std::lock_guard lock(mutex_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    const std::lock_guard lock(mutex_);
    // Counts all frames finalized since the last reset, including those whose predictions have
    // been trimmed away.
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}

std::int64_t DiarizerTimeline::numFrames() const {
    const std::lock_guard lock(mutex_);
    // Computed under one lock. Adding the two public counts could mix the state before a chunk
    // with the state after it.
    return add(finalizedCursorFrame_, static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers);
}

std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> DiarizerTimeline::speakers() const {
    const std::lock_guard lock(mutex_);
    // The map is a copy but the speakers in it are shared, so later segments show up in them while
    // later additions to the map do not.
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    const std::lock_guard lock(mutex_);
    return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& entry) { return entry.second->hasSegments(); });
}

float DiarizerTimeline::finalizedDuration() const {
    // No lock is taken here because numFinalizedFrames() takes it; the other two durations work
    // the same way.
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    const std::lock_guard lock(mutex_);
    const auto width = config_.numSpeakers;
    // Counted before the vectors are moved from. The division rounds down, so 10 values for 4
    // slots count as 2 frames; addChunkUnlocked then rejects the remainder.
    const auto finalizedFrames = static_cast<std::int64_t>(finalizedPredictions.size()) / width;
    const auto tentativeFrames = static_cast<std::int64_t>(tentativePredictions.size()) / width;
    return addChunkUnlocked(DiarizerChunkResult{finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                                std::move(tentativePredictions), tentativeFrames});
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    const std::lock_guard lock(mutex_);
    return addChunkUnlocked(chunk);
}

// Each array must hold whole frames, with one value for each slot. Runs before any state changes,
// so a throw leaves the timeline as it was.
void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
    const auto width = config_.numSpeakers;
    if (finalized.size() % width != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized.size()), width);
    }
    if (tentative.size() % width != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative.size()), width);
    }
}

// The caller holds mutex_. Frames are numbered from finalizedCursorFrame_; the chunk's own
// startFrame is not consulted here, just passed on in the update.
DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
    const auto width = config_.numSpeakers;
    // The chunk's declared counts move the frame count: they must be the arrays' own.
    if (static_cast<std::int64_t>(chunk.finalizedPredictions.size()) / width != chunk.finalizedFrameCount) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(
            static_cast<std::int64_t>(chunk.finalizedPredictions.size()), width);
    }
    if (static_cast<std::int64_t>(chunk.tentativePredictions.size()) / width != chunk.tentativeFrameCount) {
        throw DiarizerTimelineError::misalignedTentativePredictions(
            static_cast<std::int64_t>(chunk.tentativePredictions.size()), width);
    }
    // An unset limit is not equal to 0, so without a limit everything is stored. A limit of 0
    // skips the copy altogether.
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    // The previous chunk's tentative segments are replaced, not added to, so they must go before
    // updateSegments emits new ones. The capacity is kept for that refill.
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    DiarizerTimelineUpdate update{{}, {}, chunk};
    // Finalized frames go first because they update the scratches that the tentative pass starts
    // from.
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    // Must sit between the two passes: updateSegments numbers its frames from the cursor. With the
    // cursor at 100 and 6 finalized frames, the first pass covers 100 to 105 and the second starts
    // at 106.
    finalizedCursorFrame_ = add(finalizedCursorFrame_, chunk.finalizedFrameCount);
    // Runs even when there are no tentative frames, so speech still open or held back after the
    // finalized frames is reported as tentative.
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    return update;
}

void DiarizerTimeline::finalize() {
    const std::lock_guard lock(mutex_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    // Tentative predictions directly follow the finalized ones, so appending them keeps the array
    // in frame order. The cursor must be moved before the clear, as it takes the frame count from
    // the same array.
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ = add(finalizedCursorFrame_, static_cast<std::int64_t>(tentativePredictions_.size()) /
                                                           config_.numSpeakers);
    tentativePredictions_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    // What was in progress is final now: a later block must not continue or re-emit it.
    scratches_.assign(config_.numSpeakers, SegmentScratch{});
    // The append above ignores the storage limit, so the trim brings the array back under it; a
    // limit of 0 empties it.
    trimPredictions();
}

void DiarizerTimeline::reset(const std::function<bool(const DiarizerSpeaker&)>& keep) {
    const std::lock_guard lock(mutex_);
    resetUnlocked(true);
    // The predicate is asked before the speakers are emptied, since it may depend on their
    // segments. It runs while the timeline's lock is held.
    std::erase_if(speakers_, [&](const auto& entry) { return !keep(*entry.second); });
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    const std::lock_guard lock(mutex_);
    resetUnlocked(keepingSpeakers);
    // Speakers that stay keep their id, name and slot and lose their segments. With
    // keepingSpeakers false the map is already empty here.
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

// Clears the timeline's own state and, if asked, the map. Emptying the speakers that remain is
// left to the caller, which may first have to choose among them.
void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(config_.numSpeakers, SegmentScratch{});
    if (!keepingSpeakers) speakers_.clear();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    const std::lock_guard lock(mutex_);
    // Checked before the reset, so misaligned input throws with the old timeline still whole.
    verifyPredictionCounts(finalizedPredictions, tentativePredictions);
    resetUnlocked(keepingSpeakers);
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
    const auto width = config_.numSpeakers;
    // The update gets copies of both arrays before they are moved into the members below. The
    // start is 0 because the reset put the cursor there.
    DiarizerTimelineUpdate update{{}, {}, DiarizerChunkResult{0, finalizedPredictions,
                                                              static_cast<std::int64_t>(finalizedPredictions.size()) / width,
                                                              tentativePredictions,
                                                              static_cast<std::int64_t>(tentativePredictions.size()) / width}};
    finalizedPredictions_ = std::move(finalizedPredictions);
    tentativePredictions_ = std::move(tentativePredictions);
    // Reads the stored array in full, which is why trimming waits until both passes are done.
    updateSegments(finalizedPredictions_, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ = update.chunkResult.finalizedFrameCount;
    updateSegments(tentativePredictions_, false, true, update.finalizedSegments, update.tentativeSegments);
    if (isComplete) {
        // Comes after the update is filled, so segments from the trailing frames are still listed
        // there as tentative even though the speakers now hold them as finalized.
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return update;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    const std::lock_guard lock(mutex_);
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    scratches_.resize(config_.numSpeakers);
    for (const auto& [slot, speaker] : snapshot.speakers) {
        if (const auto current = speakers_.find(slot); current != speakers_.end()) {
            // Restored in place, so callers that hold this speaker see the change. keepingSpeakers
            // also means that its present name survives.
            current->second->rollback(speaker, keepingSpeakers);
        }
    }
    if (!keepingSpeakers) {
        // Removes speakers in slots the snapshot did not have, such as ones that later chunks
        // created.
        std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
    }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    const std::lock_guard lock(mutex_);
    Snapshot snapshot{{}, finalizedPredictions_, tentativePredictions_, finalizedCursorFrame_, scratches_};
    // Each speaker is locked in turn under the timeline's lock, so no chunk can be added between
    // two of them.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    return snapshot;
}

// A requested slot just has to be in range and may be occupied; the callers decide what that
// means. Without a request the lowest free slot wins: with 0 and 2 taken out of 4 it is 1. An
// empty result means out of range or full.
std::optional<std::int64_t> DiarizerTimeline::chooseSlotUnlocked(std::optional<std::int64_t> index) const {
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
    const std::lock_guard lock(mutex_);
    const auto slot = chooseSlotUnlocked(index);
    if (!slot) return nullptr;
    if (const auto current = speakers_.find(*slot); current != speakers_.end()) {
        // An occupied slot keeps its speaker, with id and segments, and takes the new name; an
        // absent name clears the old one.
        current->second->rename(std::move(name));
        return current->second;
    }
    auto speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), *slot, std::move(name));
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
    precondition(speaker != nullptr, "a speaker to place");
    const std::lock_guard lock(mutex_);
    const auto slot = chooseSlotUnlocked(index);
    if (!slot) return nullptr;
    auto& scratch = scratches_[*slot];
    // Transferring leaves the scratch alone, so a run still open in this slot goes on under the
    // new speaker. Otherwise the scratch is cleared and the slot starts afresh.
    if (transferCurrentSegment) {
        const auto previous = speakers_.find(*slot);
        if (scratch.speaking && previous != speakers_.end()) {
            const std::int64_t start = scratch.startFrame;
            // Moves the open run's segment if one was already emitted. The start test leaves
            // earlier speech behind: with the run's segment starting at 40, a last segment of 20
            // to 30 stays and one of 40 to 55 moves.
            const auto moved =
                previous->second->popLastIf([&](const DiarizerSegment& segment) { return segment.startFrame >= start; });
            if (moved) speaker->append(*moved);
        }
    } else {
        scratch = SegmentScratch{};
    }
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
    const std::lock_guard lock(mutex_);
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    // Happens even if the slot has no speaker. If the scratch is left, speech in progress goes on,
    // and with storeSegments set its next segment creates a new unnamed speaker in the slot.
    if (clearCurrentSegment) scratches_[index] = SegmentScratch{};
    const auto found = speakers_.find(index);
    if (found == speakers_.end()) return nullptr;
    // This copy of the pointer keeps the speaker alive for the caller once its map entry is
    // erased.
    auto speaker = found->second;
    speakers_.erase(found);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    precondition(speaker >= 0, "speaker slots are not negative");
    const std::lock_guard lock(mutex_);
    const auto width = config_.numSpeakers;
    const auto storedFrames = static_cast<std::int64_t>(finalizedPredictions_.size()) / width;
    // Stored frames are the last ones before the cursor: with the cursor at 100 and 10 frames
    // stored, 90 to 99 can be read. Trimmed and future frames give NaN.
    if (speaker >= width || frame >= finalizedCursorFrame_ || frame < finalizedCursorFrame_ - storedFrames) {
        return notANumber;
    }
    // Counts back from the end of the array, so trimming its front needs no separate offset. With
    // 4 slots, the cursor at 100 and 40 stored values, frame 95 of slot 2 is -5 x 4 + 40 + 2 = 22.
    const std::int64_t offset = (frame - finalizedCursorFrame_) * width +
                                static_cast<std::int64_t>(finalizedPredictions_.size()) + speaker;
    return finalizedPredictions_[offset];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    precondition(speaker >= 0, "speaker slots are not negative");
    const std::lock_guard lock(mutex_);
    const auto width = config_.numSpeakers;
    const auto tentativeFrames = static_cast<std::int64_t>(tentativePredictions_.size()) / width;
    if (speaker >= width || frame < finalizedCursorFrame_ || frame - finalizedCursorFrame_ >= tentativeFrames) {
        return notANumber;
    }
    // The frame is absolute and the array starts at the cursor: with 4 slots and the cursor at
    // 100, frame 102 of slot 1 is at 2 x 4 + 1 = 9.
    return tentativePredictions_[(frame - finalizedCursorFrame_) * width + speaker];
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto limit = static_cast<std::size_t>(multiply(*config_.maxStoredFrames, config_.numSpeakers));
    if (finalizedPredictions_.size() > limit) {
        // Drops the oldest values. Both sizes are multiples of the slot count, so whole frames go:
        // a limit of 10 frames for 4 slots is 40 values, and an array of 48 loses its first 8, or
        // 2 frames.
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.end() - static_cast<std::ptrdiff_t>(limit));
    }
}

// Runs a small state machine for each slot over frames numbered from the cursor. A run opens above
// the onset threshold and closes below the offset threshold. A closed run that is long enough
// becomes a held segment, which waits in the scratch until a later run joins it or starts too far
// away. In the scratch, the unmerged fields describe the current run and the others the segment it
// may join; while a run is open, hasSegment is false.
void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalized,
                                      std::vector<DiarizerSegment>& tentative) {
    if (predictions.empty() && !addTrailingTentative) return;
    const std::int64_t width = config_.numSpeakers;
    const auto frames = static_cast<std::int64_t>(predictions.size()) / width;
    const std::int64_t first = finalizedCursorFrame_;
    const std::int64_t after = add(first, frames);
    const std::int64_t pad = add(config_.onsetPadFrames, config_.offsetPadFrames);
    // Run bounds include both pads, so the minimum length does too. With pads 1 and 2 and
    // minFramesOn 3 it is 6: frames 10 to 12 give bounds 9 to 15, which just passes with three
    // active frames.
    const std::int64_t minOn = add(pad, config_.minFramesOn);
    // A held segment ending before this frame is out of reach of later chunks. With 20 as the next
    // frame, minFramesOff 2 and pads of 3 in total the limit is 15: a segment ending at 14 can go,
    // as a new run would start at 19 at the earliest.
    const std::int64_t limit = isFinalized ? subtract(subtract(after, config_.minFramesOff), pad) : 0;
    const auto activityOf = evaluationFunction(config_.activityType);

    for (std::int64_t slot = 0; slot < width; ++slot) {
        // Worked on as a copy; just the finalized pass writes it back, so tentative frames leave
        // no trace for the next chunk.
        SegmentScratch w = scratches_[slot];
        for (std::int64_t i = 0; i < frames; ++i) {
            // Cannot overflow, because the checked sum in `after` lies beyond each of these
            // frames.
            const std::int64_t frame = first + i;
            const float p = predictions[i * width + slot];
            if (w.speaking) {
                // A NaN fails this test and the onset test alike, so it closes an open run and
                // cannot start one.
                if (p >= config_.offsetThreshold) {
                    w.unmergedActivitySum += activityOf(p);
                    w.unmergedActiveFrameCount += 1;
                    continue;
                }
                const std::int64_t runEnd = add(frame, config_.offsetPadFrames);
                w.speaking = false;
                // Tests the current run by itself. If it passes, its sum and count are added to
                // the segment's, which may already hold earlier runs joined to it.
                if (runEnd >= add(w.unmergedStartFrame, minOn)) {
                    w.endFrame = runEnd;
                    w.activitySum += w.unmergedActivitySum;
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.hasSegment = true;
                } else {
                    // Too short, so the run and its activity are dropped. If it had joined an
                    // earlier segment, that one is held again with its old end; otherwise the
                    // stale end lies before the start and nothing is held.
                    w.hasSegment = w.endFrame >= add(w.startFrame, minOn);
                }
            } else if (p > config_.onsetThreshold) {
                const std::int64_t runStart = subtract(frame, config_.onsetPadFrames);
                w.unmergedStartFrame = runStart;
                w.unmergedActivitySum = activityOf(p);
                w.unmergedActiveFrameCount = 1;
                w.speaking = true;
                // The gap is measured between padded bounds. With minFramesOff 2, a segment ending
                // at 15 is joined by a run starting at 17, while one starting at 18 causes the
                // segment to be emitted. Joining keeps startFrame and the sums, and clearing
                // hasSegment reopens the segment.
                if (w.hasSegment && add(w.endFrame, config_.minFramesOff) >= runStart) {
                    w.hasSegment = false;
                } else {
                    if (w.hasSegment) {
                        emit(slot, w.startFrame, w.endFrame, isFinalized, meanActivity(w.activitySum, w.activeFrameCount),
                             finalized, tentative);
                        // The sums must restart here, or the next segment's mean would include the
                        // activity of the one just emitted.
                        w.activitySum = 0;
                        w.activeFrameCount = 0;
                        w.hasSegment = false;
                    }
                    w.startFrame = runStart;
                }
            }
        }
        if (isFinalized) {
            // Waiting for the limit matters because a finalized segment is not changed later: one
            // that could still be joined stays in the scratch and is reported by the tentative
            // pass meanwhile.
            if (w.hasSegment && w.endFrame < limit) {
                emit(slot, w.startFrame, w.endFrame, true, meanActivity(w.activitySum, w.activeFrameCount), finalized,
                     tentative);
                w.hasSegment = false;
                w.activitySum = 0;
                w.activeFrameCount = 0;
            }
            // Carries an open run or a held segment across the chunk boundary, so speech split
            // between chunks comes out as one segment.
            scratches_[slot] = w;
        } else if (w.hasSegment) {
            // No more frames are known, so the held segment is shown as it stands. It may come out
            // again, longer or finalized, with a later chunk.
            emit(slot, w.startFrame, w.endFrame, false, meanActivity(w.activitySum, w.activeFrameCount), finalized,
                 tentative);
        } else if (w.speaking && addTrailingTentative) {
            // The run is still open at the last frame, so it is measured as if it closed there.
            // The test takes the whole segment from startFrame, including what was joined before.
            const std::int64_t runEnd = add(after, config_.offsetPadFrames);
            if (runEnd < add(w.startFrame, minOn)) continue;
            std::int64_t end = w.endFrame;
            float sum = w.activitySum;
            std::int64_t count = w.activeFrameCount;
            // The last run counts if it is long enough alone. With a minimum of 6 and a segment 9
            // to 15 joined by a run from 16, an assumed end of 20 falls short of 22, so 9 to 15 is
            // emitted without the run's activity.
            if (runEnd >= add(w.unmergedStartFrame, minOn)) {
                end = runEnd;
                sum += w.unmergedActivitySum;
                count += w.unmergedActiveFrameCount;
            }
            emit(slot, w.startFrame, end, false, meanActivity(sum, count), finalized, tentative);
        }
    }
}

// The one place where segments leave the state machine. It files each under the slot's speaker
// when storeSegments is set, and in the matching list of the caller's update either way.
void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, bool final, float activity,
                            std::vector<DiarizerSegment>& finalized, std::vector<DiarizerSegment>& tentative) {
    DiarizerSegment segment(slot, start, end, final, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[slot];
        // Looking up a free slot inserts an empty pointer, which is filled at once with an unnamed
        // speaker so that the map holds no null.
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), slot, std::nullopt);
        // Must come before the push below, which moves the segment away.
        speaker->append(segment);
    }
    (final ? finalized : tentative).push_back(std::move(segment));
}

}  // namespace sonavox
