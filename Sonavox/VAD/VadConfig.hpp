#pragma once

#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// Settings of the Silero voice activity manager.
struct VadConfig {
    // Probability at or above which a chunk counts as voice; also the speech threshold of
    // streaming and segmentation unless a negative threshold is configured.
    float defaultThreshold = 0.85f;
    // Carried with the configuration; nothing reads it.
    bool debugMode = false;
    // Used when the manager loads its model itself.
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig default_() { return {}; }
};

}  // namespace sonavox
