#pragma once

#include <functional>
#include <string>

#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace testsupport {

// The German text of the `VoiceError` an operation throws; empty when it throws none.
inline std::string voiceErrorText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const parlanto::core::VoiceError& error) {
        return error.text();
    }
    return "";
}

}  // namespace testsupport
