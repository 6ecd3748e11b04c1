/*
 * Gives the offline pipeline one exception type for its failures, told apart by a kind and a
 * payload text. Throwing code takes an instance from a named factory, which hands its kind to the
 * private constructor; catching code reads the kind and the text, or the finished message through
 * what().
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The errors of the offline diarization pipeline; the description is the message.
class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Kind { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

    static OfflineDiarizationError modelNotLoaded(const std::string& text) { return {Kind::modelNotLoaded, text}; }
    static OfflineDiarizationError invalidConfiguration(const std::string& text) {
        return {Kind::invalidConfiguration, text};
    }
    static OfflineDiarizationError invalidBatchSize(const std::string& text) { return {Kind::invalidBatchSize, text}; }
    static OfflineDiarizationError processingFailed(const std::string& text) { return {Kind::processingFailed, text}; }
    static OfflineDiarizationError exportFailed(const std::string& text) { return {Kind::exportFailed, text}; }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, ""}; }

    Kind kind() const { return kind_; }
    // The payload text; empty for `noSpeechDetected`.
    const std::string& text() const { return text_; }

private:
    // Private, so that a new error comes from one of the factories above, each of which fixes the
    // kind.
    OfflineDiarizationError(Kind kind, std::string text);
    static std::string describe(Kind kind, const std::string& text);

    Kind kind_;
    std::string text_;
};

}  // namespace sonavox
