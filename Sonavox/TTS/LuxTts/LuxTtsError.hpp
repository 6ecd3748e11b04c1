/*
 * Gives the engine's failures one exception type that can be caught as std::runtime_error and told
 * apart by kind(). Errors are made through the named static functions, which pair each kind with
 * its own message prefix.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

// The LuxTTS engine's error.
class LuxTtsError : public std::runtime_error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(const std::string& message);
    static LuxTtsError modelFileNotFound(const std::string& name);
    static LuxTtsError corruptedModel(const std::string& name, const std::string& underlying);
    static LuxTtsError tokenizerFailed(const std::string& message);
    static LuxTtsError invalidPromptAudio(const std::string& message);
    static LuxTtsError inputTooLong(const std::string& message);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
    static LuxTtsError notInitialized();

    Kind kind() const { return kind_; }
    // Copies the text into a string, so it stays valid after the error is destroyed, unlike the
    // pointer from what().
    std::string errorDescription() const { return what(); }

private:
    // Private, so outside code cannot combine a kind with an unrelated message.
    LuxTtsError(Kind kind, const std::string& description);

    Kind kind_;
};

}  // namespace sonavox
