#pragma once

#include <stdexcept>

namespace parlanto::app {

// A dictation that captured no audio or in which nothing was recognised.
class NoSpeechDetected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace parlanto::app
