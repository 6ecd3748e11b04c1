#pragma once

#include <optional>

#include "Parlanto/SettingsNavigation/SettingsSection.hpp"
#include "Parlanto/SettingsNavigation/SetupStep.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

// A request to show a section of the settings window. Every request carries a fresh id, so asking
// twice for the same place is still two changes.
struct SettingsNavigation {
    platform::foundation::UUID id;
    SettingsSection section = SettingsSection::overview;
    // Absent for requests that do not concern the setup steps.
    std::optional<SetupStep> setupStep;

    bool operator==(const SettingsNavigation&) const = default;
};

}  // namespace parlanto::app
