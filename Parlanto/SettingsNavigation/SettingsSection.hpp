#pragma once

#include <array>
#include <optional>
#include <string>

namespace parlanto::app {

// The sections of the settings and onboarding window, in declaration order.
enum class SettingsSection { overview, history, statistics, setup, dictation, formatting, dictionary, migration, privacy };

// The German title: sidebar label, large title of the detail area and identity of the section.
std::string rawValue(SettingsSection section);
// The section whose title equals the text exactly.
std::optional<SettingsSection> settingsSection(const std::string& rawValue);
// The name of the sidebar symbol.
std::string symbolName(SettingsSection section);

inline constexpr std::array allSettingsSections{
    SettingsSection::overview, SettingsSection::history,    SettingsSection::statistics,
    SettingsSection::setup,    SettingsSection::dictation,  SettingsSection::formatting,
    SettingsSection::dictionary, SettingsSection::migration, SettingsSection::privacy};
// The two groups of the sidebar, each in its own order.
inline constexpr std::array primarySettingsSections{SettingsSection::overview, SettingsSection::history,
                                                    SettingsSection::statistics, SettingsSection::formatting,
                                                    SettingsSection::dictionary};
inline constexpr std::array settingsGroupSections{SettingsSection::dictation, SettingsSection::setup,
                                                  SettingsSection::migration, SettingsSection::privacy};

bool isPrimary(SettingsSection section);

}  // namespace parlanto::app
