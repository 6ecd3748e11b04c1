/*
 * Turns the usage statistics into captioned, already formatted figures for three layouts. They
 * share the explanations for words and rate, and differ in the figures they take and the length of
 * the labels. The order of the figures matters, because the dashboard assigns them to its tiles by
 * position.
 */
#include "Parlanto/HistoryViews/Metric.hpp"

#include <cmath>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"

namespace parlanto::app {

namespace {

const char* const wordsHelp =
    "Vollständige gespeicherte Diktate außerhalb des Papierkorbs. Wörter im Originaltext, sonst in der Ausgabe.";
const char* const rateHelp =
    "Erkannte Wörter pro Aufnahmeminute, einschließlich Pausen. Über alle gültigen Aufnahmezeiten gewichtet.";
// Beyond this a rate does not fit a 64-bit integer.
constexpr double largestRate = 9.2e18;

}  // namespace

std::string wordsPerMinuteText(const core::HistoryStatistics& statistics) {
    const auto rate = statistics.wordsPerMinute();
    // The range is checked before the cast, since converting a double that does not fit the
    // integer is undefined. NaN needs isfinite(), as it would slip through the comparison with
    // largestRate.
    if (!rate || !std::isfinite(*rate) || std::fabs(*rate) >= largestRate) return "–";
    // A rate of 112.5 becomes 113.
    return number(static_cast<std::int64_t>(std::round(*rate)));
}

// The dashboard has three tiles for this list and three for the compact one; with fewer figures it
// would read past the end.
std::vector<Metric> usageColumnMetrics(const core::HistoryStatistics& statistics) {
    return {{number(statistics.words), "erkannte Wörter", wordsHelp},
            {wordsPerMinuteText(statistics), "Wörter / Minute", rateHelp},
            {time(statistics.duration), "Aufnahmezeit", "Gesamte Dauer vollständiger gespeicherter Aufnahmen."}};
}

std::vector<Metric> compactUsageMetrics(const core::HistoryStatistics& statistics) {
    return {{number(statistics.words), "Wörter", wordsHelp},
            {wordsPerMinuteText(statistics), "Wörter / Min.", rateHelp},
            {number(statistics.dictations), "Diktate", wordsHelp}};
}

std::vector<Metric> statisticsMetrics(const core::HistoryStatistics& statistics) {
    return {{number(statistics.words), "erkannte Wörter", wordsHelp},
            {wordsPerMinuteText(statistics), "Wörter / Minute", rateHelp},
            {time(statistics.duration), "Aufnahmezeit", "Die Aufnahmezeit enthält Sprechpausen."},
            {number(statistics.dictations), "Diktate", wordsHelp}};
}

}  // namespace parlanto::app
