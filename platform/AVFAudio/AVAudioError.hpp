#pragma once

#include <stdexcept>
#include <string>

namespace platform::avfaudio {

// A failure of the audio layer: opening or reading a file, a buffer of the wrong format, a conversion.
class AVAudioError : public std::runtime_error {
public:
    enum class Code { cannotOpenFile, readFailed, formatMismatch, conversionFailed };

    AVAudioError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace platform::avfaudio
