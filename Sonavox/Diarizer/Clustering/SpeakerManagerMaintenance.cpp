/*
 * Curates the stored speakers between assignments. The bulk removals share one loop over a copy of
 * the list, while edits to a single speaker go through find, whose pointers lead into speakers_
 * and so must not be used after an erase there. Merging takes two steps: findMergeablePairs
 * proposes id pairs without changing anything, and the caller passes those it accepts to
 * mergeSpeaker. An id that isn't stored leaves the list as it was.
 */
#include <algorithm>
#include <chrono>

#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    Speaker* speaker = find(id);
    if (!speaker) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    speaker->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& from) {
    Speaker* speaker = find(from);
    if (!speaker) {
        logger_.warning("Failed to revoke permanence from speaker " + from + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + from + ".");
    speaker->isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& speaker : speakers_) speaker.isPermanent = false;
}

// Later speakers move up a place but keep their relative order, which breaks ties in the closest
// search. highestSpeakerId_ is left alone, so the freed number isn't handed out again.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = std::find_if(speakers_.begin(), speakers_.end(), [&](const Speaker& s) { return s.id == id; });
    if (found == speakers_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && found->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    speakers_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeUnprotected(const std::function<bool(const Speaker&)>& condition, bool keepIfPermanent,
                                       const std::string& reason) {
    // Loops over a copy because erasing from speakers_ invalidates iterators into it. The copy
    // also keeps speaker.id available for the log line once the stored record is gone.
    const std::vector<Speaker> snapshot = speakers_;
    for (const auto& speaker : snapshot) {
        // The condition runs first, so it is also called for permanent speakers that are then
        // kept.
        if (!condition(speaker) || (keepIfPermanent && speaker.isPermanent)) continue;
        std::erase_if(speakers_, [&](const Speaker& stored) { return stored.id == speaker.id; });
        logger_.info("Removing speaker " + speaker.id + " " + reason);
    }
}

void SpeakerManager::removeSpeakersInactive(Speaker::Date since, bool keepIfPermanent) {
    removeUnprotected([&](const Speaker& speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
                      "due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // In nanoseconds as long double: every clock reading is exact there, and no interval overflows.
    using Nanoseconds = std::chrono::duration<long double, std::nano>;
    // The clock is read once, so all speakers face the same cutoff. With now at 100 s and an
    // interval of 30, the cutoff is 70 s: a speaker updated at 69 s goes, one updated at exactly
    // 70 s stays. A NaN interval gives a NaN cutoff, and no comparison with it holds.
    const long double cutoff =
        std::chrono::duration_cast<Nanoseconds>(clock_->now().time_since_epoch()).count() -
        static_cast<long double>(seconds) * 1e9L;
    removeUnprotected(
        [&](const Speaker& speaker) {
            return std::chrono::duration_cast<Nanoseconds>(speaker.updatedAt.time_since_epoch()).count() < cutoff;
        },
        keepIfPermanent, "due to inactivity");
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& where, bool keepIfPermanent) {
    removeUnprotected(where, keepIfPermanent, "based on predicate");
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& into,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this check a speaker merged into itself would be erased below.
    if (source == into) return;
    const Speaker* merged = find(source);
    Speaker* destination = find(into);
    if (!merged || !destination || (stopIfPermanent && merged->isPermanent)) return;
    // The merge must come before the erase: both pointers lead into speakers_, and erasing shifts
    // or destroys what they point at.
    destination->mergeWith(*merged, mergedName, *clock_);
    std::erase_if(speakers_, [&](const Speaker& speaker) { return speaker.id == source; });
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MergeablePair> pairs;
    // Starting j after i compares each pair once, with a as the earlier stored. Three speakers
    // close to one another give three pairs, so an id may recur; mergeSpeaker ignores a pair whose
    // id an earlier merge removed.
    for (std::size_t i = 0; i < speakers_.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers_.size(); ++j) {
            const Speaker& a = speakers_[i];
            const Speaker& b = speakers_[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
                continue;
            }
            // Embeddings that can't be compared are at +infinity, which is below no limit.
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                pairs.push_back(b.isPermanent ? MergeablePair{a.id, b.id} : MergeablePair{b.id, a.id});
            }
        }
    }
    return pairs;
}

bool SpeakerManager::reassignSegment(const platform::foundation::UUID& segmentId, const std::string& from,
                                     const std::string& to) {
    Speaker* source = find(from);
    Speaker* destination = find(to);
    if (!source || !destination) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->rawEmbeddings;
    // Picks the first entry with this segment id; a second under the same id would stay.
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    // Equal ids give the same pointer: the entry keeps its place and the call still reports
    // success.
    if (source != destination) {
        // Copied before the erase, which invalidates the iterator.
        const RawEmbedding moved = *entry;
        history.erase(entry);
        destination->rawEmbeddings.push_back(moved);
    }
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // Returning early keeps the mean below from dividing by zero.
    if (speakers_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = speakerCount();
    // Counts are summed as floats: decoded records may hold counts whose integer sum overflows.
    float updates = 0;
    for (const auto& speaker : speakers_) {
        stats.totalDuration += speaker.duration;
        updates += static_cast<float>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // Update counts of 4 and 10 give 14 / 2 / 10 = 0.7. Counts of 30 and 10 give 2, which the
    // stats cap at 1 while the log line shows the uncapped mean.
    const float mean = updates / static_cast<float>(stats.totalSpeakers) / 10;
    stats.averageConfidence = std::min(mean, 1.0f);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                 ", Duration: " + platform::foundation::formatFixed(stats.totalDuration, 1) +
                 "s, Avg confidence: " + platform::foundation::formatFixed(mean, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

}  // namespace sonavox
