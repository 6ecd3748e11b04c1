#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ParlantoCore/History/HistoryAppUsage.hpp"
#include "ParlantoCore/History/HistoryDay.hpp"
#include "ParlantoCore/History/HistoryUsage.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace parlanto::core {

// Usage over a period.
struct HistoryStatistics {
    std::int64_t words = 0;
    std::int64_t dictations = 0;
    // Seconds of the dictations with a positive, finite duration.
    double duration = 0;
    // Words of those dictations: only they enter the speaking rate.
    std::int64_t timedWords = 0;
    std::int64_t activeDays = 0;
    // Consecutive days with dictation up to today; a streak that ended yesterday counts until today is over.
    std::int64_t currentStreak = 0;
    // The last 14 calendar days, oldest first, today last.
    std::vector<HistoryDay> days;
    // Every target application, most words first, then by name.
    std::vector<HistoryAppUsage> apps;

    std::optional<double> wordsPerMinute() const;

    static HistoryStatistics calculate(const std::vector<HistoryUsage>& usages, double now,
                                       const platform::foundation::Calendar& calendar);
};

}  // namespace parlanto::core
