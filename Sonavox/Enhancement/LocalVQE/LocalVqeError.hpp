#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

// What the LocalVQE manager and stream report: a model that cannot be loaded or used, inputs of
// different lengths, a failed model call, or a manager without a model.
class LocalVqeError : public std::runtime_error {
public:
    enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    static LocalVqeError modelLoadingFailed(const std::string& message) { return {Kind::modelLoadingFailed, message, 0, 0}; }
    static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference) {
        return {Kind::lengthMismatch, {}, mic, reference};
    }
    static LocalVqeError modelProcessingFailed(const std::string& message) {
        return {Kind::modelProcessingFailed, message, 0, 0};
    }
    static LocalVqeError notInitialized() { return {Kind::notInitialized, {}, 0, 0}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The sample counts of `lengthMismatch`.
    std::int64_t mic() const { return mic_; }
    std::int64_t reference() const { return reference_; }
    std::string errorDescription() const { return what(); }

private:
    LocalVqeError(Kind kind, const std::string& message, std::int64_t mic, std::int64_t reference);

    Kind kind_;
    std::string message_;
    std::int64_t mic_;
    std::int64_t reference_;
};

}  // namespace sonavox
