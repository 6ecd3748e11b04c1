/*
 * Takes a snapshot of the model as the texts and symbol of the dashboard. Nothing here follows
 * later changes, so the content has to be built again after them.
 */
#include "Parlanto/HistoryViews/DashboardContent.hpp"

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryFormat.hpp"

namespace parlanto::app {

DashboardContent DashboardContent::of(const AppModel& model) {
    DashboardContent content;
    content.ready = model.state.get() == PillState::ready;
    content.statusSymbol = content.ready ? "checkmark.circle" : "waveform";
    // In any state but ready, the model's own status text is shown.
    content.statusText = content.ready ? "Bereit zum Diktieren" : model.status.get();
    content.shortcutLabel = model.document->settings.shortcut.spokenLabel();
    // These are the figures of the whole history, whatever period the list is set to.
    const auto& statistics = model.allHistoryStatistics.get();
    content.usageLine = number(statistics.dictations) + " Diktate · " + number(statistics.activeDays) + " aktive Tage";
    content.footnote = model.previewMode
                           ? "Oberflächenvorschau · Beispieldaten, keine Nutzungswerte"
                           : "Dein Verlauf beginnt mit den Diktaten ab dieser Version. Nur Text, nur auf diesem Rechner.";
    return content;
}

// Exactly 700 already counts as wide.
bool dashboardIsWide(double availableWidth) { return availableWidth >= 700; }

}  // namespace parlanto::app
