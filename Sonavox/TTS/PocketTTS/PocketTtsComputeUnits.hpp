#pragma once

#include <optional>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// The processors of each PocketTTS model; an absent field takes the engine's default for that
// model and placement.
struct PocketTtsComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    // The units of the models of the `gpu` and `ane` placements, every default applied.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;

        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    // The conditioning prefill model.
    std::optional<Units> conditioner;
    // The flow-LM step model, and both functions of the stateful model.
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    // The Mimi encoder of voice cloning.
    std::optional<Units> mimiEncoder;

    static const PocketTtsComputeUnits default_;
    static const PocketTtsComputeUnits avoidNeuralEngine;
    static PocketTtsComputeUnits uniform(Units units);

    // Each set field, else: all; cpuAndNeuralEngine for the flow LM on `ane`, else all; all; cpuOnly.
    Resolved resolved(PocketTtsModelPlacement placement) const;

    friend bool operator==(const PocketTtsComputeUnits&, const PocketTtsComputeUnits&) = default;
};

// The units as the model store's log lines name them; "unknown(n)" for a value outside the four.
std::string pocketTtsLabel(platform::coreml::MLComputeUnits units);

}  // namespace sonavox
