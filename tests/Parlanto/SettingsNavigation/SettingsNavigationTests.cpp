/*
 * Checks the fixed values that settings navigation rests on: section titles, the grouping of
 * sections, the numbers of the setup steps and the equality of navigation requests. The tests are
 * plain value checks with no application or shared state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Parlanto/SettingsNavigation/SettingsNavigation.hpp"

namespace parlanto::app {
namespace {

TEST(SettingsSection, TitlesAreTheIdentity) {
    EXPECT_EQ(settingsSection("Datenschutz"), SettingsSection::privacy);
    EXPECT_EQ(settingsSection("Text & Stil"), SettingsSection::formatting);
    // Near misses must fail: wrong case, the enumerator's name, empty text and a trailing space.
    for (const char* text : {"datenschutz", "privacy", "", "Übersicht "}) {
        EXPECT_FALSE(settingsSection(text)) << text;
    }
    for (auto section : allSettingsSections) {
        EXPECT_EQ(settingsSection(rawValue(section)), section);
        EXPECT_FALSE(symbolName(section).empty());
    }
    EXPECT_EQ(std::vector(allSettingsSections.begin(), allSettingsSections.end()),
              (std::vector{SettingsSection::overview, SettingsSection::history, SettingsSection::statistics,
                           SettingsSection::setup, SettingsSection::dictation, SettingsSection::formatting,
                           SettingsSection::dictionary, SettingsSection::migration, SettingsSection::privacy}));
}

TEST(SettingsSection, EverySectionIsInExactlyOneGroup) {
    for (auto section : allSettingsSections) {
        // With two booleans, EXPECT_NE means exactly one is true: a section in both groups fails,
        // and so does one in neither.
        const bool inSettingsGroup = std::ranges::find(settingsGroupSections, section) != settingsGroupSections.end();
        EXPECT_NE(isPrimary(section), inSettingsGroup) << rawValue(section);
    }
    EXPECT_EQ(settingsGroupSections.front(), SettingsSection::dictation);
}

TEST(SetupStep, RawValuesZeroToFive) {
    for (int raw = 0; raw <= 5; ++raw) {
        ASSERT_TRUE(setupStep(raw));
        EXPECT_EQ(static_cast<int>(*setupStep(raw)), raw);
    }
    EXPECT_EQ(setupStep(3), SetupStep::permissions);
    EXPECT_FALSE(setupStep(6));
    EXPECT_FALSE(setupStep(-1));
}

TEST(SettingsNavigation, EveryRequestIsANewChange) {
    // Asking twice for the same section must count as a change, or an observer that compares
    // values would ignore the second request.
    const SettingsNavigation first{.section = SettingsSection::dictation};
    const SettingsNavigation second{.section = SettingsSection::dictation};
    EXPECT_NE(first, second);
    const auto copy = first;
    EXPECT_EQ(copy, first);
    // A copy equals its source, so the setup step alone makes the difference here.
    auto stepped = first;
    stepped.setupStep = SetupStep::models;
    EXPECT_NE(stepped, first);
}

}  // namespace
}  // namespace parlanto::app
