#pragma once

#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::core {

// The formatter's model loaded, but its first generation (the warm-up) failed or did not end in
// its time: the model file is sound, and a later preparation may well succeed. Carries the
// generation's own message.
class FormatterWarmUpError : public VoiceError {
public:
    explicit FormatterWarmUpError(const VoiceError& cause) : VoiceError(cause) {}
};

}  // namespace parlanto::core
