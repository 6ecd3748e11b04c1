#pragma once

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::app {

// Stand-in for the microphone until it is bound: a dictation cannot start.
struct DetachedCapture : AudioCapturing {
    void start(Samples, Errors) override {
        throw core::VoiceError::message("Die Audioaufnahme ist in dieser Version noch nicht verfügbar.");
    }
    std::vector<float> stop() override { return {}; }
};

}  // namespace parlanto::app
