/*
 * Prepares the statistics as finished texts and sizes, so a view only has to draw them. Day bars
 * are scaled to the busiest day, application bars to the first application in the list.
 */
#include "Parlanto/HistoryViews/ActivityContent.hpp"

#include <algorithm>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"

namespace parlanto::app {

namespace {

constexpr double tallest = 86;
constexpr double lowest = 3;
constexpr std::size_t listedApps = 8;

// ICU counts dates in milliseconds, the history in seconds.
std::string format(icu::DateFormat& formatter, double date) {
    icu::UnicodeString text;
    formatter.format(date * 1000, text);
    std::string result;
    return text.toUTF8String(result);
}

}  // namespace

std::vector<ActivityBar> activityBars(const std::vector<core::HistoryDay>& days,
                                      const platform::foundation::Calendar& calendar) {
    std::int64_t most = 0;
    for (const auto& day : days) most = std::max(most, day.words);
    // Without any words the scale is 1, which avoids dividing by zero.
    const double scale = most < 2 ? 1 : static_cast<double>(most);

    const icu::Locale german("de", "DE");
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat dayOfMonth(icu::UnicodeString("d"), german, status);
    std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, german));
    // Days are named in the calendar's own time zone; in another one, a day's start could fall on
    // the neighbouring date. Each formatter takes ownership of its zone, so each gets a new one.
    const auto zone = icu::UnicodeString::fromUTF8(calendar.timeZoneID());
    dayOfMonth.adoptTimeZone(icu::TimeZone::createTimeZone(zone));
    longDate->adoptTimeZone(icu::TimeZone::createTimeZone(zone));

    std::vector<ActivityBar> bars;
    for (const auto& day : days) {
        const std::string date = format(*longDate, day.date);
        // With 200 words on the busiest day, 50 words give 50 * 86 / 200 = 21.5 points. One word
        // would give 0.43 and is raised to 3, as is an empty day, which `active` tells apart.
        bars.push_back({std::max(static_cast<double>(day.words) * tallest / scale, lowest), day.words > 0,
                        format(dayOfMonth, day.date),
                        date + ": " + number(day.words) + " Wörter, " + number(day.dictations) + " Diktate",
                        date + ", " + number(day.words) + " Wörter"});
    }
    return bars;
}

std::string activityLine(std::int64_t activeDays, std::int64_t streak) {
    return number(activeDays) + " aktive Tage im Zeitraum · " + number(streak) + " Tage in Folge";
}

std::vector<AppUsageRow> appUsageRows(const std::vector<core::HistoryAppUsage>& apps) {
    // Relies on the list coming with the largest application first; otherwise a share could exceed
    // 1. An empty list or a first entry of 0 or 1 words divides by 1.
    const double most = !apps.empty() && apps.front().words > 1 ? static_cast<double>(apps.front().words) : 1;
    std::vector<AppUsageRow> rows;
    for (std::size_t index = 0; index < std::min(apps.size(), listedApps); ++index) {
        const auto& app = apps[index];
        rows.push_back({app.name, number(app.words), static_cast<double>(app.words) / most,
                        app.name + ": " + number(app.words) + " erkannte Wörter in " + number(app.dictations) +
                            " Diktaten"});
    }
    return rows;
}

// On a track of 100 points a share of 0.25 fills 25, and a share of 0.01 is raised to 2.
double usageBarWidth(double track, double share) { return std::max(track * share, 2.0); }

}  // namespace parlanto::app
