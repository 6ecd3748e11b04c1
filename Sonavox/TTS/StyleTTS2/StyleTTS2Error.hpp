/*
 * Declares an exception type that carries a failure kind beside its message. Code makes an error
 * through a static factory and throws it, and a handler reads kind() or the text; since it derives
 * from std::runtime_error, a plain std::exception handler catches it too.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

// The StyleTTS2 engine's error.
class StyleTTS2Error : public std::runtime_error {
public:
    // Scoped because the factories below share these names; as plain enumerators they would clash
    // with them inside the class.
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(const std::string& name);
    static StyleTTS2Error corruptedModel(const std::string& name, const std::string& underlying);
    static StyleTTS2Error downloadFailed(const std::string& message);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& message);
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    static StyleTTS2Error phonemizationFailed(const std::string& message);
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
    static StyleTTS2Error notInitialized();

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

private:
    // Private, so outside code gets its kind and message as a matching pair from a factory.
    StyleTTS2Error(Kind kind, const std::string& description);

    Kind kind_;
};

}  // namespace sonavox
