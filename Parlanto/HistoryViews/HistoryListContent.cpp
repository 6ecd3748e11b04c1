/*
 * Derives from the model what the history section shows around its rows: the count, the message
 * line, the empty state, the area to fill and the button for more. These functions return plain
 * values and leave the model as it is, except navigate(), which sets the target section and opens
 * the settings.
 */
#include "Parlanto/HistoryViews/HistoryListContent.hpp"

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryFormat.hpp"

namespace parlanto::app {

std::string historyCountText(std::int64_t total) { return number(total) + (total == 1 ? " Diktat" : " Diktate"); }

bool historyFiltered(HistoryCollection collection, const std::string& query, HistoryPeriod period) {
    return collection != HistoryCollection::all || !query.empty() || period != HistoryPeriod::all;
}

HistoryMessageContent HistoryMessageContent::of(const AppModel& model) {
    if (const auto& failure = model.historySaveError.get()) {
        return {Kind::failure, *failure, "exclamationmark.triangle", true};
    }
    if (const auto& failure = model.historyError.get()) return {Kind::failure, *failure, "exclamationmark.triangle", false};
    if (model.document->settings.historyEnabled == false) {
        return {Kind::switchedOff, "Verlauf für neue Diktate ausgeschaltet", "lock", false};
    }
    // The default kind is `none`, so the line carries no message.
    return {};
}

EmptyHistoryContent EmptyHistoryContent::of(bool filtered) {
    if (filtered) {
        return {"magnifyingglass", "Keine passenden Diktate",
                "Ändere die Suche oder den Filter. Texte im Papierkorb lassen sich wiederherstellen.", std::nullopt};
    }
    return {"waveform", "Dein nächstes Diktat bleibt hier erreichbar.",
            "Setze den Cursor in ein Textfeld. Halte dein Kürzel beim Sprechen und lasse es zum Einfügen los. Den "
            "Text findest du danach auch hier.",
            "Kürzel und Sprache ansehen"};
}

HistoryListArea historyListArea(const AppModel& model) {
    // Entries already loaded win over a running load, so loading more does not blank the list.
    if (!model.historyEntries->empty()) return HistoryListArea::rows;
    return model.historyLoading.get() ? HistoryListArea::loading : HistoryListArea::empty;
}

bool showsLoadMore(const AppModel& model) {
    // The size is cast to the signed type of the total, so the comparison does not mix signs. With
    // 50 of 120 loaded the button shows, with 120 of 120 it does not.
    return static_cast<std::int64_t>(model.historyEntries->size()) < model.historyTotal.get();
}

void navigate(AppModel& model, SettingsSection section) {
    // The section is set first, so the model already holds the target when showSettings() runs.
    model.settingsNavigation.set(SettingsNavigation{.section = section});
    model.showSettings();
}

}  // namespace parlanto::app
