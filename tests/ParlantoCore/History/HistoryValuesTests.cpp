/*
 * Checks the history's value types without a database: word counting and search keys, the rounding
 * and JSON form of entries, the in-memory filter, and the statistics. The statistics take usages,
 * a current time and a calendar as arguments, so the tests can fix "now" to a day on which the
 * clocks change. Streaks and daily totals therefore have exact expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ParlantoCore/History/HistoryEntry.hpp"
#include "ParlantoCore/History/HistoryFilter.hpp"
#include "ParlantoCore/History/HistoryStatistics.hpp"
#include "ParlantoCore/History/HistoryWords.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

HistoryEntry makeEntry(std::string text, std::string original, double createdAt = 1'700'000'000) {
    return HistoryEntry(DictationResult{{}, std::move(text), std::move(original), false, 2, true}, createdAt,
                        TextStyle::cleaned, std::nullopt, std::nullopt, DeliveryStatus::confirmed, false, std::nullopt);
}

// Apostrophes, straight or typographic, and hyphens join only between word characters:
// "E-Mail-Adresse" is one word, while a hyphen standing alone is none. A comma separates, so "3,5
// Liter" counts 3, 5 and Liter.
TEST(HistoryWords, CountsWordsJoinedByApostrophesAndHyphens) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 0},
        {"E-Mail-Adresse", 1},
        {"geht's", 1},
        {"geht’s", 1},
        {"3,5 Liter", 3},
        {"… — !?", 0},
        {"Hallo, Welt! Das ist - nun ja - gut.", 7},
        {"wort-", 1},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(HistoryWords::count(text), count) << text;
}

// Composed and decomposed umlauts must give the same key, or the same word typed on another system
// would not be found. "ü" becomes "u", not "ue", so "Müller" and "Mueller" stay different.
TEST(HistoryWords, SearchKeyFoldsCaseAndDiacritics) {
    EXPECT_EQ(HistoryWords::searchKey("ÄRGER"), HistoryWords::searchKey("arger"));
    EXPECT_EQ(HistoryWords::searchKey("Café Über"), "cafe uber");
    EXPECT_EQ(HistoryWords::searchKey("Ärger"), HistoryWords::searchKey("A\u0308rger"));
    EXPECT_EQ(HistoryWords::searchKey("Straße"), "strasse");
    EXPECT_EQ(HistoryWords::searchKey("STRAẞE"), "strasse");
    EXPECT_NE(HistoryWords::searchKey("Müller"), HistoryWords::searchKey("Mueller"));
}

// Halves are rounded away from zero: 0.0015 s is 1.5 ms and becomes 2 ms, -0.0015 becomes -2 ms.
// The first expectation is computed because 1.0005 has no exact binary form. The word count uses
// the original if it is not empty, otherwise the text.
TEST(HistoryEntry, RoundsCreationToMillisecondsAndCountsWhatWasSaid) {
    EXPECT_EQ(makeEntry("a", "", 1.0005).createdAt, std::round(1.0005 * 1000) / 1000);
    EXPECT_EQ(makeEntry("a", "", 0.0015).createdAt, 0.002);
    EXPECT_EQ(makeEntry("a", "", -0.0015).createdAt, -0.002);
    EXPECT_EQ(makeEntry("eins zwei drei", "").wordCount(), 3);
    EXPECT_EQ(makeEntry("eins zwei drei", "vier").wordCount(), 1);
}

// Absent optional values are left out when writing, and an explicit null is read as absent too. A
// required key such as `favorite` must be there, otherwise decoding throws.
TEST(HistoryEntry, JSONLeavesOutAbsentValuesAndReadsBack) {
    HistoryEntry entry = makeEntry("Text", "text");
    nlohmann::json json = entry;
    EXPECT_FALSE(json.contains("appName"));
    EXPECT_FALSE(json.contains("deletedAt"));
    EXPECT_EQ(json["createdAt"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(historyEntry(json), entry);

    entry.appName = "Mail";
    entry.appBundleID = "org.mail";
    entry.deletedAt = 1'700'000'100;
    json = entry;
    EXPECT_EQ(historyEntry(json), entry);
    json["appName"] = nullptr;
    EXPECT_FALSE(historyEntry(json).appName.has_value());
    json.erase("favorite");
    EXPECT_THROW(historyEntry(json), platform::foundation::DecodingError);
}

TEST(HistoryFilter, IncludesLikeTheStoreQuery) {
    HistoryEntry plain = makeEntry("Grüße aus Köln", "gruesse", 100);
    HistoryEntry favourite = makeEntry("Danke", "", 200);
    favourite.favorite = true;
    HistoryEntry trashed = makeEntry("weg", "", 300);
    trashed.deletedAt = 400;
    trashed.favorite = true;

    // One filter with the expected answer for each of the three entries.
    struct Case {
        HistoryFilter filter;
        bool plain, favourite, trashed;
    };
    // A favourite in the trash stays hidden unless trash is asked for. The time bound is
    // inclusive: 200.0 keeps the entry created at 200, 201.0 drops it although its text matches. "
    // GRUESSE " is trimmed and found in the original only. The search with a line break matches
    // because text and original are searched as one string joined by a newline.
    const std::vector<Case> cases = {
        {{"", std::nullopt, false, false}, true, true, false},
        {{"   ", std::nullopt, false, false}, true, true, false},
        {{"", std::nullopt, true, false}, false, true, false},
        {{"", std::nullopt, false, true}, false, false, true},
        {{"", 200.0, false, false}, false, true, false},
        {{"KOLN", std::nullopt, false, false}, true, false, false},
        {{" GRUESSE ", std::nullopt, false, false}, true, false, false},
        {{"köln\ngruesse", std::nullopt, false, false}, true, false, false},
        {{"danke", 201.0, false, false}, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter.includes(plain), c.plain) << c.filter.search;
        EXPECT_EQ(c.filter.includes(favourite), c.favourite) << c.filter.search;
        EXPECT_EQ(c.filter.includes(trashed), c.trashed) << c.filter.search;
    }
}

// `now` is fixed at noon on a day that lost an hour, so it lies only 11 hours after midnight. Code
// that takes a day as 24 hours gets wrong results here.
class HistoryStatisticsTest : public ::testing::Test {
protected:
    platform::foundation::Calendar berlin{"Europe/Berlin"};
    // 2024-03-31 12:00 Europe/Berlin, the day summer time begins (a 23-hour day).
    const double now = 1'711'879'200;
    // Steps back by calendar days in Berlin, not by multiples of 86,400 seconds.
    double daysAgo(int days) const { return *berlin.addingDays(-days, now); }
};

// The day list always has 14 entries, oldest first, so index 13 is today. Without any timed usage
// there is no rate, instead of a division by zero.
TEST_F(HistoryStatisticsTest, NoUsagesStillGiveFourteenDaysEndingToday) {
    const auto statistics = HistoryStatistics::calculate({}, now, berlin);
    EXPECT_EQ(statistics.words, 0);
    EXPECT_EQ(statistics.currentStreak, 0);
    EXPECT_TRUE(statistics.apps.empty());
    EXPECT_FALSE(statistics.wordsPerMinute().has_value());
    ASSERT_EQ(statistics.days.size(), 14u);
    EXPECT_EQ(statistics.days.back().date, berlin.startOfDay(now));
    EXPECT_EQ(statistics.days.front().date, berlin.startOfDay(daysAgo(13)));
    // 2024-03-31 00:00 CET is 2024-03-30 23:00 UTC.
    EXPECT_EQ(statistics.days.back().date, 1'711'839'600);
}

// Only usages with a finite duration above zero enter the rate: 100 + 20 words in 60 + 30 seconds
// give 120 / 90 * 60 = 80 per minute. Their words still count in the total of 331. Apps are
// ordered by words, and Alpha precedes Beta at 100 each although Beta was used first in the list.
// The two usages with an empty id are merged under one name.
TEST_F(HistoryStatisticsTest, CountsWordsRateDaysAndApps) {
    const std::vector<HistoryUsage> usages = {
        {now, 100, 60, "b.app", "Beta"},
        {daysAgo(1), 100, 0, "a.app", "Alpha"},
        {daysAgo(1), 101, std::numeric_limits<double>::infinity(), "c.app", "Gamma"},
        {daysAgo(2), 20, 30, "", "Andere Apps"},
        {daysAgo(2), 10, std::nan(""), "", "Anders benannt"},
    };
    const auto statistics = HistoryStatistics::calculate(usages, now, berlin);
    EXPECT_EQ(statistics.words, 331);
    EXPECT_EQ(statistics.dictations, 5);
    EXPECT_EQ(statistics.timedWords, 120);
    EXPECT_EQ(statistics.duration, 90);
    EXPECT_DOUBLE_EQ(*statistics.wordsPerMinute(), 80);
    EXPECT_EQ(statistics.activeDays, 3);
    EXPECT_EQ(statistics.currentStreak, 3);
    EXPECT_EQ(statistics.days.back(), (HistoryDay{berlin.startOfDay(now), 100, 1}));
    EXPECT_EQ(statistics.days[12], (HistoryDay{berlin.startOfDay(daysAgo(1)), 201, 2}));
    ASSERT_EQ(statistics.apps.size(), 4u);
    EXPECT_EQ(statistics.apps[0].name, "Gamma");
    EXPECT_EQ(statistics.apps[1].name, "Alpha");
    EXPECT_EQ(statistics.apps[2].name, "Beta");
    EXPECT_EQ(statistics.apps[3].id, "");
    EXPECT_EQ(statistics.apps[3].name, "Andere Apps");
    EXPECT_EQ(statistics.apps[3].dictations, 2);
}

// A day without dictation breaks the streak only once it is over: {1, 2} still gives 2, but {2, 3}
// gives 0. Going back 24 hours from midnight on 1 April would land at 23:00 on 30 March and skip
// the 31st, so the last case would fail.
TEST_F(HistoryStatisticsTest, StreakAcrossTheSummerTimeChange) {
    const auto streak = [&](std::vector<int> days) {
        std::vector<HistoryUsage> usages;
        for (int day : days) usages.push_back({daysAgo(day), 1, 1, "", "Andere Apps"});
        return HistoryStatistics::calculate(usages, now, berlin).currentStreak;
    };
    EXPECT_EQ(streak({0, 1, 2}), 3);
    EXPECT_EQ(streak({1, 2}), 2);
    EXPECT_EQ(streak({2, 3}), 0);
    // A day after the change: the 23-hour day is counted as one day like any other.
    EXPECT_EQ(HistoryStatistics::calculate({{now + 86'400, 1, 1, "", ""}, {now, 1, 1, "", ""}, {daysAgo(1), 1, 1, "", ""}},
                                           now + 86'400, berlin)
                  .currentStreak,
              3);
}

}  // namespace
}  // namespace parlanto::core
