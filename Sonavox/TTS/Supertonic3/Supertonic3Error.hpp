/*
 * Declares an exception that carries a Kind for code to branch on beside the message for people.
 * The constructor is private, so a new error comes from one of the named factories, which match
 * the enumerators one to one; a caller cannot pair a kind with the wrong wording. A further kind
 * needs an enumerator, a factory and its message.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonavox {

// The Supertonic-3 engine's error.
class Supertonic3Error : public std::runtime_error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(const std::string& name);
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& underlying);
    static Supertonic3Error downloadFailed(const std::string& message);
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& component, const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& message);
    static Supertonic3Error configLoadFailed(const std::string& message);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const { return kind_; }
    // The same text as what(), but as an owned string that may outlive the error.
    std::string errorDescription() const { return what(); }

private:
    Supertonic3Error(Kind kind, const std::string& description);

    // Kept when the error is copied as its own type, but lost when it is caught by value as
    // std::runtime_error.
    Kind kind_;
};

}  // namespace sonavox
