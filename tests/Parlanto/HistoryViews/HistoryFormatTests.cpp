/*
 * Checks German number, duration and day formatting, the grouping of entries by local day, and the
 * start of each history period. Most day cases are offsets from one Berlin midnight at which a
 * 23-hour day begins, so code that counts fixed 24-hour days would miss the expected results.
 */
#include <gtest/gtest.h>

#include "Parlanto/HistoryModel/HistoryPeriod.hpp"
#include "Parlanto/HistoryViews/HistoryFormat.hpp"
#include "Parlanto/HistoryViews/HistoryGroup.hpp"

namespace parlanto::app {
namespace {

const platform::foundation::Calendar berlin("Europe/Berlin");
// 2024-03-31, the day summer time began in Berlin: 00:00 CET is 2024-03-30 23:00 UTC.
constexpr double summerTimeDay = 1'711'839'600;
constexpr double hour = 3600;

TEST(HistoryFormat, NumbersAndDurationsInGerman) {
    const std::vector<std::pair<std::int64_t, std::string>> numbers = {
        {0, "0"}, {999, "999"}, {1234, "1.234"}, {1'234'567, "1.234.567"}, {-1234, "-1.234"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(number(value), text) << value;
    // Seconds are cut off, not rounded, so 59.9 stays at 0 minutes. 7500 is two hours and 300
    // seconds, hence 5 minutes, and 100 hours aren't turned into days.
    const std::vector<std::pair<double, std::string>> durations = {
        {0, "0 Min."},          {59.9, "0 Min."},         {3599, "59 Min."},
        {3600, "1 Std. 0 Min."}, {7500, "2 Std. 5 Min."}, {360'000, "100 Std. 0 Min."}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(time(seconds), text) << seconds;
}

TEST(HistoryFormat, DayTitlesAroundTodayAndWithoutYears) {
    const double now = summerTimeDay + 0.5 * hour;  // 00:30, the day is 23 hours long
    EXPECT_EQ(dayTitle(summerTimeDay, now, berlin), "Heute");
    // 22.9 hours after midnight the clock shows 23:54, because one hour was skipped; it is still
    // the same day.
    EXPECT_EQ(dayTitle(summerTimeDay + 22.9 * hour, now, berlin), "Heute");
    EXPECT_EQ(dayTitle(summerTimeDay - 0.1 * hour, now, berlin), "Gestern");
    EXPECT_EQ(dayTitle(summerTimeDay - 24 * hour, now, berlin), "Gestern");
    EXPECT_EQ(dayTitle(summerTimeDay - 24.1 * hour, now, berlin), "29. März");
    // This is 13:00 on 31 March 2023. The same day and month a year earlier must not count as
    // today.
    EXPECT_EQ(dayTitle(summerTimeDay - 366 * 24 * hour + 12 * hour, now, berlin), "31. März");
    EXPECT_EQ(dayTitle(1'703'372'400, now, berlin), "24. Dezember");
}

TEST(HistoryFormat, GroupsByLocalDayLaterDaysFirst) {
    EXPECT_TRUE(groups({}, berlin).empty());
    const auto entry = [](double createdAt) {
        return core::HistoryEntry(core::DictationResult{{}, "x", "", false, 1, true}, createdAt,
                                  core::TextStyle::original, std::nullopt, std::nullopt,
                                  core::DeliveryStatus::confirmed, false, std::nullopt);
    };
    const auto lateEvening = entry(summerTimeDay - 60);  // 23:59 the day before
    const auto afterMidnight = entry(summerTimeDay + 60);
    const auto evening = entry(summerTimeDay + 20 * hour);
    // The entry of the day before stands between the other two, so a day's entries needn't be
    // adjacent to share a group.
    const auto result = groups({afterMidnight, lateEvening, evening}, berlin);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].date, summerTimeDay);
    EXPECT_EQ(result[0].entries, (std::vector{afterMidnight, evening})) << "input order within a day";
    EXPECT_EQ(result[1].date, summerTimeDay - 24 * hour);
    EXPECT_EQ(result[1].entries, std::vector{lateEvening});
}

TEST(HistoryPeriod, RawValuesAndPeriodStarts) {
    for (auto period : allHistoryPeriods) EXPECT_EQ(historyPeriod(rawValue(period)), period);
    for (auto collection : allHistoryCollections) EXPECT_EQ(historyCollection(rawValue(collection)), collection);
    // Text that matches no raw value gives no result instead of a default.
    EXPECT_EQ(historyPeriod("7 tage"), std::nullopt);
    EXPECT_EQ(historyCollection("Alles"), std::nullopt);
    const double now = summerTimeDay + 2 * 24 * hour + 15 * hour;  // 2024-04-02 15:00
    EXPECT_EQ(since(HistoryPeriod::all, now, berlin), std::nullopt);
    // Today counts as one of the seven days, 27 March to 2 April. Going back six times 24 hours
    // from midnight on 2 April would land at 23:00 on 26 March.
    EXPECT_EQ(since(HistoryPeriod::week, now, berlin), summerTimeDay - 4 * 24 * hour) << "2024-03-27 00:00 CET";
    // Thirty days including today begin on 4 March at midnight.
    EXPECT_EQ(since(HistoryPeriod::month, now, berlin), summerTimeDay - 27 * 24 * hour);
}

}  // namespace
}  // namespace parlanto::app
