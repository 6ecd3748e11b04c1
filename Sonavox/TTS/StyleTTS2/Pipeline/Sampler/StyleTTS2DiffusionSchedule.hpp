#pragma once

#include <cstdint>
#include <vector>

namespace sonavox::StyleTTS2DiffusionSchedule {

// The Karras noise levels: numSteps values falling from sigmaMax to sigmaMin, evenly spaced in
// sigma^(1/rho), then 0. StyleTTS2Error::invalidTensorShape for fewer than 2 steps.
std::vector<double> karrasSigmas(std::int64_t numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace sonavox::StyleTTS2DiffusionSchedule
