/*
 * Checks how SwitchAccessibilityService reads an accessibility tree, and what WisprFlowService
 * reports on Linux. The first test builds a small tree of TableElement objects, registers its root
 * under a process id in TableAccessibility and hands that to the service, so that the reads end in
 * lookups in these maps. The test keeps its own pointer to the root and changes the table between
 * reads. The second test needs no tree: it runs the switch-over on two paths in a temporary
 * directory and compares the status and the text.
 */
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "Parlanto/Shell/SettingsStoreService.hpp"
#include "Parlanto/Shell/SwitchAccessibilityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using platform::accessibility::AXAttributeValue;
using platform::accessibility::AXError;

// An element whose attributes are a table.
struct TableElement : platform::accessibility::AXUIElement {
    // std::less<> lets find() take a string_view without building a std::string first.
    std::map<std::string, AXAttributeValue, std::less<>> attributes;

    // A missing attribute is reported as noValue, not as a failure; the service is expected to
    // turn it into nullopt or nullptr.
    platform::accessibility::AXAttributeResult copyAttributeValue(std::string_view attribute) override {
        const auto found = attributes.find(attribute);
        if (found == attributes.end()) return {AXError::noValue, std::nullopt};
        return {AXError::success, found->second};
    }
    platform::accessibility::AXAttributeResult copyParameterizedAttributeValue(std::string_view,
                                                                               const AXAttributeValue&) override {
        return {AXError::failure, std::nullopt};
    }
    platform::accessibility::AXSettableResult isAttributeSettable(std::string_view) override { return {}; }
    AXError setAttributeValue(std::string_view, const AXAttributeValue&) override { return AXError::failure; }
    void setMessagingTimeout(float) override {}
    bool isEqual(const AXUIElement& other) const override { return this == &other; }
};

struct TableAccessibility : platform::accessibility::Accessibility {
    std::map<pid_t, std::shared_ptr<TableElement>> applications;
    bool isProcessTrusted() override { return true; }
    // An unknown process id gives nullptr, which application(7) below must pass on.
    platform::accessibility::AXUIElementRef createApplication(pid_t pid) override {
        const auto found = applications.find(pid);
        return found == applications.end() ? nullptr : found->second;
    }
};

TEST(SwitchAccessibilityService, ReadsTextsElementsAndCheckboxValues) {
    TableAccessibility desktop;
    auto root = std::make_shared<TableElement>();
    auto menuBar = std::make_shared<TableElement>();
    menuBar->attributes["AXRole"] = std::string("AXMenuBar");
    root->attributes["AXTitle"] = std::string("Wispr Flow");
    root->attributes["AXMenuBar"] = platform::accessibility::AXUIElementRef(menuBar);
    desktop.applications[42] = root;
    SwitchAccessibilityService accessibility(desktop);

    EXPECT_EQ(accessibility.application(7), nullptr);
    const auto application = accessibility.application(42);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->string("AXTitle"), std::optional<std::string>("Wispr Flow"));
    EXPECT_EQ(application->string("AXDescription"), std::nullopt);
    const auto bar = application->element("AXMenuBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->string("AXRole"), std::optional<std::string>("AXMenuBar"));
    EXPECT_EQ(application->element("AXFocusedWindow"), nullptr);

    // Numbers and booleans become integers. The text "1" is not converted, NaN has no integer
    // value, and the last case stands for an attribute that is absent.
    const struct {
        std::optional<AXAttributeValue> value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {1.0, 1}, {0.0, 0}, {true, 1}, {false, 0}, {std::string("1"), std::nullopt},
        {std::nan(""), std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // The same element serves every case, so the previous value has to go first; otherwise the
        // last case would still read NaN instead of nothing.
        root->attributes.erase("AXValue");
        if (value) root->attributes["AXValue"] = *value;
        // Shows which alternative of the variant failed; 99 marks the case without a value.
        EXPECT_EQ(application->integerValue(), expected) << (value ? value->index() : 99);
    }
}

// On Linux the switch-over never finds Wispr Flow and says what to check by hand.
TEST(WisprFlowService, TheSwitchOverOnLinuxAsksForAManualCheck) {
    testsupport::TemporaryDirectory home;
    // The test writes neither of the two files.
    WisprFlowService wispr({home / "config.json", home / "flow.sqlite"});
    const auto outcome = wispr.switchFromWispr();
    EXPECT_EQ(outcome.status, core::WisprSwitchStatus::pending);
    EXPECT_EQ(outcome.reason,
              "Wispr Flow wurde nicht am erwarteten Installationsort gefunden. Autostart und laufenden Prozess "
              "manuell prüfen.");
}

}  // namespace
}  // namespace parlanto::app
