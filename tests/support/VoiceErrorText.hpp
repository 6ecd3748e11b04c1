#pragma once

#include <functional>
#include <string>

#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace testsupport {

// The message of the `VoiceError` that `call` throws; empty when it throws none.
inline std::string voiceErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const parlanto::core::VoiceError& error) {
        return error.text();
    }
    return "";
}

}  // namespace testsupport
