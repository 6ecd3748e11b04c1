/*
 * Checks the texts and numbers behind the usage displays without creating a widget. The tests fill
 * statistics, days and application usage by hand and compare the returned German texts, heights
 * and shares. The dashboard test alone needs an AppModel: it changes the model's values and calls
 * DashboardContent::of again after each change.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/ActivityContent.hpp"
#include "Parlanto/HistoryViews/DashboardContent.hpp"
#include "Parlanto/HistoryViews/Metric.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

using core::HistoryStatistics;

// Counts all words as timed, so that `words` and `timedWords` agree; the other counters keep their
// defaults until a test sets them.
HistoryStatistics statistics(std::int64_t timedWords, double duration) {
    HistoryStatistics result;
    result.words = timedWords;
    result.timedWords = timedWords;
    result.duration = duration;
    return result;
}

TEST(Metric, WordsPerMinuteRoundsAndNeverOverflows) {
    // The rate is timedWords * 60 / duration: 249 words in 120 seconds give 124.5, shown as 125. A
    // duration of 0 gives the dash even when there are words. In the last two cases the rate is
    // too large to print: the first passes the range of a double, the second is 6e22, above the
    // 9.2e18 that a signed 64-bit integer holds.
    const std::vector<std::pair<HistoryStatistics, std::string>> cases = {
        {statistics(0, 0), "–"},
        {statistics(120, 0), "–"},
        {statistics(5, 60), "5"},
        {statistics(5, 120), "3"},      // 2.5 rounds away from zero
        {statistics(249, 120), "125"},  // 124.5
        {statistics(2'000'000, 60), "2.000.000"},
        {statistics(std::numeric_limits<std::int64_t>::max(), 1e-300), "–"},
        {statistics(1'000'000'000, 1e-12), "–"},  // finite, but no 64-bit integer
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(wordsPerMinuteText(value), text) << value.duration;
}

TEST(Metric, TilesOfTheOverviewAndTheStatistics) {
    HistoryStatistics empty;
    const auto column = usageColumnMetrics(empty);
    EXPECT_EQ(column[0].value, "0");
    EXPECT_EQ(column[1].value, "–");
    EXPECT_EQ(column[2], (Metric{"0 Min.", "Aufnahmezeit", "Gesamte Dauer vollständiger gespeicherter Aufnahmen."}));
    HistoryStatistics some = statistics(1234, 600);
    some.dictations = 12;
    const auto compact = compactUsageMetrics(some);
    EXPECT_EQ(compact[0].value, "1.234");
    EXPECT_EQ(compact[1].title, "Wörter / Min.");
    EXPECT_EQ(compact[2].value, "12");
    const auto grid = statisticsMetrics(some);
    ASSERT_EQ(grid.size(), 4u);
    // 600 seconds make 10 minutes. The title is the same as in the column above but the help text
    // is not, so the whole Metric is compared.
    EXPECT_EQ(grid[2], (Metric{"10 Min.", "Aufnahmezeit", "Die Aufnahmezeit enthält Sprechpausen."}));
}

TEST(DashboardContent, StatusLayoutAndFootnote) {
    FakeServices fakes;
    AppModel model{fakes.services()};
    model.state.set(PillState::ready);
    auto content = DashboardContent::of(model);
    EXPECT_EQ(content.statusSymbol, "checkmark.circle");
    EXPECT_EQ(content.statusText, "Bereit zum Diktieren");
    for (auto state : {PillState::recording, PillState::processing, PillState::paused, PillState::loading,
                       PillState::needsSetup, PillState::conflict, PillState::error, PillState::success}) {
        model.state.set(state);
        model.status.set("Status " + rawValue(state));
        content = DashboardContent::of(model);
        EXPECT_EQ(content.statusSymbol, "waveform");
        EXPECT_EQ(content.statusText, "Status " + rawValue(state));
    }
    model.allHistoryStatistics.modify([](auto& statistics) {
        statistics.dictations = 1;
        statistics.activeDays = 1;
    });
    EXPECT_EQ(DashboardContent::of(model).usageLine, "1 Diktate · 1 aktive Tage");
    EXPECT_EQ(DashboardContent::of(model).shortcutLabel, model.document->settings.shortcut.spokenLabel());
    model.previewMode = true;
    EXPECT_EQ(DashboardContent::of(model).footnote, "Oberflächenvorschau · Beispieldaten, keine Nutzungswerte");
    EXPECT_TRUE(dashboardIsWide(700));
    EXPECT_FALSE(dashboardIsWide(699.5));
}

TEST(ActivityContent, BarsScaleToTheBusiestDay) {
    const platform::foundation::Calendar berlin("Europe/Berlin");
    // Midnight in Berlin at the start of the day on which the clocks go forward. That day has 23
    // hours, so the next one starts 82,800 seconds later, not 86,400.
    constexpr double march31 = 1'711'839'600;
    // The busiest day gets the height 86 and the others their share of it: 10 of 40 words give 86
    // * 10 / 40 = 21.5. A day without words still gets a stub of 3 but is not active.
    std::vector<core::HistoryDay> days = {{march31 - 86'400, 0, 0}, {march31, 40, 2}, {march31 + 82'800, 10, 1}};
    const auto bars = activityBars(days, berlin);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].height, 3);
    EXPECT_FALSE(bars[0].active);
    EXPECT_EQ(bars[1].height, 86);
    EXPECT_DOUBLE_EQ(bars[2].height, 21.5);
    EXPECT_EQ(bars[1].label, "31");
    EXPECT_EQ(bars[2].label, "1");
    EXPECT_EQ(bars[1].tooltip, "31. März 2024: 40 Wörter, 2 Diktate");
    EXPECT_EQ(bars[1].accessibilityLabel, "31. März 2024, 40 Wörter");

    const auto single = activityBars({{march31, 1, 1}, {march31 + 82'800, 0, 0}}, berlin);
    EXPECT_EQ(single[0].height, 86) << "one word is the most when no day has more";
    EXPECT_TRUE(activityBars({}, berlin).empty());
    EXPECT_EQ(activityLine(3, 5), "3 aktive Tage im Zeitraum · 5 Tage in Folge");
}

TEST(ActivityContent, AtMostEightApplicationsInProportion) {
    std::vector<core::HistoryAppUsage> apps;
    for (int index = 0; index < 10; ++index)
        apps.push_back({"app" + std::to_string(index), "App " + std::to_string(index), 1000 - index * 100, 3});
    // The ten applications have 1000, 900 and so on down to 100 words. The eighth has 300, and its
    // share is 300 / 1000 = 0.3: measured against the largest, not against the sum.
    const auto rows = appUsageRows(apps);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].share, 1);
    EXPECT_DOUBLE_EQ(rows[7].share, 0.3);
    EXPECT_EQ(rows[0].tooltip, "App 0: 1.000 erkannte Wörter in 3 Diktaten");
    EXPECT_EQ(usageBarWidth(300, 1), 300);
    // 300 * 0.001 would be 0.3; the width does not go below 2.
    EXPECT_EQ(usageBarWidth(300, 0.001), 2);
    EXPECT_EQ(appUsageRows({{"", "Andere Apps", 1, 1}})[0].share, 1);
}

}  // namespace
}  // namespace parlanto::app
