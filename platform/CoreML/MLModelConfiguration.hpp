#pragma once

#include <optional>
#include <string>

namespace platform::coreml {

// Where a model may run. Everything runs on the CPU here; the choice is carried and logged.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

std::string name(MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Selects one function of a multi-function model; empty for the main one. Loading refuses any
    // function until functions map to programs.
    std::optional<std::string> functionName;
};

}  // namespace platform::coreml
