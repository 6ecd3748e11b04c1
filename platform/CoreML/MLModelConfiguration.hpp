#pragma once

#include <optional>
#include <string>

namespace platform::coreml {

// Where a model may run. Everything runs on the CPU here; the choice is carried and logged.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

std::string name(MLComputeUnits units);

// How a model is prepared for predictions. `fastPrediction` optimises the program's graph during
// its first predictions: slower to start (a first prediction of a small network takes several times
// as long), then a few percent faster each; the default runs the program as loaded.
enum class MLSpecializationStrategy { defaultStrategy, fastPrediction };

struct MLOptimizationHints {
    MLSpecializationStrategy specializationStrategy = MLSpecializationStrategy::defaultStrategy;
};

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    MLOptimizationHints optimizationHints;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Selects one function of a multi-function model (required for one, refused for a model
    // without functions).
    std::optional<std::string> functionName;
};

}  // namespace platform::coreml
