#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The voice activity manager's errors.
class VadError : public std::runtime_error {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(const std::string& text) { return {Kind::modelProcessingFailed, text}; }
    static VadError notInitialized() { return {Kind::notInitialized, ""}; }
    static VadError modelLoadingFailed() { return {Kind::modelLoadingFailed, ""}; }

    Kind kind() const { return kind_; }
    // The text of `modelProcessingFailed`; empty for the other cases.
    const std::string& text() const { return text_; }

private:
    VadError(Kind kind, std::string text);
    static std::string describe(Kind kind, const std::string& text);

    Kind kind_;
    std::string text_;
};

}  // namespace sonavox
