/*
 * Turns the period and collection choices of the history into their labels and back, and a period
 * into its earliest moment. Reading a label back compares it with the label of each choice, so
 * both directions share one set of texts; an unknown label gives none.
 */
#include "Parlanto/HistoryModel/HistoryPeriod.hpp"

namespace parlanto::app {

std::string rawValue(HistoryPeriod period) {
    switch (period) {
    case HistoryPeriod::all: return "Gesamt";
    case HistoryPeriod::week: return "7 Tage";
    case HistoryPeriod::month: return "30 Tage";
    }
    return "";
}

std::optional<HistoryPeriod> historyPeriod(const std::string& rawValue) {
    for (auto period : allHistoryPeriods) {
        // The parameter hides the function of the same name, hence the qualifier.
        if (app::rawValue(period) == rawValue) return period;
    }
    return std::nullopt;
}

std::optional<double> since(HistoryPeriod period, double now, const platform::foundation::Calendar& calendar) {
    if (period == HistoryPeriod::all) return std::nullopt;
    // At 15:00 on the 10th, a week starts at 0:00 on the 4th: the 4th to the 10th are seven days.
    return calendar.addingDays(period == HistoryPeriod::week ? -6 : -29, calendar.startOfDay(now));
}

std::string rawValue(HistoryCollection collection) {
    switch (collection) {
    case HistoryCollection::all: return "Alle";
    case HistoryCollection::favorites: return "Favoriten";
    case HistoryCollection::trash: return "Papierkorb";
    }
    return "";
}

std::optional<HistoryCollection> historyCollection(const std::string& rawValue) {
    for (auto collection : allHistoryCollections) {
        if (app::rawValue(collection) == rawValue) return collection;
    }
    return std::nullopt;
}

}  // namespace parlanto::app
