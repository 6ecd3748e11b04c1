/*
 * Adds up usages in one pass, grouped by day and by app ID, then reads the streak and the recent
 * days from the day table. That table is keyed by the exact number of seconds at which a day
 * starts, so a date has to go through `startOfDay` before it is looked up.
 */
#include "ParlantoCore/History/HistoryStatistics.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace parlanto::core {

// 300 timed words in 120 seconds give 300 * 60 / 120 = 150; without timed dictations there is no
// rate.
std::optional<double> HistoryStatistics::wordsPerMinute() const {
    if (duration > 0) return static_cast<double>(timedWords) * 60 / duration;
    return std::nullopt;
}

HistoryStatistics HistoryStatistics::calculate(const std::vector<HistoryUsage>& usages, double now,
                                               const platform::foundation::Calendar& calendar) {
    HistoryStatistics statistics;
    std::map<double, HistoryDay> dayTable;
    std::map<std::string, HistoryAppUsage> appTable;
    // The calendar is asked once per day, not once per dictation: the last day found is kept.
    double cachedStart = 0;
    // Equal bounds make an empty range, so the first date asks the calendar. The same happens
    // after a day whose successor the calendar cannot give.
    double cachedEnd = 0;
    const auto startOfDay = [&](double date) {
        if (date >= cachedStart && date < cachedEnd) return cachedStart;
        cachedStart = calendar.startOfDay(date);
        const auto next = calendar.addingDays(1, cachedStart);
        cachedEnd = next ? calendar.startOfDay(*next) : cachedStart;
        return cachedStart;
    };
    for (const HistoryUsage& usage : usages) {
        statistics.words += usage.words;
        if (usage.duration > 0 && std::isfinite(usage.duration)) {
            statistics.timedWords += usage.words;
            statistics.duration += usage.duration;
        }
        const double day = startOfDay(usage.date);
        HistoryDay& dayEntry = dayTable.try_emplace(day, HistoryDay{day}).first->second;
        dayEntry.words += usage.words;
        dayEntry.dictations += 1;
        // The name comes from the first usage seen with this ID; later names are ignored.
        HistoryAppUsage& app = appTable.try_emplace(usage.appID, HistoryAppUsage{usage.appID, usage.appName}).first->second;
        app.words += usage.words;
        app.dictations += 1;
    }
    statistics.dictations = static_cast<std::int64_t>(usages.size());
    statistics.activeDays = static_cast<std::int64_t>(dayTable.size());

    const double today = calendar.startOfDay(now);
    // With dictations on Monday and Tuesday and none yet on Wednesday, the count starts at Tuesday
    // and gives 2.
    double cursor = today;
    if (!dayTable.contains(today)) {
        const auto yesterday = calendar.addingDays(-1, today);
        cursor = yesterday ? calendar.startOfDay(*yesterday) : today;
    }
    while (dayTable.contains(cursor)) {
        statistics.currentStreak += 1;
        const auto before = calendar.addingDays(-1, cursor);
        if (!before) break;
        const double previous = calendar.startOfDay(*before);
        // Without a strictly earlier day the cursor would stay on an entry of the table and the
        // loop would not end.
        if (!(previous < cursor)) break;
        cursor = previous;
    }

    for (int offset = -13; offset <= 0; ++offset) {
        const auto date = calendar.addingDays(offset, today);
        if (!date) continue;
        const double day = calendar.startOfDay(*date);
        const auto found = dayTable.find(day);
        statistics.days.push_back(found != dayTable.end() ? found->second : HistoryDay{day});
    }

    for (auto& [id, app] : appTable) statistics.apps.push_back(app);
    // The table hands the apps over in ID order, and the stable sort keeps that order for equal
    // words and names.
    std::stable_sort(statistics.apps.begin(), statistics.apps.end(), [](const auto& a, const auto& b) {
        return a.words != b.words ? a.words > b.words : a.name < b.name;
    });
    return statistics;
}

}  // namespace parlanto::core
