#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Parlanto/HistoryModel/HistoryPeriod.hpp"
#include "Parlanto/SettingsNavigation/SettingsSection.hpp"

namespace parlanto::app {

class AppModel;

// What the history section shows, decided from the model's state; the widgets only draw it.

// "1 Diktat", "0 Diktate", "1.234 Diktate".
std::string historyCountText(std::int64_t total);
// The empty list comes from a filter or search, not from an empty history.
bool historyFiltered(HistoryCollection collection, const std::string& query, HistoryPeriod period);

// The line above the history: the save failure (closable), else the read failure, else the note
// that recording is switched off (with a button to the privacy section), else nothing.
struct HistoryMessageContent {
    enum class Kind { none, failure, switchedOff };
    Kind kind = Kind::none;
    std::string text;
    std::string symbol;
    // Only the save failure can be closed.
    bool closable = false;

    static HistoryMessageContent of(const AppModel& model);
};

struct EmptyHistoryContent {
    std::string symbol;
    std::string title;
    std::string text;
    // The unfiltered state leads to the dictation settings.
    std::optional<std::string> button;

    static EmptyHistoryContent of(bool filtered);
};

// What fills the list area: rows, the empty state, or nothing while the first entries load.
enum class HistoryListArea { rows, empty, loading };
HistoryListArea historyListArea(const AppModel& model);
// The button "Weitere Diktate anzeigen": shown while fewer entries are loaded than match.
bool showsLoadMore(const AppModel& model);

// Sends the settings window to `section`.
void navigate(AppModel& model, SettingsSection section);

}  // namespace parlanto::app
