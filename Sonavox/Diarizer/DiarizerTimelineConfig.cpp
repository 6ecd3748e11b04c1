/*
 * Turns timeline settings given in seconds into the whole frame counts that the configuration
 * stores. The factory and the setters all go through one rounding function, so equal durations
 * over equal frame lengths give equal counts. Only frames are kept, so a duration read back in
 * seconds is the rounded one.
 */
#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"

#include <cmath>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

// With 0.08 s frames, 0.25 s is 3.125 frames and becomes 3. Negative durations pass and give
// negative counts. A zero frame duration fails the check, since the quotient is infinite or NaN.
// The check has to come before the cast, because casting a float outside the integer's range is
// undefined.
std::int64_t framesForSeconds(float seconds, float frameDurationSeconds) {
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is the first float beyond the 64-bit range.
    platform::foundation::precondition(std::isfinite(frames) && frames >= -9223372036854775808.0f &&
                                           frames < 9223372036854775808.0f,
                                       "a duration in seconds must give a whole number of frames in range");
    return static_cast<std::int64_t>(frames);
}

// Stores the values without checking them; the timeline is what requires at least one speaker and
// a non-negative storage limit. Inside the initializers the names in parentheses mean the
// parameters, not the fields.
DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, std::int64_t onsetPadFrames,
                                               std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                               std::int64_t minFramesOff, DiarizerActivityType activityType,
                                               std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(numSpeakers.value_or(1)),
      frameDurationSeconds(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames),
      activityType(activityType),
      storeSegments(storeSegments) {}

DiarizerTimelineConfig DiarizerTimelineConfig::withDurations(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    // The default is resolved here, ahead of the constructor, because the four conversions below
    // need a frame length. The same value is then passed on, so the stored frame length is the one
    // the counts were computed with. Keep this default equal to the constructor's.
    const float frame = frameDurationSeconds.value_or(0.08f);
    const std::int64_t onsetPad = framesForSeconds(onsetPadSeconds, frame);
    const std::int64_t offsetPad = framesForSeconds(offsetPadSeconds, frame);
    const std::int64_t minOn = framesForSeconds(minDurationOn, frame);
    const std::int64_t minOff = framesForSeconds(minDurationOff, frame);
    return DiarizerTimelineConfig(numSpeakers, frame, onsetThreshold, offsetThreshold, onsetPad, offsetPad, minOn,
                                  minOff, activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::default_(std::int64_t numSpeakers, float frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0,
                                  DiarizerActivityType::sigmoids, std::nullopt, true);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return default_(4, 0.08f); }

// Converts with the frame length held at the time of the call. Changing `frameDurationSeconds`
// later leaves the count alone and shifts the seconds view instead: 0.25 s at 0.08 gives 3 frames,
// which reads back as about 0.24 s.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = framesForSeconds(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = framesForSeconds(seconds, frameDurationSeconds);
}

}  // namespace sonavox
