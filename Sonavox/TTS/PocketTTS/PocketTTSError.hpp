#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The PocketTTS engine's general error: its manager, model store, synthesizer, sessions and voice
// cloning. Same cases and texts as `TTSError`, but a type of its own.
class PocketTTSError : public std::runtime_error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(const std::string& message) { return {Kind::downloadFailed, message}; }
    static PocketTTSError corruptedModel(const std::string& message) { return {Kind::corruptedModel, message}; }
    static PocketTTSError modelNotFound(const std::string& message) { return {Kind::modelNotFound, message}; }
    static PocketTTSError processingFailed(const std::string& message) { return {Kind::processingFailed, message}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    PocketTTSError(Kind kind, const std::string& message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
