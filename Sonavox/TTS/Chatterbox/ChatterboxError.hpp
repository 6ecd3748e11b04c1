#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

// The error of both Chatterbox engines: managers, loaders, tables, tokenizers and synthesizers.
class ChatterboxError : public std::runtime_error {
public:
    enum class Kind { downloadFailed, modelNotFound, malformedAsset, unsupportedLanguage, textTooLong, generationTooLong, processingFailed };

    static ChatterboxError downloadFailed(const std::string& message);
    static ChatterboxError modelNotFound(const std::string& message);
    static ChatterboxError malformedAsset(const std::string& message);
    static ChatterboxError unsupportedLanguage(const std::string& code);
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError processingFailed(const std::string& message);

    Kind kind() const { return kind_; }
    // The message, or the language code of `unsupportedLanguage`; empty for the two counts.
    const std::string& message() const { return message_; }
    std::int64_t tokens() const { return tokens_; }
    std::int64_t max() const { return max_; }
    std::string errorDescription() const { return what(); }

private:
    ChatterboxError(Kind kind, const std::string& description, std::string message, std::int64_t tokens = 0, std::int64_t max = 0);

    Kind kind_;
    std::string message_;
    std::int64_t tokens_;
    std::int64_t max_;
};

}  // namespace sonavox
