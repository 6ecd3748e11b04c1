/*
 * Holds the preset processor choices and fills in the fields a caller left unset. Presets and
 * uniform list their values in field order: conditioner, flow LM, flow decoder, Mimi decoder, Mimi
 * encoder.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"

namespace sonavox {

using Units = PocketTtsComputeUnits::Units;

// Every field is empty, so resolved supplies all the values.
const PocketTtsComputeUnits PocketTtsComputeUnits::default_{};
const PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine{Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU,
                                                                     Units::cpuOnly, Units::cpuAndGPU};

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) { return {units, units, units, units, units}; }

// Only the flow LM's default depends on the placement, and a set field wins over it. The Mimi
// encoder's choice is not part of the result.
PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    return {conditioner.value_or(Units::all),
            flowLM.value_or(placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all),
            flowDecoder.value_or(Units::all), mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(Units units) {
    switch (units) {
        case Units::cpuOnly: return "cpuOnly";
        case Units::cpuAndGPU: return "cpuAndGPU";
        case Units::all: return "all";
        case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace sonavox
