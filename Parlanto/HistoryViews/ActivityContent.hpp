#pragma once

#include <string>
#include <vector>

#include "ParlantoCore/History/HistoryStatistics.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// One day column of the 14-day bars.
struct ActivityBar {
    // Points, 3…86.
    double height;
    // Drawn in the accent colour; an empty day is a faint stub.
    bool active;
    // The day of the month.
    std::string label;
    std::string tooltip;
    std::string accessibilityLabel;
};

// The bars of `days` in their order, scaled to the day with the most words.
std::vector<ActivityBar> activityBars(const std::vector<core::HistoryDay>& days,
                                      const platform::foundation::Calendar& calendar);

// "3 aktive Tage im Zeitraum · 5 Tage in Folge".
std::string activityLine(std::int64_t activeDays, std::int64_t streak);

// One application of the statistics view.
struct AppUsageRow {
    std::string name;
    std::string words;
    // Share of the track the bar fills, of the first (largest) application's words.
    double share;
    std::string tooltip;
};

// The first 8 applications.
std::vector<AppUsageRow> appUsageRows(const std::vector<core::HistoryAppUsage>& apps);
// The filled width of a usage bar on a track `track` points wide: at least 2 points.
double usageBarWidth(double track, double share);

}  // namespace parlanto::app
