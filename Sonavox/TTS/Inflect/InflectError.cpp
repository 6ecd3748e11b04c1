/*
 * Builds each kind of Inflect error by pairing a Kind, which callers can branch on, with a
 * readable message. The model store, the synthesizer and the manager throw these, so the detail
 * from a lower layer survives only as text inside the message.
 */
#include "Sonavox/TTS/Inflect/InflectError.hpp"

namespace sonavox {

InflectError InflectError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Inflect model download failed: " + message};
}

InflectError InflectError::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Inflect model file not found: " + name};
}

InflectError InflectError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Inflect model " + name + " failed to load: " + underlying};
}

InflectError InflectError::phonemizationFailed(const std::string& message) {
    return {Kind::phonemizationFailed, "Inflect phonemization failed: " + message};
}

InflectError InflectError::inputProcessingFailed(const std::string& message) {
    return {Kind::inputProcessingFailed, "Inflect input processing failed: " + message};
}

// For 2100 frames and a limit of 2048 the text reads "Predicted duration 2100 frames exceeds the
// largest bucket (2048); shorten the input chunk."
InflectError InflectError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                                        std::to_string(maxFrames) + "); shorten the input chunk."};
}

InflectError InflectError::predictionFailed(const std::string& message) {
    return {Kind::predictionFailed, "Inflect CoreML prediction failed: " + message};
}

InflectError InflectError::notInitialized() {
    return {Kind::notInitialized, "Inflect backend is not initialized; call initialize() first."};
}

}  // namespace sonavox
