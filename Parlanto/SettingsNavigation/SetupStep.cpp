/*
 * Turns a raw number into the setup step at that array position, or none outside the range.
 */
#include "Parlanto/SettingsNavigation/SetupStep.hpp"

namespace parlanto::app {

std::optional<SetupStep> setupStep(int rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int>(allSetupSteps.size())) return std::nullopt;
    return allSetupSteps[rawValue];
}

}  // namespace parlanto::app
