#pragma once

#include <stdexcept>
#include <string>

namespace parlanto::core {

// The core's general error: a complete German sentence for the user, which is also its description.
class VoiceError : public std::runtime_error {
public:
    static VoiceError message(const std::string& text) { return VoiceError(text); }

    const std::string& text() const { return text_; }

private:
    explicit VoiceError(const std::string& text) : std::runtime_error(text), text_(text) {}

    std::string text_;
};

}  // namespace parlanto::core
