/*
 * Builds the display data of a history row from its entry and carries out the actions that its
 * buttons and menu name. HistoryRowContent::of() stores a HistoryAction with a button or menu item
 * instead of a callback; perform() maps that action to a call on the model. The content is a
 * snapshot: when the entry, the copied id or the current day changes, it has to be built again.
 */
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryFormat.hpp"

namespace parlanto::app {

void perform(AppModel& model, HistoryAction action, const core::HistoryEntry& entry) {
    switch (action) {
    // Opening changes nothing in the model, so it is left to whoever shows the entry.
    case HistoryAction::open: break;
    case HistoryAction::copy: model.copyHistory(entry, false); break;
    case HistoryAction::copyOriginal: model.copyHistory(entry, true); break;
    case HistoryAction::favorite: model.favoriteHistory(entry); break;
    // Putting an entry into the trash and taking it out share this one action; of() picks the
    // caption from `deletedAt`.
    case HistoryAction::trash: model.trashHistory(entry); break;
    }
}

bool hasDistinctOriginal(const core::HistoryEntry& entry) {
    return !entry.original.empty() && entry.original != entry.text;
}

std::string deliveryText(core::DeliveryStatus delivery) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a status is added. The return after the switch covers values outside the enumeration.
    switch (delivery) {
    case core::DeliveryStatus::confirmed: return "Einfügen bestätigt";
    case core::DeliveryStatus::uncertain: return "Einfügen nicht bestätigt. Vor erneutem Einfügen das Textfeld prüfen.";
    case core::DeliveryStatus::failed: return "Einfügen fehlgeschlagen";
    case core::DeliveryStatus::notAttempted: return "Nicht automatisch eingefügt";
    }
    return "";
}

bool showsDivider(const HistoryGroup& group, const core::HistoryEntry& entry) {
    // The empty check comes first because back() on an empty vector is undefined. Rows are matched
    // by id, not by content.
    return !group.entries.empty() && group.entries.back().id != entry.id;
}

HistoryRowContent HistoryRowContent::of(const core::HistoryEntry& entry,
                                        const std::optional<platform::foundation::UUID>& copied, double now,
                                        const platform::foundation::Calendar& calendar) {
    HistoryRowContent row;
    row.text = entry.text;
    row.time = clockTime(entry.createdAt, calendar);
    row.appName = entry.appName.value_or("Andere Apps");
    // Being partial outranks the fallback: an entry that is both shows "Teiltext" and no fallback
    // tooltip.
    if (!entry.isComplete) {
        row.quality = "Teiltext";
        row.qualityWarns = true;
    } else if (entry.usedFallback) {
        row.quality = "Original verwendet";
        row.qualityTooltip = "Die Textoptimierung war nicht verfügbar. Der erkannte Text blieb erhalten.";
    }
    // The other states share the question mark; the tooltip tells them apart.
    row.deliverySymbol = entry.delivery == core::DeliveryStatus::confirmed ? "checkmark" : "questionmark.circle";
    row.deliveryTooltip = deliveryText(entry.delivery);
    row.name = dictationName(entry.createdAt, now, calendar);
    row.accessibilityLabel = row.name + ". " + entry.text;

    const bool trashed = entry.deletedAt.has_value();
    if (trashed) {
        row.buttons.push_back({"arrow.uturn.backward", "Diktat wiederherstellen", "Diktat wiederherstellen",
                               HistoryAction::trash});
    } else {
        const char* favoriteText = entry.favorite ? "Favorit entfernen" : "Als Favorit merken";
        row.buttons.push_back({entry.favorite ? "star.fill" : "star", favoriteText, favoriteText,
                               HistoryAction::favorite, entry.favorite});
        const bool isCopied = copied == entry.id;
        // Symbol and tooltip change once the text is copied, while the accessibility label keeps
        // naming the action.
        row.buttons.push_back({isCopied ? "checkmark" : "doc.on.doc", isCopied ? "Kopiert" : "Text kopieren",
                               "Text kopieren", HistoryAction::copy});
    }

    // Unlike the buttons, the menu keeps copying and the favourite for entries in the trash too.
    row.menu = {{"Text öffnen", HistoryAction::open}, {"Kopieren", HistoryAction::copy}};
    if (hasDistinctOriginal(entry)) row.menu.push_back({"Original kopieren", HistoryAction::copyOriginal});
    row.menu.push_back({entry.favorite ? "Favorit entfernen" : "Als Favorit merken", HistoryAction::favorite});
    row.menu.push_back({trashed ? "Wiederherstellen" : "In den Papierkorb", HistoryAction::trash});
    return row;
}

}  // namespace parlanto::app
