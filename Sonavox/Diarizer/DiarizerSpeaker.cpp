/*
 * Keeps one speaker's name, slot and two segment lists behind a single mutex. Public methods lock
 * once and then work on the fields directly or through helpers that do not lock, because the mutex
 * is not recursive. Getters hand out copies, so a caller's result stays unchanged while the
 * timeline goes on appending. Segments enter through the append methods, move from tentative to
 * finalized in finalize(), and leave through the pop methods, clearTentative or reset;
 * takeSnapshot and rollback save and restore the whole state apart from the id.
 */
#include "Sonavox/Diarizer/DiarizerSpeaker.hpp"

#include <utility>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

// Sums each segment's own duration, so segments with different frame durations add up correctly.
// Segments that overlap are counted in full each. Callers hold the speaker's lock.
float totalDuration(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const auto& segment : segments) total += segment.duration();
    return total;
}

// An overflowing sum is a broken precondition, not a wrapped count. An empty list gives 0.
std::int64_t totalFrames(const std::vector<DiarizerSegment>& segments) {
    std::int64_t total = 0;
    for (const auto& segment : segments) {
        platform::foundation::precondition(!__builtin_add_overflow(total, segment.length(), &total),
                                           "a speaker's frame count fits in 64 bits");
    }
    return total;
}

std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    // Copied out first, since pop_back destroys the element that back() refers to.
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::foundation::UUID id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    const std::lock_guard lock(mutex_);
    return name_;
}

// Takes no lock here: rename() locks, and locking the same mutex twice on one thread is not
// allowed. setIndex() relies on reassign() in the same way.
void DiarizerSpeaker::setName(std::optional<std::string> name) { rename(std::move(name)); }

std::int64_t DiarizerSpeaker::index() const {
    const std::lock_guard lock(mutex_);
    return index_;
}

void DiarizerSpeaker::setIndex(std::int64_t index) { reassign(index); }

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    const std::lock_guard lock(mutex_);
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    const std::lock_guard lock(mutex_);
    // The list is taken as given: it is not sorted, and the segments' isFinalized flags are not
    // checked. The last element matters, because lastSegment() and the pop methods go by position,
    // not by time.
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    const std::lock_guard lock(mutex_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    const std::lock_guard lock(mutex_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    const std::lock_guard lock(mutex_);
    // Reads the fields directly, since name() and index() would lock again. An empty but present
    // name is returned as it is; just an absent one falls back to the slot.
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    const std::lock_guard lock(mutex_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(finalizedSegments_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(tentativeSegments_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    const std::lock_guard lock(mutex_);
    return lastSegmentLocked();
}

float DiarizerSpeaker::speechDuration() const {
    const std::lock_guard lock(mutex_);
    // Both lists are summed under one lock, so a finalize() on another thread cannot make a
    // segment count twice or not at all, as adding the two public durations could.
    return totalDuration(finalizedSegments_) + totalDuration(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    const std::lock_guard lock(mutex_);
    return totalDuration(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    const std::lock_guard lock(mutex_);
    return totalDuration(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    const std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    // Each list's sum is checked in totalFrames; adding the two sums needs a check of its own.
    platform::foundation::precondition(
        !__builtin_add_overflow(totalFrames(finalizedSegments_), totalFrames(tentativeSegments_), &total),
        "a speaker's frame count fits in 64 bits");
    return total;
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    const std::lock_guard lock(mutex_);
    return totalFrames(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    const std::lock_guard lock(mutex_);
    return totalFrames(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    const std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t slot) {
    const std::lock_guard lock(mutex_);
    // Changes the speaker's slot alone: stored segments keep the speakerIndex they were made with,
    // and the timeline's map is not touched.
    index_ = slot;
}

void DiarizerSpeaker::finalize() {
    const std::lock_guard lock(mutex_);
    // Appending after the existing finalized segments keeps the list in time order when the
    // tentative ones follow them. The copy must come before the clear.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    const std::lock_guard lock(mutex_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    const std::lock_guard lock(mutex_);
    if (!keepingName) name_ = snapshot.name;
    // Everything is replaced under one lock, so readers see either the old state or the restored
    // one. The snapshot is copied from, so it can be used for another rollback.
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    const std::lock_guard lock(mutex_);
    // One lock spans all four fields, so the name, slot and lists belong to the same moment;
    // calling the public getters in turn would not promise that.
    return {name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    const std::lock_guard lock(mutex_);
    tentativeSegments_.clear();
    // Keeping the capacity suits a list that is refilled with each chunk. shrink_to_fit is a
    // request the library may decline.
    if (!keepingCapacity) tentativeSegments_.shrink_to_fit();
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    const std::lock_guard lock(mutex_);
    // Goes by the method called, not by the segment's isFinalized flag; append() is the one that
    // looks at the flag.
    tentativeSegments_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    const std::lock_guard lock(mutex_);
    finalizedSegments_.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    const std::lock_guard lock(mutex_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    const std::lock_guard lock(mutex_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    const std::lock_guard lock(mutex_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    const std::lock_guard lock(mutex_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    const std::lock_guard lock(mutex_);
    return popLastLocked();
}

// The test and the removal share one lock, so the segment removed is the one the predicate
// accepted. Calling lastSegment() and then popLast() would let another thread change the lists in
// between.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    const std::lock_guard lock(mutex_);
    const auto candidate = lastSegmentLocked();
    if (!candidate || !predicate(*candidate)) return std::nullopt;
    return popLastLocked();
}

// The caller must hold mutex_. Tentative segments come from frames after the finalized ones, so
// the last of them is looked at first.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegmentLocked() const {
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked() {
    // Must choose its list in the same order as lastSegmentLocked(), or popLastIf would remove a
    // segment other than the one it tested. With both lists empty the result is empty.
    return tentativeSegments_.empty() ? popBack(finalizedSegments_) : popBack(tentativeSegments_);
}

}  // namespace sonavox
