/*
 * Builds the falling list of noise levels for a diffusion sampler by interpolating between the
 * rho-th roots of the two limits.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <string>

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace sonavox::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(std::int64_t numSteps, double sigmaMin, double sigmaMax, double rho) {
    // A single step would make the divisor numSteps - 1 zero.
    if (numSteps < 2) throw StyleTTS2Error::invalidTensorShape("karras_sigmas", "at least 2 steps", std::to_string(numSteps));
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    // The extra last element is never written and remains the closing 0.
    std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
    for (std::int64_t i = 0; i < numSteps; ++i) {
        const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        // Three steps from 9 to 1 with rho 2 give 9, 4, 1.
        sigmas[static_cast<std::size_t>(i)] = std::pow(a + fraction * (b - a), rho);
    }
    return sigmas;
}

}  // namespace sonavox::StyleTTS2DiffusionSchedule
