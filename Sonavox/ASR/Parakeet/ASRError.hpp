/*
 * Defines one exception type for several failure kinds, told apart by kind() instead of by
 * subclass. Callers create errors through the static factories, which fill in only the details
 * their kind carries and leave the rest empty. The private constructor passes the composed text to
 * std::runtime_error and keeps the parts for the accessors.
 */
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sonavox {

// The transcription engines' error.
class ASRError : public std::runtime_error {
public:
    // A new kind also needs a case in describe; without one, its text would be the bare message.
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message) { return {Kind::processingFailed, message}; }
    static ASRError unsupportedPlatform(const std::string& message) { return {Kind::unsupportedPlatform, message}; }
    static ASRError streamingConversionFailed(std::exception_ptr underlyingError);
    static ASRError fileAccessFailed(const std::filesystem::path& fileURL, std::exception_ptr underlyingError);
    static ASRError encoderInstantiationFailed(const std::string& message) {
        return {Kind::encoderInstantiationFailed, message};
    }
    static ASRError notInitialized() { return {Kind::notInitialized, ""}; }
    static ASRError invalidAudioData() { return {Kind::invalidAudioData, ""}; }
    static ASRError modelLoadFailed() { return {Kind::modelLoadFailed, ""}; }
    static ASRError modelCompilationFailed() { return {Kind::modelCompilationFailed, ""}; }

    Kind kind() const { return kind_; }
    // The message of the cases that carry one; empty for the others.
    const std::string& message() const { return message_; }
    // The file of `fileAccessFailed`; empty for the other cases.
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The error wrapped by `streamingConversionFailed` and `fileAccessFailed`; null for the others.
    std::exception_ptr underlyingError() const { return underlyingError_; }
    // Gives the full composed text, whereas message() holds just the caller's part without the
    // prefix.
    std::string errorDescription() const { return what(); }

private:
    // Has to stay non-explicit, because the factories return braced lists that convert through it.
    ASRError(Kind kind, std::string message, std::filesystem::path fileURL = {}, std::exception_ptr underlyingError = {});
    // Static because it runs while the base is being initialised, before the members exist.
    static std::string describe(Kind kind, const std::string& message, const std::filesystem::path& fileURL,
                                const std::exception_ptr& underlyingError);

    Kind kind_;
    std::string message_;
    std::filesystem::path fileURL_;
    // Copies of the error refer to the same wrapped exception object.
    std::exception_ptr underlyingError_;
};

}  // namespace sonavox
