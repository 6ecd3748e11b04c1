#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/Diarizer/DiarizerActivityType.hpp"

namespace sonavox {

// How a diarizer timeline turns per-frame speaker probabilities into segments and what it keeps.
// The fields are stored as given; the timeline's segment builder defines their exact use.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;       // speaker slots: probabilities per frame
    float frameDurationSeconds = 0.08f;  // seconds per model frame
    float onsetThreshold = 0.5f;         // a silent slot starts speaking above this
    float offsetThreshold = 0.5f;        // a speaking slot goes on at or above this
    std::int64_t onsetPadFrames = 0;     // a run's start moves this many frames earlier
    std::int64_t offsetPadFrames = 0;    // a run's end moves this many frames later
    std::int64_t minFramesOn = 0;        // fewer active frames are no speech
    std::int64_t minFramesOff = 0;       // a run starting within this many frames of a segment's end joins it
    // Finalized frames of predictions kept: all when absent, none at 0.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;  // segments also go into the speakers, not only into updates

    DiarizerTimelineConfig() = default;
    // Absent numSpeakers becomes 1, absent frameDurationSeconds 0.08.
    DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                           float onsetThreshold, float offsetThreshold, std::int64_t onsetPadFrames,
                           std::int64_t offsetPadFrames, std::int64_t minFramesOn, std::int64_t minFramesOff,
                           DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames,
                           bool storeSegments);
    // The same with pads and minimum lengths in seconds, each converted to frames (rounded to
    // nearest, ties away from zero) before anything is stored. A quotient that is no finite 64-bit
    // integer is a broken precondition.
    static DiarizerTimelineConfig withDurations(std::optional<std::int64_t> numSpeakers,
                                                std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                                float minDurationOn, float minDurationOff,
                                                DiarizerActivityType activityType,
                                                std::optional<std::int64_t> maxStoredFrames, bool storeSegments);

    // Thresholds 0.5, no pads or minimum lengths, every frame kept, sigmoids, segments stored.
    static DiarizerTimelineConfig default_(std::int64_t numSpeakers, float frameDurationSeconds);
    // default_(4, 0.08).
    static DiarizerTimelineConfig sortformerDefault();

    // Views in seconds; a written value becomes whole frames as in `withDurations`.
    float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// `seconds` / `frameDurationSeconds` rounded to nearest, ties away from zero; a broken precondition
// when that is not a finite 64-bit integer.
std::int64_t framesForSeconds(float seconds, float frameDurationSeconds);

}  // namespace sonavox
