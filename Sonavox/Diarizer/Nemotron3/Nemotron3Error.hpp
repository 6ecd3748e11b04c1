#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The errors of the Nemotron 3 diarizer: a fixed prefix per case, then the message.
class Nemotron3Error : public std::runtime_error {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

    static Nemotron3Error modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
    static Nemotron3Error inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
    static Nemotron3Error invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The prefix and the message, as what() gives it.
    std::string errorDescription() const { return what(); }

private:
    Nemotron3Error(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
