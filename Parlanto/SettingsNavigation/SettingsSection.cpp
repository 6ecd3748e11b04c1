/*
 * Keeps title and symbol of each settings section in one switch, from which the lookups in both
 * directions are answered.
 */
#include "Parlanto/SettingsNavigation/SettingsSection.hpp"

#include <algorithm>

namespace parlanto::app {

namespace {

struct SectionInfo {
    const char* title;
    const char* symbol;
};

// Has no default case, so compilers can warn when a new section lacks an entry.
SectionInfo info(SettingsSection section) {
    switch (section) {
    case SettingsSection::overview: return {"Übersicht", "waveform"};
    case SettingsSection::history: return {"Verlauf", "clock.arrow.circlepath"};
    case SettingsSection::statistics: return {"Statistik", "chart.bar.xaxis"};
    case SettingsSection::setup: return {"Einrichtung", "checklist"};
    case SettingsSection::dictation: return {"Diktieren", "keyboard"};
    case SettingsSection::formatting: return {"Text & Stil", "text.alignleft"};
    case SettingsSection::dictionary: return {"Wörterbuch", "character.book.closed"};
    case SettingsSection::migration: return {"Wispr Flow", "arrow.left.arrow.right"};
    case SettingsSection::privacy: return {"Datenschutz", "lock"};
    }
    // Reached only by a value outside the enumerators.
    return {"", ""};
}

}  // namespace

std::string rawValue(SettingsSection section) { return info(section).title; }

// Searches allSettingsSections, so a section missing there is not found by its title. Upper and
// lower case count, and unknown text gives none.
std::optional<SettingsSection> settingsSection(const std::string& rawValue) {
    for (auto section : allSettingsSections) {
        if (info(section).title == rawValue) return section;
    }
    return std::nullopt;
}

std::string symbolName(SettingsSection section) { return info(section).symbol; }

// Compares titles, which therefore have to be unique among the sections.
bool isPrimary(SettingsSection section) {
    return std::ranges::any_of(primarySettingsSections,
                               [&](auto primary) { return rawValue(primary) == rawValue(section); });
}

}  // namespace parlanto::app
