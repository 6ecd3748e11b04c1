#pragma once

#include <array>
#include <optional>

namespace parlanto::app {

// The steps of the onboarding, with their persisted raw values.
enum class SetupStep { models = 0, wispr = 1, language = 2, permissions = 3, practice = 4, switchover = 5 };

inline constexpr std::array allSetupSteps{SetupStep::models,      SetupStep::wispr,    SetupStep::language,
                                          SetupStep::permissions, SetupStep::practice, SetupStep::switchover};

// The step for 0 to 5.
std::optional<SetupStep> setupStep(int rawValue);

}  // namespace parlanto::app
