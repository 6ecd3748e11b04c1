/*
 * Keeps the speaker database and decides which speaker a segment belongs to. `assignSpeaker`
 * normalises an embedding, looks for the closest speaker, and then updates that one or creates
 * another if the segment is long enough. Speakers also arrive through `initializeKnownSpeakers`
 * and `upsertSpeaker`. All these paths share `speakers_` and `highestSpeakerId_`; numeric ids that
 * come from outside must raise the latter, so that generated ids stay unique. Lookups return
 * copies or ids, not references into the database.
 */
#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"

#include <algorithm>
#include <limits>

#include "Sonavox/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// Stands for "no speaker found" in a match, and loses to every finite distance.
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t largestId = std::numeric_limits<std::int64_t>::max();

float energy(std::span<const float> values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return sum;
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the manager.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration, const Clock& clock)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager"),
      clock_(&clock) {}

// The pointer leads into the `speakers_` vector, so adding or erasing a speaker can invalidate it.
// Look the speaker up again after such a change.
Speaker* SpeakerManager::find(const std::string& id) {
    const auto found = std::find_if(speakers_.begin(), speakers_.end(), [&](const Speaker& s) { return s.id == id; });
    return found == speakers_.end() ? nullptr : &*found;
}

const Speaker* SpeakerManager::find(const std::string& id) const {
    // The other overload only reads, so casting const away here modifies nothing.
    return const_cast<SpeakerManager*>(this)->find(id);
}

SpeakerManager::Match SpeakerManager::closest(std::span<const float> embedding) const {
    Match best{std::nullopt, infinity};
    for (const auto& speaker : speakers_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // The strict comparison lets the earlier speaker win a tie, and a NaN distance never wins.
        // With no speakers the id stays empty and the distance infinite.
        if (distance < best.distance) best = {speaker.id, distance};
    }
    return best;
}

// Returns a copy of the speaker as it stands after the update or creation, or nothing when the
// size is wrong, the segment is too short for a new speaker, or the numbers have run out.
std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     std::optional<float> threshold) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const auto normalised = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto match = closest(normalised);
    // The limit itself does not match here: at limit 0.65, a distance of 0.64 joins the speaker
    // and 0.65 goes on to creation. `findSpeaker` and `findMatchingSpeakers` do accept a distance
    // equal to the limit.
    if (match.id && match.distance < limit) {
        // The id was just read from `speakers_`, which has not changed since, so `find` cannot
        // return null.
        Speaker& speaker = *find(*match.id);
        updateMatched(speaker, normalised, speechDuration, match.distance);
        return speaker;
    }
    if (speechDuration >= minSpeechDuration) return createSpeaker(normalised, speechDuration, match.distance);
    logger_.debug("Audio segment too short (" + platform::foundation::description(speechDuration) +
                  "s) to create new speaker");
    return std::nullopt;
}

void SpeakerManager::updateMatched(Speaker& speaker, const std::vector<float>& embedding, float duration,
                                   float distance) {
    // A segment can be close enough to join but not to shape the voice. With an embedding
    // threshold of 0.45, a distance of 0.3 updates embedding, duration and count, while 0.5 adds
    // only the duration and a new date.
    if (distance < embeddingThreshold) {
        if (energy(embedding) > 0.01f) {
            // The assignment has no segment id of its own, so a new UUID labels the history entry.
            // The 0.9 is the weight of the existing embedding, leaving 0.1 for the new one. This
            // call also adds the duration, so it must not be added again.
            speaker.updateMainEmbedding(duration, embedding, platform::foundation::UUID(), 0.9f, *clock_);
        }
        return;
    }
    speaker.duration += duration;
    speaker.updatedAt = clock_->now();
}

std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float>& embedding, float duration,
                                                     float distance) {
    // Checked before the addition below, which would overflow a signed integer.
    if (highestSpeakerId_ == largestId) {
        logger_.error("No speaker number left after " + std::to_string(highestSpeakerId_));
        return std::nullopt;
    }
    // One above the highest number seen, not the first free one: with speakers "3" and "7" the
    // next is "8".
    const std::int64_t number = highestSpeakerId_ + 1;
    highestSpeakerId_ = number;
    const std::string id = std::to_string(number);
    Speaker speaker(id, "Speaker " + id, embedding, duration, std::nullopt, std::nullopt, false, *clock_);
    // The constructor leaves the history empty. This entry makes the first segment count in later
    // recalculations of the mean.
    speaker.addRawEmbedding(RawEmbedding(platform::foundation::UUID(), embedding, clock_->now()), *clock_);
    speakers_.push_back(speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + platform::foundation::description(distance) +
                 ")");
    return speaker;
}

// Looks up without changing the database. A miss always reports infinite distance, even when a
// speaker lay just beyond the limit.
SpeakerManager::Match SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                  std::optional<float> threshold) const {
    const auto match = closest(embedding);
    if (match.id && match.distance <= threshold.value_or(speakerThreshold)) return match;
    return {std::nullopt, infinity};
}

std::vector<SpeakerManager::Candidate> SpeakerManager::findMatchingSpeakers(std::span<const float> embedding,
                                                                            std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<Candidate> matches;
    for (const auto& speaker : speakers_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.push_back({speaker.id, distance});
    }
    // Closest first; speakers at equal distance keep their database order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& speaker : speakers_) {
        if (predicate(speaker)) ids.push_back(speaker.id);
    }
    return ids;
}

// Ids that do not read as integers have no effect, nor do negative ones, as the highest number
// starts at 0 and only grows here.
void SpeakerManager::accountFor(const std::string& id) {
    if (const auto number = platform::foundation::parseInteger(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    }
}

// Loads given speakers, resolving id clashes by `mode`. Speakers with a wrong embedding size are
// skipped, but a reset has already happened by then, so even an empty list clears the database in
// that mode.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    for (const auto& given : speakers) {
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + given.id + " - invalid embedding size: " +
                            std::to_string(given.currentEmbedding.size()));
            continue;
        }
        // Looked up anew for each given speaker, so ids repeated in the list clash with each other
        // too, even after a reset.
        if (Speaker* existing = find(given.id)) {
            const bool protectedSpeaker = existing->isPermanent && preserveIfPermanent;
            switch (mode) {
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + given.id + " is already initialized. Skipping new speaker.");
                // `continue` moves on to the next given speaker, past the number accounting and
                // the log line below; `break` leaves only the switch and reaches them.
                continue;
            case SpeakerInitializationMode::overwrite:
            case SpeakerInitializationMode::reset:
                if (protectedSpeaker) {
                    logger_.warning("Failed to overwrite Speaker " + given.id + " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + given.id + " is already initialized. Overwriting old speaker.");
                *existing = given;
                break;
            case SpeakerInitializationMode::merge:
                if (protectedSpeaker) {
                    logger_.warning("Failed to merge Speaker " + given.id + " into Speaker " + existing->id +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + given.id + " is already initialized. Merging with old speaker.");
                // The given speaker's name replaces the existing one, even in a merge.
                existing->mergeWith(given, given.name, *clock_);
                break;
            }
        } else {
            speakers_.push_back(given);
        }
        accountFor(given.id);
        logger_.info("Initialized known speaker: " + given.id + " with " + std::to_string(given.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // Avoids overflowing the sum when the largest number is already taken.
    const std::string next = highestSpeakerId_ == largestId ? "none" : std::to_string(highestSpeakerId_ + 1);
    logger_.info("Initialized with " + std::to_string(speakers_.size()) + " known speakers, next ID will be: " + next);
}

void SpeakerManager::reset(bool keepIfPermanent) {
    // Numbering restarts, then the surviving speakers raise it again. If permanent "2" stays and
    // "9" goes, the next new speaker is "3".
    highestSpeakerId_ = 0;
    if (keepIfPermanent) {
        std::erase_if(speakers_, [](const Speaker& speaker) { return !speaker.isPermanent; });
        for (const auto& speaker : speakers_) accountFor(speaker.id);
    } else {
        speakers_.clear();
    }
    logger_.info("Speaker database reset");
}

// Replaces the data of a known speaker or inserts a new one. Unlike `mergeWith`, an update
// overwrites duration, history and count rather than adding to them.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Speaker::Date> createdAt, std::optional<Speaker::Date> updatedAt,
                                   bool isPermanent) {
    const auto now = clock_->now();
    if (Speaker* existing = find(id)) {
        existing->currentEmbedding = currentEmbedding;
        existing->duration = duration;
        existing->rawEmbeddings = rawEmbeddings;
        existing->updateCount = updateCount;
        // Without a given date the update is stamped now. The existing creation date is kept, even
        // when `createdAt` is given.
        existing->updatedAt = updatedAt.value_or(now);
        if (name) existing->name = *name;
        // An update can make a speaker permanent but cannot take that away.
        if (isPermanent) existing->isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent, *clock_);
    // Assigned directly rather than through `addRawEmbedding`, which would recompute the main
    // embedding and lose the one given.
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakers_.push_back(std::move(speaker));
    accountFor(id);
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

bool SpeakerManager::hasSpeaker(const std::string& id) const { return find(id) != nullptr; }

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids = findSpeakers([](const Speaker&) { return true; });
    // Ids sort as text, so "10" comes before "2".
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids = findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The map holds copies, so changing them leaves the database as it is.
std::map<std::string, Speaker> SpeakerManager::getAllSpeakers() const {
    std::map<std::string, Speaker> all;
    for (const auto& speaker : speakers_) all.emplace(speaker.id, speaker);
    return all;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    if (const Speaker* speaker = find(id)) return *speaker;
    return std::nullopt;
}

}  // namespace sonavox
