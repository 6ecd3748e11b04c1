/*
 * Defines one exception type for the whole Inflect engine, told apart by its kind rather than by
 * subclasses. Code that catches std::runtime_error or std::exception also catches it and can read
 * the message through what().
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

// The Inflect engine's error.
class InflectError : public std::runtime_error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static InflectError downloadFailed(const std::string& message);
    static InflectError modelFileNotFound(const std::string& name);
    static InflectError corruptedModel(const std::string& name, const std::string& underlying);
    static InflectError phonemizationFailed(const std::string& message);
    static InflectError inputProcessingFailed(const std::string& message);
    static InflectError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static InflectError predictionFailed(const std::string& message);
    static InflectError notInitialized();

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

private:
    // Private, so that errors come from the named factories; not explicit, because those factories
    // return a braced kind and message.
    InflectError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

}  // namespace sonavox
