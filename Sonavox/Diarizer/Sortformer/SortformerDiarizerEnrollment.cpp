/*
 * Runs a voice sample through the diarizer's own streaming pipeline and gives the name to the slot
 * that spoke most in it. The public entry normalizes the samples and takes the lock; the internal
 * one resets the timeline, feeds the audio chunk by chunk and adds up speech frames per slot. The
 * pass borrows the front end, the frame counters and the timeline, so it resets them around its
 * work, while the model state built up by the chunks is not reset here. Too little audio, no
 * speech or a refused overwrite gives null with a warning; exceptions travel on after cleanup.
 */
#include <map>
#include <set>

#include "Sonavox/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

std::string namePart(const std::optional<std::string>& name) { return name ? "named '" + *name + "'" : "(no name)"; }

}  // namespace

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    // Empty input returns before the lock and any reset, so a running stream and its timeline stay
    // as they were.
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
        return nullptr;
    }
    // Needs no member of the diarizer, so it runs before the lock is taken and a long sample does
    // not hold up other users of lock_.
    const auto samples = SortformerStreamingFrontEnd::normalizeSamples(audio, sourceSampleRate);
    const std::lock_guard guard(lock_);
    return enrollSpeakerInternal(samples, name, overwritingAssignedSpeakerName);
}

// Expects lock_ to be held by the caller, since it changes the stream and the timeline without
// locking.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeakerInternal(std::span<const float> samples,
                                                                           const std::optional<std::string>& name,
                                                                           bool overwritingAssignedSpeakerName) {
    // Comes before the timeline is touched: if this throws, the recorded segments are still there.
    requireModels();
    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    timeline_->reset(true);
    // Slots present before the sample is run. Speakers that the chunks below add to the timeline
    // are not in this set, which is how keepKnown tells them apart.
    std::set<std::int64_t> known;
    for (const auto& [slot, speaker] : timeline_->speakers()) known.insert(slot);
    // Captures the set by reference, so a slot inserted after a successful enrollment is accepted
    // too.
    const auto keepKnown = [&] {
        timeline_->reset([&](const DiarizerSpeaker& speaker) { return known.contains(speaker.index()); });
    };

    // The voice stays in the speaker cache and FIFO; the stream starts afresh.
    const auto reopen = [this] {
        frontEnd_.reset();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };
    reopen();
    std::shared_ptr<DiarizerSpeaker> result;
    try {
        frontEnd_.appendAudio(samples);
        frontEnd_.close();
        // The first chunk needs its core and its full right context, but no left context.
        const std::int64_t firstChunkFrames = config_.coreFrames() + config_.chunkRightContext * SortformerConfig::subsamplingFactor;
        if (frontEnd_.melFramesEmitted() < firstChunkFrames) {
            // The same minimum in seconds, counted in diarizer frames: with chunkLen 6, right
            // context 7 and 0.08 s frames it would be 13 * 0.08 = 1.04.
            const float minimum = config_.frameDurationSeconds() *
                                  static_cast<float>(config_.chunkLen + config_.chunkRightContext);
            logger_.warning("Failed to enroll speaker " + namePart(name) + ": not enough audio was provided. " +
                            "Please provide at least " + platform::foundation::formatFixed(minimum, 2) + " seconds of speech.");
        } else {
            // Speech frames per slot: the finalized segments of every chunk, then the last tentative ones.
            std::map<std::int64_t, std::int64_t> speech;
            std::optional<DiarizerTimelineUpdate> last;
            while (const auto chunk = frontEnd_.nextChunk()) {
                auto output = runChunk(chunk->mel, chunk->melLength, chunk->leftOffset, chunk->rightOffset);
                frontEnd_.consume(*chunk);
                ++diarizerChunkIndex_;
                // Both counts must be read before the vectors are moved into chunkResult. With 4
                // speakers, 24 probabilities would be 6 frames.
                const auto confirmedFrames = static_cast<std::int64_t>(output.confirmed.size()) / SortformerConfig::numSpeakers;
                const auto tentativeFrames = static_cast<std::int64_t>(output.tentative.size()) / SortformerConfig::numSpeakers;
                const DiarizerChunkResult chunkResult{numFramesProcessed_, std::move(output.confirmed), confirmedFrames,
                                                      std::move(output.tentative), tentativeFrames};
                // Moves on by confirmed frames only, and only after the old value has served as
                // this chunk's start frame.
                numFramesProcessed_ += confirmedFrames;
                last = timeline_->addChunk(chunkResult);
                for (const auto& segment : last->finalizedSegments) {
                    speech[segment.speakerIndex] += segment.endFrame - segment.startFrame;
                }
            }
            if (last) {
                for (const auto& segment : last->tentativeSegments) {
                    speech[segment.speakerIndex] += segment.endFrame - segment.startFrame;
                }
            }
            std::optional<std::pair<std::int64_t, std::int64_t>> best;
            for (const auto& [slot, count] : speech) {
                // The strict comparison over ascending slots lets the lowest slot win a tie: with
                // 40 frames each in slots 0 and 2, slot 0 is taken.
                if (!best || count > best->second) best = {slot, count};
            }
            bool refused = false;
            if (!best || best->second <= 0) {
                logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
            } else {
                const std::int64_t slot = best->first;
                const auto speakers = timeline_->speakers();
                const auto existing = speakers.find(slot);
                // An existing speaker without a name counts as free, just like an empty slot.
                const auto old = existing == speakers.end() ? std::nullopt : existing->second->name();
                if (old && !overwritingAssignedSpeakerName) {
                    logger_.warning("Failed to enroll speaker " + namePart(name) + ": diarizer matched existing speaker '" +
                                    *old + "' at index " + std::to_string(slot) +
                                    " and overwritingAssignedSpeakerName=false");
                    refused = true;
                } else {
                    if (old) {
                        logger_.warning("Newly-enrolled speaker " + namePart(name) + " will overwrite the old one named " +
                                        *old + " at index " + std::to_string(slot));
                    }
                    result = timeline_->upsertSpeaker(name, slot);
                    // Must happen before keepKnown, or the new speaker would fail its test.
                    if (result) known.insert(slot);
                }
            }
            keepKnown();
            if (!refused) {
                logger_.info("Enrolled speaker " + namePart(name) + " with " + std::to_string(samples.size()) +
                             " samples (" +
                             platform::foundation::formatFixed(static_cast<float>(samples.size()) /
                                                                  static_cast<float>(SortformerConfig::sampleRate),
                                                              1) +
                             "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                             ", fifo=" + std::to_string(state_.fifoLength));
            }
        }
    } catch (...) {
        keepKnown();
        reopen();
        throw;
    }
    reopen();
    return result;
}

}  // namespace sonavox
