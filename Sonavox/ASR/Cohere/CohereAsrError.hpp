/*
 * Defines an error that can be caught as std::runtime_error and still be told apart by kind. The
 * constructor is private, so outside code creates errors through the named factories, which pair
 * each message with its kind. `invalidInput("no audio")` has the what() text "Invalid input: no
 * audio", while message() returns just "no audio".
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The Cohere engine's error: a kind and a message after the kind's fixed prefix.
class CohereAsrError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(const std::string& message) { return {Kind::modelNotFound, message}; }
    static CohereAsrError encodingFailed(const std::string& message) { return {Kind::encodingFailed, message}; }
    static CohereAsrError decodingFailed(const std::string& message) { return {Kind::decodingFailed, message}; }
    static CohereAsrError invalidInput(const std::string& message) { return {Kind::invalidInput, message}; }
    static CohereAsrError generationFailed(const std::string& message) { return {Kind::generationFailed, message}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    CohereAsrError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
