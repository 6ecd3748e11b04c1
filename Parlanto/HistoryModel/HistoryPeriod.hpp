#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// The period of the history list and the statistics.
enum class HistoryPeriod { all, week, month };

inline constexpr std::array allHistoryPeriods{HistoryPeriod::all, HistoryPeriod::week, HistoryPeriod::month};

// The picker label, also the period's identity.
std::string rawValue(HistoryPeriod period);
std::optional<HistoryPeriod> historyPeriod(const std::string& rawValue);
// The first moment of the period as seen at `now`: the start of today, 6 or 29 calendar days back,
// so that the period holds 7 or 30 days with today; none for `all` or when the calendar cannot
// form the date.
std::optional<double> since(HistoryPeriod period, double now, const platform::foundation::Calendar& calendar);

// The collection filter of the history list.
enum class HistoryCollection { all, favorites, trash };

inline constexpr std::array allHistoryCollections{HistoryCollection::all, HistoryCollection::favorites,
                                                  HistoryCollection::trash};

std::string rawValue(HistoryCollection collection);
std::optional<HistoryCollection> historyCollection(const std::string& rawValue);

}  // namespace parlanto::app
