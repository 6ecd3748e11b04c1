/*
 * Declares one exception type that covers several failures, told apart by kind(). Throwing code
 * goes through the static factories, which pair each kind with its payload, and catching code can
 * use std::runtime_error or look at the kind.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The errors of the Sortformer diarizer, its model wrapper and its state updater.
class SortformerError : public std::runtime_error {
public:
    // A new kind also needs a case in describe, or its text would be the bare message, and a
    // factory, because the constructor is private.
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
    static SortformerError preprocessorFailed(std::string message) { return {Kind::preprocessorFailed, std::move(message)}; }
    static SortformerError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
    static SortformerError invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }
    static SortformerError configurationError(std::string message) { return {Kind::configurationError, std::move(message)}; }
    static SortformerError insufficientChunkLength(std::string message) {
        return {Kind::insufficientChunkLength, std::move(message)};
    }
    static SortformerError insufficientPredsLength(std::string message) {
        return {Kind::insufficientPredsLength, std::move(message)};
    }
    // Takes no payload: describe has a fixed text for this kind and ignores the message.
    static SortformerError notInitialized() { return {Kind::notInitialized, ""}; }
    static SortformerError invalidAudioData() { return {Kind::invalidAudioData, ""}; }

    Kind kind() const { return kind_; }
    // The payload of the cases that carry one; empty for the others.
    const std::string& message() const { return message_; }

private:
    // Must stay non-explicit, because the factories return a braced list that converts through it.
    SortformerError(Kind kind, std::string message);
    static std::string describe(Kind kind, const std::string& message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
