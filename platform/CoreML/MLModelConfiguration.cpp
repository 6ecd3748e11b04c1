/*
 * Gives a compute-unit choice its enumerator's name as text, and a value outside the enumeration
 * its number, so 7 gives "7".
 */
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {

std::string name(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return std::to_string(static_cast<int>(units));
}

}  // namespace platform::coreml
