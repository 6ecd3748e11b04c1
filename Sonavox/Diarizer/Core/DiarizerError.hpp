/*
 * Gives the diarizer one exception type whose kind tells callers what failed. Errors come from the
 * static factories, which set the kind and pass an empty message to the private constructor unless
 * the kind carries text of its own. The constructor turns both into the what() text, while kind()
 * and message() keep the raw parts for code that has to branch on them.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The errors of the diarizer stages; the array utilities raise the last two.
class DiarizerError : public std::runtime_error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(const std::string& message) { return {Kind::processingFailed, message}; }
    static DiarizerError notInitialized() { return {Kind::notInitialized, ""}; }
    static DiarizerError modelDownloadFailed() { return {Kind::modelDownloadFailed, ""}; }
    static DiarizerError modelCompilationFailed() { return {Kind::modelCompilationFailed, ""}; }
    static DiarizerError embeddingExtractionFailed() { return {Kind::embeddingExtractionFailed, ""}; }
    static DiarizerError invalidAudioData() { return {Kind::invalidAudioData, ""}; }
    static DiarizerError memoryAllocationFailed() { return {Kind::memoryAllocationFailed, ""}; }
    static DiarizerError invalidArrayBounds() { return {Kind::invalidArrayBounds, ""}; }

    Kind kind() const { return kind_; }
    // The message of `processingFailed`; empty for the other cases.
    const std::string& message() const { return message_; }

private:
    // Not explicit, because the factories return braced lists that convert through it.
    DiarizerError(Kind kind, std::string message);
    static std::string describe(Kind kind, const std::string& message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
