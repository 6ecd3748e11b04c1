/*
 * Defines one exception type that is built through a static factory for each kind, the constructor
 * being private. Catchers can branch on the kind or show the composed text.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The error shared by the speech synthesis engines.
class TTSError : public std::runtime_error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(const std::string& message) { return {Kind::downloadFailed, message}; }
    static TTSError corruptedModel(const std::string& message) { return {Kind::corruptedModel, message}; }
    static TTSError modelNotFound(const std::string& message) { return {Kind::modelNotFound, message}; }
    static TTSError processingFailed(const std::string& message) { return {Kind::processingFailed, message}; }

    Kind kind() const { return kind_; }
    // The bare argument, without the wording added for what(): modelNotFound("abc") gives "abc"
    // here and "Model abc not found" there.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    TTSError(Kind kind, std::string message);
    static std::string describe(Kind kind, const std::string& message);

    Kind kind_;
    std::string message_;
};

}  // namespace sonavox
