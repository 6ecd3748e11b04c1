/*
 * Declares a single exception type for the whole engine, told apart by a kind instead of by
 * subclasses. Code that throws goes through a named static function, which fixes the kind and the
 * wording together; code that catches reads `kind()` to decide and `what()` to report. Being a
 * `std::runtime_error`, it is also caught by handlers for `std::exception`.
 */
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"

namespace sonavox {

// The error of the Kokoro engine and of the text front ends that feed it.
class DozidiZuzError : public std::runtime_error {
public:
    // Every kind has a static function of the same name below, so a new kind needs its function
    // and message too.
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static DozidiZuzError modelNotLoaded(const std::string& name);
    static DozidiZuzError downloadFailed(const std::string& message);
    static DozidiZuzError vocabMissing(const std::filesystem::path& url);
    static DozidiZuzError vocabParseFailed(const std::filesystem::path& url, const std::string& message);
    static DozidiZuzError voicePackMissing(const std::filesystem::path& url);
    static DozidiZuzError voiceNotFound(const std::string& voice, DozidiZuzVariant variant,
                                        const std::vector<std::string>& available);
    static DozidiZuzError invalidVoicePack(const std::string& message);
    // Whatever limit the caller tested, the text names the engine's maximum.
    static DozidiZuzError phonemeSequenceTooLong(int count);
    static DozidiZuzError inputProcessingFailed(const std::string& message);
    static DozidiZuzError acousticFramesExceedCap(int have, int cap);
    // `underlying` may be null; the message then ends in a general sentence.
    static DozidiZuzError predictionFailed(const std::string& stage, std::exception_ptr underlying);
    static DozidiZuzError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                const std::string& got);
    static DozidiZuzError nonFiniteModelOutput(const std::string& stage, const std::string& output);
    static DozidiZuzError audioConversionFailed(const std::string& message);

    Kind kind() const { return kind_; }
    // The error wrapped by `predictionFailed`; null for the other cases.
    std::exception_ptr underlying() const { return underlying_; }
    // The same text as `what()`, but as an owned string that outlives the error.
    std::string errorDescription() const { return what(); }

private:
    // Private, so a kind cannot be paired with a foreign message from outside.
    DozidiZuzError(Kind kind, const std::string& description, std::exception_ptr underlying = {});

    Kind kind_;
    // Copies of the error share this one exception object, which lives as long as any of them
    // refers to it.
    std::exception_ptr underlying_;
};

}  // namespace sonavox
