#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The errors of the LS-EEND diarizer, its feature provider and its model. The text of a case is
// its payload; `notInitialized` carries none.
class LSEENDError : public std::runtime_error {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(std::string message) { return {Kind::initializationFailed, std::move(message)}; }
    static LSEENDError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
    static LSEENDError invalidInputSize(std::string message) { return {Kind::invalidInputSize, std::move(message)}; }
    static LSEENDError notInitialized() { return {Kind::notInitialized, ""}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    LSEENDError(Kind kind, std::string message)
        : std::runtime_error(kind == Kind::notInitialized ? "notInitialized" : message),
          kind_(kind),
          message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
