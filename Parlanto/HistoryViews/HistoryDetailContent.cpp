/*
 * Turns one history entry into the finished German strings of its detail sheet, and sizes that
 * sheet. Times and delivery wording come from the helpers that the history rows use, so a row and
 * its sheet agree.
 */
#include "Parlanto/HistoryViews/HistoryDetailContent.hpp"

#include <algorithm>
#include <cmath>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"

namespace parlanto::app {

HistoryDetailContent HistoryDetailContent::of(const core::HistoryEntry& entry, bool original,
                                              const std::optional<platform::foundation::UUID>& copied, double now,
                                              const platform::foundation::Calendar& calendar) {
    HistoryDetailContent detail;
    detail.title = dayTitle(entry.createdAt, now, calendar);
    detail.name = dictationName(entry.createdAt, now, calendar);
    detail.subtitle = clockTime(entry.createdAt, calendar) + " · " + entry.appName.value_or("Andere Apps") + " · " +
                      core::title(entry.style);
    detail.offersOriginal = hasDistinctOriginal(entry);
    // `original` is followed as given: for an entry whose original is empty, the text comes out
    // empty too.
    detail.text = original ? entry.original : entry.text;
    detail.partial = !entry.isComplete;
    detail.delivery = deliveryText(entry.delivery);
    detail.trashTitle = entry.deletedAt ? "Wiederherstellen" : "In den Papierkorb";
    // An empty `copied` equals no id, so nothing is marked as copied then.
    const bool isCopied = copied == entry.id;
    detail.copyTitle = isCopied ? "Kopiert" : "Kopieren";
    detail.copySymbol = isCopied ? "checkmark" : "doc.on.doc";
    return detail;
}

// A partial text 100.2 high, with an original to choose, gives 44 + 101 + 220 + 28 = 393. A
// complete one of 20 without a choice gives 240 and is raised to 300.
int detailHeight(double textHeight, bool offersOriginal, bool complete) {
    const double height = (offersOriginal ? 44 : 0) + std::ceil(textHeight) + 220 + (complete ? 0 : 28);
    return static_cast<int>(std::clamp(height, 300.0, 600.0));
}

}  // namespace parlanto::app
