#pragma once

#include <string>
#include <vector>

#include "ParlantoCore/History/HistoryStatistics.hpp"

namespace parlanto::app {

// One figure of the usage tiles: the formatted value, its label and the explanation in its tooltip.
struct Metric {
    std::string value;
    std::string title;
    std::string help;

    bool operator==(const Metric&) const = default;
};

// The speaking rate rounded to a whole number (halves away from zero), or "–" when there is none or
// it is no number a tile can show (a corrupt duration).
std::string wordsPerMinuteText(const core::HistoryStatistics& statistics);

// The dashboard's usage column (wide), its compact row (narrow) and the statistics view's grid.
std::vector<Metric> usageColumnMetrics(const core::HistoryStatistics& statistics);
std::vector<Metric> compactUsageMetrics(const core::HistoryStatistics& statistics);
std::vector<Metric> statisticsMetrics(const core::HistoryStatistics& statistics);

}  // namespace parlanto::app
