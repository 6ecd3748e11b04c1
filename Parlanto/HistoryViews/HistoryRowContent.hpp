#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Parlanto/HistoryViews/HistoryGroup.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

class AppModel;

// What a history row, its menu and the detail sheet can do with their entry.
enum class HistoryAction { open, copy, copyOriginal, favorite, trash };

// Runs an action other than `open` on the model.
void perform(AppModel& model, HistoryAction action, const core::HistoryEntry& entry);

// An icon button of a row.
struct HistoryButton {
    std::string symbol;
    std::string tooltip;
    std::string accessibilityLabel;
    HistoryAction action;
    // Drawn in the accent colour (a favourite's filled star).
    bool accent = false;

    bool operator==(const HistoryButton&) const = default;
};

struct HistoryMenuItem {
    std::string title;
    HistoryAction action;

    bool operator==(const HistoryMenuItem&) const = default;
};

// The texts and marks of one history row.
struct HistoryRowContent {
    std::string text;
    std::string time;
    std::string appName;
    // "Teiltext" (a warning, in orange) or "Original verwendet"; none for a complete, optimised text.
    std::optional<std::string> quality;
    bool qualityWarns = false;
    std::string qualityTooltip;
    std::string deliverySymbol;
    std::string deliveryTooltip;
    // The dictation's name with its day and time, which also names its menu.
    std::string name;
    std::string accessibilityLabel;
    // Restore alone for an entry in the trash; otherwise favourite above copy.
    std::vector<HistoryButton> buttons;
    std::vector<HistoryMenuItem> menu;

    static HistoryRowContent of(const core::HistoryEntry& entry, const std::optional<platform::foundation::UUID>& copied,
                                double now, const platform::foundation::Calendar& calendar);
};

// The entry's original differs from its text and is not empty.
bool hasDistinctOriginal(const core::HistoryEntry& entry);
// How the insertion went, in words.
std::string deliveryText(core::DeliveryStatus delivery);
// A divider follows every row of a group but its last.
bool showsDivider(const HistoryGroup& group, const core::HistoryEntry& entry);

}  // namespace parlanto::app
